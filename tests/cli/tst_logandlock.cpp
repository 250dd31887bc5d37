// The command log: what it holds, when it cannot be written, and how it keeps two runs apart.
#include "fixture.h"

class LogAndLock : public CliFixture
{
    Q_OBJECT

private slots:
    void logHoldsOnlyThisRun();
    void logThatCannotBeUsed_data();
    void logThatCannotBeUsed();
    void logKeepsWhatRanWhenKilled();
    void logNamesEveryCommandRunningWhenKilled();
    void secondRunWaitsForTheFirst();
    void runsThatMeetWaitForEachOther_data();
    void runsThatMeetWaitForEachOther();
    void runKilledWhileAnotherWaits();
    void listingOlderThanTheLock_data();
    void listingOlderThanTheLock();
    void interruptedWhileWaitingForTheLog();
    void oldRecordsUndoNothing_data();
    void oldRecordsUndoNothing();
    void logThatFillsUpIsNamedOnce();
};

void LogAndLock::logHoldsOnlyThisRun()
{
    writeFile(at(QStringLiteral("form.ui")));
    writeFile(at(QStringLiteral("icons.qrc")), noResources);
    QCOMPARE(run().log.count(eol()), 2);

    QCOMPARE(run().log, QString());

    setModified(at(QStringLiteral("ui_form.h")), QDateTime::currentDateTime().addSecs(-100));
    QCOMPARE(run().log, logLine("uic", "form.ui", "ui_form.h"));
}

// Two generators side by side: a's holds, and b's kills the run as it
// starts (as a build tool's cancel does). The log names both commands, in
// the walk's order, the last without its line's end.
void LogAndLock::logNamesEveryCommandRunningWhenKilled()
{
    if (onProcessors(2).isEmpty())
        QSKIP("two generators side by side take two processors");
    writeFile(at("a.ui"));
    writeFile(at("b.ui"));
    QProcess process;
    start(process, RunOptions().set({ "FAKEGEN_UIC=a.ui=hold,b.ui=killparent", holdingGenerator().last() })
                       .through(onProcessors(2)));
    QVERIFY(process.waitForFinished(120000));
    const Result result = finish(process);
    releaseGenerator();
    QCOMPARE(result.status, windowsForms() ? 1 : -1); // TerminateProcess(1), or SIGKILL
    QCOMPARE(result.log, logLine("uic", "a.ui", "ui_a.h") + command("uic", "b.ui", "ui_b.h"));
}

void LogAndLock::logThatCannotBeUsed_data()
{
    QTest::addColumn<QString>("kind"); // what stands in the log's place
    QTest::addColumn<QString>("reason");
    QTest::newRow("a directory") << "directory" << "it is not a regular file";
    QTest::newRow("a link to a file outside the tree") << "link" << "it is not a regular file";
    QTest::newRow("a dangling link") << "dangling" << "it is not a regular file";
    QTest::newRow("a FIFO") << "fifo" << "it is not a regular file";
    // A log hard-linked to another file (a tree copied with cp -al) would
    // empty that file on every run.
    QTest::newRow("a file with other names") << "hard link" << "it has other names (hard links)";
    QTest::newRow("control: a log of its own") << "file" << "";
}

// The run goes on without a log, says so once, and leaves whatever stands in
// the log's place, and whatever it leads to, untouched. Under wine a link to
// a file shows as a plain file, and a dangling one as nothing at all: the
// log is known by what the system opens under its name.
void LogAndLock::logThatCannotBeUsed()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    if (kind == "fifo")
        UNIX_ONLY("wine has no FIFOs");
    QTemporaryDir outside;
    const QString target = kind == "hard link" ? at("notes.txt") : outside.path() + "/precious.txt";
    if (kind == "link" || kind == "hard link")
        writeFile(target, "precious");
    if (kind == "directory")
        QVERIFY(QDir(root()).mkdir("kelvor-log.txt"));
    else if (kind == "fifo")
        QVERIFY(mkfifo(QFile::encodeName(at("kelvor-log.txt")).constData(), 0644) == 0);
    else if (kind == "hard link")
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(at("kelvor-log.txt")).constData()) == 0);
    else if (kind == "file")
        writeFile(at("kelvor-log.txt"), "an old run's");
    else
        QVERIFY(QFile::link(target, at("kelvor-log.txt")));
    writeFile(at("a.ui"));

    const Result result = run();
    QCOMPARE(result.status, 0);
    if (kind == "file") {
        QCOMPARE(result.err, QString());
        QCOMPARE(result.log, logLine("uic", "a.ui", "ui_a.h"));
        return;
    }
    QCOMPARE(result.err, "kelvor : warning: cannot write kelvor-log.txt: " + reason + "; commands are not logged" + eol());
    QCOMPARE(result.out, messages({ "running", "scan started", "found UICable file a.ui", reminder("ui_a.h"),
                                    "scan completed" }));
    QCOMPARE(result.calls.size(), 1);
    const bool hasTarget = kind == "link" || kind == "hard link";
    QCOMPARE(contentOf(target), hasTarget ? QByteArray("precious") : QByteArray());
    QCOMPARE(QFileInfo::exists(target), hasTarget);
}

// A killed run's log keeps what it ran, its last line without an end: the
// command it was running. The next run makes that output again. The
// collection lists the form: its generator runs before the form's, never
// beside it.
void LogAndLock::logKeepsWhatRanWhenKilled()
{
    writeFile(at("a.qrc"), "<RCC><qresource><file>b.ui</file></qresource></RCC>\n");
    writeFile(at("b.ui"));

    const Result result = run(RunOptions().set({ "FAKEGEN_UIC=killparent" }));
    QCOMPARE(result.status, windowsForms() ? 1 : -1); // TerminateProcess(1), or SIGKILL
    QCOMPARE(result.calls.size(), 2);
    QCOMPARE(result.log, logLine("rcc", "a.qrc", "qrc_a.cpp") + command("uic", "b.ui", "ui_b.h"));

    const Result again = run();
    QCOMPARE(again.status, 0);
    QVERIFY2(again.out.contains(messages({ "found UICable file b.ui", "updating file ui_b.h" })), qPrintable(again.out));
    QCOMPARE(again.log, logLine("uic", "b.ui", "ui_b.h"));
}

void LogAndLock::secondRunWaitsForTheFirst()
{
    writeFile(at("a.ui"));
    QProcess first;
    start(first, RunOptions().set(holdingGenerator()));
    QVERIFY2(waitUntilHeld() > 0, "the first run's generator never started");

    QProcess second;
    start(second);
    const QByteArray waiting = "kelvor : warning: another kelvor run is working in this directory; waiting for it to end";
    QByteArray secondErr;
    QDeadlineTimer deadline(60000);
    while (!secondErr.contains(waiting) && second.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        second.waitForReadyRead(100);
        secondErr += second.readAllStandardError();
    }
    QVERIFY2(secondErr.contains(waiting), secondErr.constData());
    QCOMPARE(second.state(), QProcess::Running);
    releaseGenerator();

    const Result firstResult = finish(first);
    const Result secondResult = finish(second, secondErr);
    QCOMPARE(firstResult.status, 0);
    QVERIFY(firstResult.out.contains(reminder("ui_a.h")));
    QCOMPARE(secondResult.status, 0);
    QCOMPARE(secondResult.err, QString::fromLatin1(waiting) + eol());
    QCOMPARE(secondResult.out, messages({ "running", "scan started", "found UICable file a.ui", "scan completed" }));
    QCOMPARE(contentOf(at("ui_a.h")), "// made by fake uic\n"); // complete, not the half
    QCOMPARE(secondResult.log, QString());
    QCOMPARE(QDir(root()).entryList(QDir::Files | QDir::Hidden),
             QStringList({ "a.ui", "kelvor-log.txt", "ui_a.h" })); // no lock file left behind
}

void LogAndLock::runsThatMeetWaitForEachOther_data()
{
    QTest::addColumn<QString>("firstIn");  // where the first run starts, below the tree
    QTest::addColumn<QString>("secondIn"); // and the second
    QTest::addColumn<QString>("log");      // what stands in the first's log's place: a file, a directory, or gone
    QTest::newRow("the root and sub/, each with its log") << "sub" << "" << "file";
    QTest::newRow("one directory, its log a directory") << "" << "" << "directory";
    QTest::newRow("one directory, its log deleted mid-run") << "" << "" << "gone";
}

// Two runs never make one output at once, wherever they start and whether
// or not they have a log: the second waits where they meet, then judges the
// output afresh and finds it made.
void LogAndLock::runsThatMeetWaitForEachOther()
{
    QFETCH(QString, firstIn);
    QFETCH(QString, secondIn);
    QFETCH(QString, log);
    writeFile(at("sub/a.ui"));
    if (log == "directory")
        QVERIFY(QDir(root()).mkdir("kelvor-log.txt"));

    QProcess first;
    start(first, RunOptions().set(holdingGenerator()).startIn(firstIn));
    QVERIFY2(waitUntilHeld() > 0, "the first run's generator never started");
    if (log == "gone")
        QVERIFY(QFile::remove(at("kelvor-log.txt")));

    QProcess second;
    start(second, RunOptions().startIn(secondIn));
    const QByteArray found = "found UICable file " + shown(secondIn.isEmpty() ? "sub/a.ui" : "a.ui").toUtf8();
    const QByteArray secondOut = readUntil(second, QProcess::StandardOutput, found);
    QVERIFY2(secondOut.contains(found), secondOut.constData());
    // Where they meet the second waits: it would end at once, taking the
    // half-made output as fresh, if it did not.
    QVERIFY(!second.waitForFinished(300));
    releaseGenerator();

    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    const Result secondResult = finish(second);
    QCOMPARE(secondResult.status, 0);
    QVERIFY2(!(secondOut + secondResult.out.toUtf8()).contains("ui_a.h"), "the second run made the output again");
    QCOMPARE(secondResult.calls.size(), 1); // the first run's, and no other
    QCOMPARE(contentOf(at("sub/ui_a.h")), "// made by fake uic\n");
    // It said that it waited, once, and where.
    const QString waiting = "kelvor : warning: another kelvor run is working in " + shown("sub")
        + "; waiting for it to end" + eol();
    QCOMPARE(secondResult.err.count(waiting), 1);
}

// The run that holds a directory is killed while another waits for it (on
// Windows the mutex is then abandoned): the waiting run takes the directory
// over and makes the half-made output whole.
void LogAndLock::runKilledWhileAnotherWaits()
{
    writeFile(at("sub/a.ui"));
    QProcess first;
    start(first, RunOptions().set(holdingGenerator()).startIn("sub").through({ QStandardPaths::findExecutable("setsid") }));
    QVERIFY2(waitUntilHeld() > 0, "the first run's generator never started");

    QProcess second;
    start(second);
    const QByteArray found = "found UICable file " + shown("sub/a.ui").toUtf8();
    const QByteArray secondOut = readUntil(second, QProcess::StandardOutput, found);
    QVERIFY2(secondOut.contains(found), secondOut.constData());
    QVERIFY(!second.waitForFinished(300));
    const pid_t group = pid_t(first.processId());
    QVERIFY(::kill(-group, SIGKILL) == 0);
    QVERIFY(first.waitForFinished(60000));

    const Result secondResult = finish(second);
    QCOMPARE(secondResult.status, 0);
    QCOMPARE(secondResult.err, "kelvor : warning: another kelvor run is working in " + shown("sub")
                                   + "; waiting for it to end" + eol());
    QVERIFY2((secondOut + secondResult.out.toUtf8()).contains("updating file " + shown("sub/ui_a.h").toUtf8()),
             qPrintable(secondResult.out));
    QCOMPARE(contentOf(at("sub/ui_a.h")), "// made by fake uic\n");
    QCOMPARE(run().log, QString());
}

void LogAndLock::listingOlderThanTheLock_data()
{
    QTest::addColumn<bool>("killedMeanwhile"); // a run in sub/ marks ui_a.h and is killed meanwhile
    QTest::newRow("another run is killed making the output meanwhile") << true;
    QTest::newRow("nothing happens meanwhile") << false;
}

// A run that listed sub/ before it takes sub/'s lock: another run that made
// an output there meanwhile and was killed left a half output, newer than
// its input, and a sentinel the listing does not show. The run sees that sub/
// changed since its listing, finds the sentinel and makes the output again;
// where nothing changed, it keeps the output.
// The first run is held between the two by its standard error: a link in
// sub/ that cannot be followed draws a warning there, into a full pipe.
void LogAndLock::listingOlderThanTheLock()
{
    UNIX_ONLY("the run is held by a Unix pipe");
    QFETCH(bool, killedMeanwhile);
    writeFile(at("sub/a.ui"));
    writeFile(at("sub/ui_a.h"), "// made by fake uic\n");
    QVERIFY(QFile::link("loop.h", at("sub/loop.h")));
    // The output is out of date for the run that is killed making it, and
    // up to date where nothing happens.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000000;
    const qint64 second = 1000000000;
    setModifiedPrecisely(at("sub/a.ui"), now - 200 * second);
    setModifiedPrecisely(at("sub/ui_a.h"), now - (killedMeanwhile ? 300 : 100) * second);
    setModifiedPrecisely(at("sub"), now - 100 * second);

    const QString fifo = m_bins.path() + "/stderr";
    const int reader = fullFifo(fifo);
    QVERIFY(reader >= 0);
    QProcess listed;
    start(listed, RunOptions().through({ "sh", "-c", "exec \"$1\" 2> \"$0\"", fifo }));
    QVERIFY2(blockedWriting(listed.processId(), 2), "the run never got to its warning");

    if (killedMeanwhile) {
        killRunWhileItsGeneratorHolds("sub");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(contentOf(at("sub/ui_a.h")), "// half");
    }
    QFile::remove(m_record);
    QByteArray err;
    char chunk[4096];
    for (ssize_t got; (got = read(reader, chunk, sizeof chunk)) != 0;) {
        if (got > 0)
            err.append(chunk, int(got));
        else if (errno == EAGAIN)
            QThread::msleep(5);
        else
            break;
    }
    ::close(reader);
    const Result result = finish(listed);
    QCOMPARE(result.status, 0);
    QVERIFY2(err.endsWith("kelvor : warning: cannot read sub/loop.h: Too many levels of symbolic links\n"), err.right(200).constData());
    QCOMPARE(result.out.contains("updating file sub/ui_a.h"), killedMeanwhile);
    QCOMPARE(result.calls.size(), killedMeanwhile ? 1 : 0);
    QCOMPARE(contentOf(at("sub/ui_a.h")), "// made by fake uic\n");
    QCOMPARE(QDir(at("sub")).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden), QStringList());
}

// Interrupted while it waits for the log, a run leaves the log, and the run
// that holds it, as they were.
void LogAndLock::interruptedWhileWaitingForTheLog()
{
    UNIX_ONLY("signals are Unix ones");
    writeFile(at("a.ui"));
    QProcess first;
    start(first, RunOptions().set(holdingGenerator()));
    QVERIFY2(waitUntilHeld() > 0, "the first run's generator never started");
    QCOMPARE(contentOf(at("kelvor-log.txt")), command("uic", "a.ui", "ui_a.h").toUtf8());

    QProcess second;
    start(second);
    const QByteArray waiting = "another kelvor run is working in this directory";
    QVERIFY(readUntil(second, QProcess::StandardError, waiting).contains(waiting));
    const qint64 took = signalAndTime(second, SIGTERM);
    QVERIFY2(took < 5000, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    QCOMPARE(second.exitStatus(), QProcess::CrashExit);
    QCOMPARE(contentOf(at("kelvor-log.txt")), command("uic", "a.ui", "ui_a.h").toUtf8());

    releaseGenerator();
    const Result firstResult = finish(first);
    QCOMPARE(firstResult.status, 0);
    QCOMPARE(firstResult.log, logLine("uic", "a.ui", "ui_a.h"));
}

void LogAndLock::oldRecordsUndoNothing_data()
{
    QTest::addColumn<QString>("record"); // what an earlier run left in sub/
    QTest::addColumn<QString>("path");   // the directory of fakes on PATH; the one without moc.exe when "nomoc"
    QTest::newRow("an old unfinished line in the log, no generator on PATH") << "log" << "nomoc";
    QTest::newRow("an old unfinished line in the log") << "log" << "";
    QTest::newRow("a sentinel, no generator on PATH") << "sentinel" << "nomoc";
}

// A record of a generation that a later run completed removes nothing; a
// run without the generator removes nothing either, whatever it finds.
void LogAndLock::oldRecordsUndoNothing()
{
    QFETCH(QString, record);
    QFETCH(QString, path);
    writeFile(at("sub/a.h"), withMarker);
    QCOMPARE(run().status, 0); // a run at the root makes sub/moc_a.cpp
    const QByteArray made = contentOf(at("sub/moc_a.cpp"));
    QVERIFY(!made.isEmpty());
    if (record == "log") {
        writeFile(at("sub/kelvor-log.txt"), command("moc", "sub/a.h", "sub/moc_a.cpp").toUtf8());
        setModified(at("sub/kelvor-log.txt"), QDateTime::currentDateTime().addDays(-30));
    } else {
        writeFile(at("sub/.kelvor-moc_a.cpp"));
    }
    QFile::remove(m_record);

    const Result result = run(RunOptions().startIn("sub").onPath(path == "nomoc" ? m_bins.path() + "/nomoc" : QString()));
    QCOMPARE(contentOf(at("sub/moc_a.cpp")), made);
    if (record == "sentinel") {
        QCOMPARE(result.status, 1);
        QCOMPARE(result.err, "kelvor : error: a.h: moc.exe not found on PATH" + eol());
        QVERIFY2(QFileInfo::exists(at("sub/.kelvor-moc_a.cpp")), "the sentinel went without its output made");
    } else {
        QCOMPARE(result.status, 0);
        QCOMPARE(result.err, QString());
        QVERIFY(result.calls.isEmpty());
    }
}

// A log that cannot take a write (a full disk; here, the largest file the
// process may write): the run says so once and goes on as without a log.
void LogAndLock::logThatFillsUpIsNamedOnce()
{
    UNIX_ONLY("the file size limit is set with a Unix tool");
    writeFile(at("a.ui"));
    writeFile(at("b.ui"));
    const QStringList limited{ "sh", "-c", "trap '' XFSZ; exec \"$0\" --fsize=40 \"$1\"",
                               QStandardPaths::findExecutable("prlimit") };
    const Result result = run(RunOptions().through(limited));
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, "kelvor : warning: cannot write kelvor-log.txt: File too large; commands are not logged\n");
    QCOMPARE(result.out, messages({ "running", "scan started", "found UICable file a.ui", reminder("ui_a.h"),
                                    "found UICable file b.ui", reminder("ui_b.h"), "scan completed" }));
    for (const char *output : { "ui_a.h", "ui_b.h" })
        QCOMPARE(contentOf(at(output)), "// made by fake uic\n");
}

QTEST_GUILESS_MAIN(LogAndLock)
#include "tst_logandlock.moc"
