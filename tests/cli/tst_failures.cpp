// Generators that fail or cannot be found, and runs that are interrupted: nothing half made is taken as fresh.
#include "fixture.h"

class Failures : public CliFixture
{
    Q_OBJECT

private slots:
    void failures_data();
    void failures();
    void generatorInTheTreeIsNotRun_data();
    void generatorInTheTreeIsNotRun();
    void interruptedRunLeavesNothingFresh_data();
    void interruptedRunLeavesNothingFresh();
    void killedRunLeavesNothingHalfMade_data();
    void killedRunLeavesNothingHalfMade();
    void interruptedBeforeAGeneratorStarts();
    void halfOutputIsRemadeByAnyLaterRun_data();
    void halfOutputIsRemadeByAnyLaterRun();
    void halfOutputIsRemadeWhateverTheDirectoryIsCalled();
    void killedInEachStepOfARetry_data();
    void killedInEachStepOfARetry();
    void sentinelHeldOpenByAnotherProgram_data();
    void sentinelHeldOpenByAnotherProgram();
    void outputThatCannotBeAsked();
    void sentinelThatCannotBeMade();
    void inheritedSignalDispositions_data();
    void inheritedSignalDispositions();
    void longHeaderReadIsInterrupted_data();
    void longHeaderReadIsInterrupted();
    void writtenOutputIsSeenOnACoarseClock();
    void diskThatFillsUp();
    void diskThatFillsUpSideBySide();
    void outputHeldByAScanner_data();
    void outputHeldByAScanner();
    void directoryHeldByAScanner();
    void noPlaceForWhatGeneratorsPrint_data();
    void noPlaceForWhatGeneratorsPrint();
};

void Failures::failures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("hadOutput");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("outputLeft");

    QTest::newRow("fails after writing") << "fail" << false << "uic.exe exited with status 2" << false;
    QTest::newRow("fails, replacing an older output") << "fail" << true << "uic.exe exited with status 2" << false;
    QTest::newRow("fails, older output untouched") << "refuse" << true << "uic.exe exited with status 2" << true;
    QTest::newRow("crashes") << "crash" << false << "uic.exe crashed" << false;
    QTest::newRow("writes nothing") << "silent" << false << "uic.exe wrote no ui_a.h" << false;
    QTest::newRow("exits 0, older output untouched") << "silent" << true << "uic.exe wrote no ui_a.h" << true;
    // Edited under every try: what is left may miss the last edit.
    QTest::newRow("its input keeps changing") << "edit" << true << "it kept changing while uic.exe ran" << false;
}

void Failures::failures()
{
    QFETCH(QString, mode);
    QFETCH(bool, hadOutput);
    QFETCH(QString, error);
    QFETCH(bool, outputLeft);
    writeFile(at("a.ui"));
    writeFile(at("b.qrc"), noResources);
    setModified(at("a.ui"), QDateTime::currentDateTime().addSecs(-100));
    if (hadOutput) {
        writeFile(at("ui_a.h"), "old");
        setModified(at("ui_a.h"), QDateTime::currentDateTime().addSecs(-200));
    }

    const QStringList settings{ "FAKEGEN_UIC=" + mode };
    const Result result = run(RunOptions().set(settings));
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err, "kelvor : error: a.ui: " + error + eol());
    const QString said = hadOutput ? "updating file ui_a.h" : reminder("ui_a.h");
    QCOMPARE(result.out, messages({ "running", "scan started", "found UICable file a.ui", said,
                                    "found RCCable file b.qrc", reminder("qrc_b.cpp"), "scan completed" }));
    const int tries = mode == "edit" ? 3 : 1;
    QCOMPARE(result.log.count(eol()), tries + 1); // the failed command was run, so it is logged
    QCOMPARE(QFileInfo::exists(at("ui_a.h")), outputLeft);
    QVERIFY(QFileInfo::exists(at("qrc_b.cpp"))); // the walk went on

    const Result again = run(RunOptions().set(settings));
    QCOMPARE(again.status, 1);
    const QString saidAgain = outputLeft ? "updating file ui_a.h" : reminder("ui_a.h");
    QVERIFY2(again.out.contains(messages({ saidAgain })), "the next run must try again");
}

void Failures::generatorInTheTreeIsNotRun_data()
{
    QTest::addColumn<QStringList>("entriesBefore"); // PATH entries ahead of the directory without moc.exe
    QTest::newRow("not on PATH") << QStringList();
    QTest::newRow("relative entry .") << QStringList{ "." };
    QTest::newRow("relative entry tools") << QStringList{ "tools" };
    // On Windows relative to the drive's current directory: the project's.
    QTest::newRow("entry Z:tools") << QStringList{ "Z:tools" };
}

void Failures::generatorInTheTreeIsNotRun()
{
    QFETCH(QStringList, entriesBefore);
    writeFile(at("widget.h"), withMarker);
    QDir().mkpath(at("tools"));
    QVERIFY(QFile::copy(m_bins.path() + "/all/uic.exe", at("moc.exe")));
    QVERIFY(QFile::copy(m_bins.path() + "/all/uic.exe", at("tools/moc.exe")));

    const Result result = run(RunOptions().onPath(entriesBefore + QStringList{ m_bins.path() + "/nomoc" }));
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err, "kelvor : error: widget.h: moc.exe not found on PATH" + eol());
    QVERIFY2(result.calls.isEmpty(), "a generator from the scanned tree was run");
    QCOMPARE(result.log, QString()); // no command ran
}

void Failures::interruptedRunLeavesNothingFresh_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("toGroup");  // as Ctrl-C sends it, or to kelvor alone
    QTest::addColumn<bool>("stubborn"); // the generator ignores it, and is killed after a grace period
    QTest::newRow("SIGINT to the process group") << int(SIGINT) << true << false;
    QTest::newRow("SIGTERM to kelvor alone") << int(SIGTERM) << false << false;
    QTest::newRow("SIGHUP to kelvor alone") << int(SIGHUP) << false << false;
    QTest::newRow("SIGTERM, ignored by the generator") << int(SIGTERM) << false << true;
}

// Two generators side by side, a third waiting for a processor: both are
// gone, what they half made removed, the third never started, the walk
// stopped, the commands logged, and kelvor ends by the signal; the next run
// makes every output. kelvor does not hang with generators that ignore the
// signal.
void Failures::interruptedRunLeavesNothingFresh()
{
    UNIX_ONLY("signals are Unix ones");
    QFETCH(int, signal);
    QFETCH(bool, toGroup);
    QFETCH(bool, stubborn);
    const QStringList twoProcessors = onProcessors(2);
    if (twoProcessors.isEmpty())
        QSKIP("two generators side by side take two processors");
    for (const char *name : { "a.ui", "b.ui", "c.ui" })
        writeFile(at(name));

    // setsid: a process group of kelvor's own, as a terminal gives a command.
    QProcess process;
    const QStringList generator = holdingGenerator(stubborn ? "stubborn" : "hold");
    start(process, RunOptions().set(generator).through(QStringList{ QStandardPaths::findExecutable("setsid") } + twoProcessors));
    QVERIFY2(waitUntilHeld("ui_a.h") > 0 && waitUntilHeld("ui_b.h") > 0, "the generators never started");
    QDeadlineTimer deadline(60000); // and the third is marked, waiting
    while (!QFileInfo::exists(at(".kelvor-ui_c.h")) && !deadline.hasExpired())
        QThread::msleep(1);
    QVERIFY2(QFileInfo::exists(at(".kelvor-ui_c.h")), "the third was never marked");
    const pid_t kelvor = pid_t(process.processId());
    QVERIFY(::kill(toGroup ? -kelvor : kelvor, signal) == 0);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit); // ended by the signal itself

    QVERIFY2(processGroupEnded(kelvor), "a generator was left running");
    for (const char *output : { "ui_a.h", "ui_b.h", "ui_c.h" })
        QVERIFY2(!QFileInfo::exists(at(output)), output);
    QCOMPARE(QDir(root()).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden), QStringList());
    const Result result = finish(process);
    const QString interrupted = "uic.exe was interrupted by signal " + QString::number(signal) + "\n";
    QCOMPARE(result.err, "kelvor : error: a.ui: " + interrupted + "kelvor : error: b.ui: " + interrupted
                             + "kelvor : error: c.ui: interrupted before uic.exe started\n");
    QCOMPARE(result.log, logLine("uic", "a.ui", "ui_a.h") + logLine("uic", "b.ui", "ui_b.h"));
    QCOMPARE(result.calls.size(), 2);

    const Result again = run();
    QCOMPARE(again.status, 0);
    for (const char *name : { "a", "b", "c" }) {
        const QString output = QStringLiteral("ui_%1.h").arg(QLatin1String(name));
        QVERIFY2(again.out.contains(messages({ QStringLiteral("found UICable file %1.ui").arg(QLatin1String(name)),
                                                reminder(output) })),
                 qPrintable(again.out));
    }
}

void Failures::killedRunLeavesNothingHalfMade_data()
{
    QTest::addColumn<QString>("mode"); // of the generator: chunks, or hold (it never ends by itself)
    QTest::addColumn<int>("chunks");   // written when the run is killed
    QTest::addColumn<bool>("toGroup"); // or to kelvor alone, its generator left behind
    for (int chunks : { 0, 1, 10, 19, 20 })
        QTest::addRow("after %d of 20 chunks, the process group", chunks) << "chunks" << chunks << true;
    QTest::newRow("after 10 of 20 chunks, kelvor alone") << "chunks" << 10 << false;
    QTest::newRow("the generator holding half, kelvor alone") << "hold" << 0 << false;
}

// SIGKILL, as the OOM killer, `timeout -s KILL` or an IDE's cancel sends it,
// at any instant of a generator's run: the next run makes every output again,
// byte for byte as a clean run does, and no generator outlives kelvor. Under
// wine, SIGKILL to kelvor.exe ends it as TerminateProcess would.
void Failures::killedRunLeavesNothingHalfMade()
{
    QFETCH(QString, mode);
    QFETCH(int, chunks);
    QFETCH(bool, toGroup);
    writeFile(at("a.ui"));
    writeFile(at("b.ui"));
    writeFile(at("ui_b.h"), "old");
    setModified(at("ui_b.h"), QDateTime::currentDateTime().addSecs(-100));
    setModified(at("b.ui"), QDateTime::currentDateTime().addSecs(-50));

    QProcess process;
    start(process, RunOptions().set({ "FAKEGEN_UIC=" + mode }).through({ QStandardPaths::findExecutable("setsid") }));
    const QString progress = m_record + (mode == "hold" ? ".held" : ".progress");
    QDeadlineTimer deadline(60000);
    while (contentOf(progress).toInt() < chunks || !QFileInfo::exists(progress)) {
        QVERIFY2(!deadline.hasExpired() && process.state() != QProcess::NotRunning, "the generator never got there");
        QThread::msleep(1);
    }
    const pid_t kelvor = pid_t(process.processId());
    QVERIFY(::kill(toGroup ? -kelvor : kelvor, SIGKILL) == 0);
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(processGroupEnded(kelvor), "the generator outlived kelvor"); // setsid: the group is kelvor's

    QFile::remove(progress);
    const Result again = run(RunOptions().set({ "FAKEGEN_UIC=chunks" }));
    QCOMPARE(again.status, 0);
    QCOMPARE(again.err, QString());
    QCOMPARE(contentOf(at("ui_a.h")), chunkedOutput("uic"));
    QCOMPARE(contentOf(at("ui_b.h")), chunkedOutput("uic"));
    QCOMPARE(run().log, QString()); // and all of it up to date
}

// A signal that lands after kelvor chose to run generators, but before they
// started: kelvor says so, starts none of them, and logs none; those under
// way are interrupted. Here it is caught writing what it says (its output
// is a pipe no one reads), where each of its writes is.
void Failures::interruptedBeforeAGeneratorStarts()
{
    UNIX_ONLY("signals and /proc are Linux ones");
    for (int i = 0; i < 200; ++i)
        writeFile(at(QString::asprintf("f%03d.ui", i)));
    const QString fifo = m_bins.path() + "/stdout";
    QFile::remove(fifo);
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    fcntl(reader, F_SETPIPE_SZ, 4096); // the least a pipe holds: full after a few dozen lines

    QProcess process;
    start(process, RunOptions().through({ "sh", "-c", "exec \"$1\" > \"$0\"", fifo }));
    const qint64 pid = process.processId();
    // Blocked writing to standard output, the pipe unread.
    QVERIFY2(blockedWriting(pid, 1), "kelvor never filled its output");
    QVERIFY(::kill(pid_t(pid), SIGTERM) == 0);
    // Read to the end: kelvor has more to say, and says it once it can.
    QByteArray out;
    char chunk[4096];
    for (ssize_t got; (got = read(reader, chunk, sizeof chunk)) != 0;) {
        if (got > 0)
            out.append(chunk, int(got));
        else if (errno == EAGAIN)
            QThread::msleep(5);
        else
            break;
    }
    ::close(reader);
    QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);

    const QStringList found = foundLines(QString::fromUtf8(out));
    QVERIFY(!found.isEmpty());
    const Result result = finish(process);
    // Each generation under way was interrupted; the first that had not
    // started never did, nor any after it.
    const QStringList errors = result.err.split('\n', Qt::SkipEmptyParts);
    QStringList notStarted;
    for (const QString &error : errors) {
        const QString input = error.section(' ', 3, 3).chopped(1);
        const QString output = "ui_" + input.section('.', 0, 0) + ".h";
        if (error.endsWith(": interrupted before uic.exe started")) {
            notStarted << input;
            QVERIFY2(!result.calls.contains(call("uic", input, output)), "the generator was started");
            QVERIFY2(!result.log.contains(input), qPrintable(result.log));
        } else {
            QCOMPARE(error, "kelvor : error: " + input + ": uic.exe was interrupted by signal 15");
            QVERIFY(notStarted.isEmpty());
        }
        QVERIFY(!QFileInfo::exists(at(output)));
    }
    QVERIFY2(!notStarted.isEmpty(), qPrintable(result.err));
    QVERIFY2(result.log.endsWith('\n'), qPrintable(result.log));
    QCOMPARE(result.log.count('\n'), result.calls.size());
    QCOMPARE(QDir(root()).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden), QStringList());

    const Result again = run();
    QCOMPARE(again.status, 0);
    for (const QString &input : notStarted)
        QVERIFY(QFileInfo::exists(at("ui_" + input.section('.', 0, 0) + ".h")));
}

void Failures::halfOutputIsRemadeByAnyLaterRun_data()
{
    QTest::addColumn<QString>("input");    // in sub/, where the killed run started
    QTest::addColumn<QString>("theLog");   // in the killed run's place: a file, or a directory (no log)
    QTest::addColumn<bool>("endedEarly");  // a run in between ends early, interrupted before it reaches sub/
    QTest::addColumn<QString>("repairIn"); // where the next run starts: the root, or sub
    QTest::addColumn<bool>("otherUser");   // the next run is another user's

    QTest::newRow("then a run at the root") << "a.ui" << "file" << false << "" << false;
    QTest::newRow("then a run in the output's directory") << "a.ui" << "file" << false << "sub" << false;
    QTest::newRow("then another user's run") << "a.ui" << "file" << false << "" << true;
    QTest::newRow("after a run that ended early") << "a.ui" << "file" << true << "" << false;
    QTest::newRow("the killed run without a log") << "a.ui" << "directory" << false << "" << false;
    QTest::newRow("an output whose name leaves no room for a sentinel's prefix")
        << QString(245, 'n') + ".ui" << "file" << false << "sub" << false;
}

// A run killed in sub/ while its generator holds half an output: whichever
// run reaches sub/ next makes it whole, wherever it starts and whoever runs
// it, whether or not the killed run had a log, and however many runs ended
// early in between.
void Failures::halfOutputIsRemadeByAnyLaterRun()
{
    QFETCH(QString, input);
    QFETCH(QString, theLog);
    QFETCH(bool, endedEarly);
    QFETCH(QString, repairIn);
    QFETCH(bool, otherUser);
    if (endedEarly || otherUser)
        UNIX_ONLY("signals and users are Unix ones");
    const QString output = "ui_" + input.section('.', 0, 0) + ".h";
    makeTree({ { "sub/" + input, "" }, { "a/b.ui", "" } });
    if (theLog == "directory")
        QVERIFY(QDir(at("sub")).mkdir("kelvor-log.txt"));

    killRunWhileItsGeneratorHolds("sub");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(contentOf(at("sub/" + output)), "// half");
    QCOMPARE(QDir(at("sub")).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden).size(), 1);

    if (endedEarly) {
        // Held at sub/'s lock, the run is interrupted before it reaches the
        // output.
        const int lock = lockDirectory(at("sub"));
        QVERIFY(lock >= 0);
        QProcess early;
        start(early);
        const QByteArray waiting = "another kelvor run is working in sub; waiting for it to end";
        QVERIFY(readUntil(early, QProcess::StandardError, waiting).contains(waiting));
        QVERIFY(::kill(pid_t(early.processId()), SIGTERM) == 0);
        QVERIFY(early.waitForFinished(60000));
        close(lock);
        QCOMPARE(early.exitStatus(), QProcess::CrashExit);
        QCOMPARE(contentOf(at("sub/" + output)), "// half");
    }

    QStringList user;
    if (otherUser) {
        QProcess::execute("chmod", { "-R", "a+rwX", root() });
        user = asAnotherUser();
    }
    const Result repaired = run(RunOptions().startIn(repairIn).through(user));
    QCOMPARE(repaired.err, QString());
    QCOMPARE(repaired.status, 0);
    const QString shownOutput = shown(repairIn.isEmpty() ? "sub/" + output : output);
    QVERIFY2(repaired.out.contains(messages({ "updating file " + shownOutput })), qPrintable(repaired.out));
    QCOMPARE(contentOf(at("sub/" + output)), "// made by fake uic\n");
    QCOMPARE(QDir(at("sub")).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(run(RunOptions().startIn(repairIn).through(user)).log, QString());
}

// On Windows one folder has many spellings: another letter case, or a second
// drive letter mapped to it (subst). A run killed in sub/ is made whole by a
// run that reaches sub/ by another name: here Y:, which wine maps to the
// tree. On Unix a run's working directory is always its real path.
void Failures::halfOutputIsRemadeWhateverTheDirectoryIsCalled()
{
    if (!windowsForms())
        QSKIP("Unix gives a run its working directory's one real path");
    writeFile(at("sub/a.ui"));
    killRunWhileItsGeneratorHolds("sub");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(contentOf(at("sub/ui_a.h")), "// half");

    const QString drive = qEnvironmentVariable("WINEPREFIX") + "/dosdevices/y:";
    QVERIFY(QFile::link(root(), drive));
    const Result repaired = run(RunOptions().startIn("sub"));
    QFile::remove(drive);
    QCOMPARE(repaired.err, QString());
    QCOMPARE(repaired.status, 0);
    QVERIFY2(repaired.log.startsWith("uic.exe \"Y:\\sub\\a.ui\""), qPrintable(repaired.log));
    QCOMPARE(contentOf(at("sub/ui_a.h")), "// made by fake uic\n");
}

void Failures::killedInEachStepOfARetry_data()
{
    QTest::addColumn<QString>("modes");    // of uic.exe, one a try: the last holds until the run is killed
    QTest::addColumn<bool>("olderOutput"); // an older ui_a.h with another name (cp -al) was there
    QTest::newRow("in the first try") << "hold" << false;
    QTest::newRow("in the second try, after an edit") << "edit,hold" << false;
    QTest::newRow("in the last try") << "edit,edit,hold" << false;
    QTest::newRow("in the second try, an older output with other names") << "edit,hold" << true;
}

// An input edited while its generator runs is run on again under the same
// sentinel, and the sentinel goes only once the output holds the input as it is
// now: killed at any try, the run leaves its sentinel, and the next run makes
// the output whole, leaving an older output's other names as they were.
void Failures::killedInEachStepOfARetry()
{
    QFETCH(QString, modes);
    QFETCH(bool, olderOutput);
    writeFile(at("sub/a.ui"));
    QTemporaryDir original;
    if (olderOutput) {
        writeFile(original.path() + "/ui_a.h", "the original's own");
        QVERIFY(::link(QFile::encodeName(original.path() + "/ui_a.h").constData(),
                       QFile::encodeName(at("sub/ui_a.h")).constData()) == 0);
        setModified(at("sub/ui_a.h"), QDateTime::currentDateTime().addSecs(-100));
    }
    killRunWhileItsGeneratorHolds("sub", modes);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(contentOf(at("sub/ui_a.h")), "// half");
    QCOMPARE(QDir(at("sub")).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden).size(), 1);

    const Result repaired = run();
    QCOMPARE(repaired.err, QString());
    QCOMPARE(repaired.status, 0);
    QVERIFY2(repaired.out.contains(messages({ "updating file " + shown("sub/ui_a.h") })), qPrintable(repaired.out));
    QCOMPARE(contentOf(at("sub/ui_a.h")), "// made by fake uic\n");
    QCOMPARE(QDir(at("sub")).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden), QStringList());
    if (olderOutput)
        QCOMPARE(contentOf(original.path() + "/ui_a.h"), "the original's own");
}

void Failures::sentinelHeldOpenByAnotherProgram_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("held open by a scanner") << true;
    QTest::newRow("control: held by no one") << false;
}

// A sentinel left behind that a virus scanner or an indexer holds open: where
// the system has no POSIX removal (wine, FAT, most shares), its name lingers
// once removed, and a sentinel cannot be made under it again. The run marks
// the output under the other name and makes it; a later run clears both.
void Failures::sentinelHeldOpenByAnotherProgram()
{
    QFETCH(bool, held);
    writeFile(at("sub/a.ui"));
    killRunWhileItsGeneratorHolds("sub");
    if (QTest::currentTestFailed())
        return;
    const QString sentinel = at("sub/.kelvor-ui_a.h");
    QVERIFY(QFileInfo::exists(sentinel));
    QProcess holder;
    const QString release = m_bins.path() + "/release-holder";
    QFile::remove(release);
    if (held) {
        startFakegen(holder, { "hold-open", native(sentinel), native(release) });
        QVERIFY2(!waitForFile(m_record + ".holding").isEmpty(), "the sentinel was never held");
    }

    const Result repaired = run();
    QVERIFY2(!repaired.err.contains("error"), qPrintable(repaired.err));
    QCOMPARE(repaired.status, 0);
    QCOMPARE(contentOf(at("sub/ui_a.h")), "// made by fake uic\n");
    if (held) {
        writeFile(release);
        QVERIFY(holder.waitForFinished(60000));
    }
    const Result after = run();
    QCOMPARE(after.err, QString());
    QCOMPARE(after.status, 0);
    QCOMPARE(QDir(at("sub")).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden | QDir::System), QStringList());
    QCOMPARE(contentOf(at("sub/ui_a.h")), "// made by fake uic\n");
}

// An output that cannot even be asked about (its name is too long for the
// file system) is reported, not taken as missing and its generator run.
// No generator runs without its sentinel: a run killed while it ran would
// leave a half output that nothing finds.
void Failures::sentinelThatCannotBeMade()
{
    UNIX_ONLY("permissions are set with Unix calls, for another user");
    writeFile(at("sub/a.ui"));
    QVERIFY(chmod(QFile::encodeName(at("sub")).constData(), 0555) == 0);
    QVERIFY(chmod(QFile::encodeName(root()).constData(), 0777) == 0);
    const QStringList user = asAnotherUser();
    if (user.isEmpty() && geteuid() == 0)
        QSKIP("root writes into a read-only directory, and no other user is to be had");

    const Result result = run(RunOptions().through(user));
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err, "kelvor : error: sub/a.ui: cannot mark sub/ui_a.h as being made: " + denied() + eol());
    QCOMPARE(result.log, QString());
    QVERIFY(!QFileInfo::exists(at("sub/ui_a.h")));
}

void Failures::outputThatCannotBeAsked()
{
    UNIX_ONLY("wine reports a name too long for the file system as a missing file");
    const QString input = QString(251, 'n') + ".ui";
    writeFile(at(input));
    const Result result = run();
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.startsWith("kelvor : error: " + input + ": cannot read ui_" + QString(251, 'n') + ".h: "),
             qPrintable(result.err));
    QCOMPARE(result.err.count(eol()), 1);
    QVERIFY(result.calls.isEmpty());
    QCOMPARE(result.log, QString());
}

void Failures::inheritedSignalDispositions_data()
{
    QTest::addColumn<QString>("script"); // starts kelvor, $0, with a signal ignored
    QTest::addColumn<bool>("hangUp");    // whether the test sends SIGHUP mid-run
    QTest::newRow("SIGHUP ignored, as under nohup") << "trap '' HUP; exec \"$0\"" << true;
    QTest::newRow("SIGCHLD ignored, as some daemons leave it") << "exec /usr/bin/perl -e '$SIG{CHLD} = \"IGNORE\"; exec @ARGV' \"$0\""
                                                               << false;
}

// What the caller set up is kept: an ignored SIGHUP does not interrupt kelvor
// and stays ignored for its generator; an ignored SIGCHLD does not lose the
// generators' ends.
void Failures::inheritedSignalDispositions()
{
    UNIX_ONLY("signals are Unix ones");
    QFETCH(QString, script);
    QFETCH(bool, hangUp);
    writeFile(at("a.ui"));
    setModified(at("a.ui"), QDateTime::currentDateTime().addSecs(-100));
    writeFile(at("ui_a.h"), "old");
    setModified(at("ui_a.h"), QDateTime::currentDateTime().addSecs(-200));
    const QString signalsSeen = m_bins.path() + "/signals";

    QProcess process;
    start(process, RunOptions().set(holdingGenerator() + QStringList{ "FAKEGEN_SIGNALS=" + signalsSeen }).through({ "sh", "-c", script }));
    QVERIFY2(waitUntilHeld() > 0, "the generator never started");
    if (hangUp)
        QVERIFY(::kill(pid_t(process.processId()), SIGHUP) == 0);
    releaseGenerator();
    const Result result = finish(process);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(contentOf(at("ui_a.h")), "// made by fake uic\n");
    if (hangUp)
        QCOMPARE(contentOf(signalsSeen), "SIGHUP ignored\n");
}

void Failures::longHeaderReadIsInterrupted_data()
{
    QTest::addColumn<QByteArray>("head"); // of the header, before its bulk of nothing
    QTest::addColumn<int>("gibibytes");
    QTest::newRow("searched for the marker") << QByteArray() << 16;
    // Read whole for the metadata it may name, a chunk at a time.
    QTest::newRow("holding the marker at its start") << withMarker << 64;
}

// A header far longer than any real one, read when SIGINT comes: kelvor
// ends at once, not once the whole is read.
void Failures::longHeaderReadIsInterrupted()
{
    UNIX_ONLY("signals are Unix ones");
    QFETCH(QByteArray, head);
    QFETCH(int, gibibytes);
    QFile huge(at("huge.h"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    huge.write(head);
    QVERIFY(huge.resize(qint64(gibibytes) << 30)); // sparse: no disk
    huge.close();

    QProcess process;
    start(process);
    const QString io = QStringLiteral("/proc/%1/io").arg(process.processId());
    QDeadlineTimer deadline(60000);
    qint64 read = 0;
    while (read < (qint64(64) << 20) && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        const QList<QByteArray> lines = contentOf(io).split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("rchar: "))
                read = line.mid(7).toLongLong();
        }
        QThread::msleep(5);
    }
    QCOMPARE(process.state(), QProcess::Running);
    const qint64 took = signalAndTime(process, SIGINT);
    QVERIFY2(took < 5000, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

// On a file system that keeps whole seconds, the output written in the same
// second as the one it replaces is still seen as written.
void Failures::writtenOutputIsSeenOnACoarseClock()
{
    const QDateTime second = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 100);
    writeFile(at("a.ui"));
    setModified(at("a.ui"), second);
    writeFile(at("ui_a.h"), "old");
    setModified(at("ui_a.h"), second.addSecs(-1));
    const QString sameSecond = QString::number(second.addSecs(-1).toSecsSinceEpoch());

    const Result result = run(RunOptions().set({ "FAKEGEN_UIC=keeptime", "FAKEGEN_MTIME=" + sameSecond }));
    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    QCOMPARE(contentOf(at("ui_a.h")), "// made by fake uic\n");
}

// The real moc exits with 0 when the disk fills up under it, its output cut
// short: such a generation fails, its output is removed and no sentinel is
// left, so the next run, with room again, makes the output whole.
void Failures::diskThatFillsUp()
{
    UNIX_ONLY("a small file system is mounted with a Unix tool");
    const QString moc = QStringLiteral("/usr/lib/qt6/libexec/moc");
    if (!QFileInfo::exists(moc))
        QSKIP("the real moc is not installed");
    const QString disk = at("disk");
    if (!mountFileSystem("disk", "tmpfs"))
        QSKIP("no file system can be mounted here: that takes root");
    QByteArray header = "#include <QObject>\nclass Big : public QObject\n{\n    Q_OBJECT\n";
    for (int i = 0; i < 2000; ++i)
        header += "    Q_SIGNAL void signal" + QByteArray::number(i) + "(int a, double b);\n";
    writeFile(disk + "/big.h", header + "};\n");
    const QString tools = m_bins.path() + "/real-moc";
    QDir().mkpath(tools);
    QFile::remove(tools + "/moc.exe");
    QVERIFY(QFile::link(moc, tools + "/moc.exe"));
    // Room for the log and a little more, not for moc's output.
    const qint64 room = QStorageInfo(disk).bytesAvailable() - 96 * 1024;
    QVERIFY(room > 0);
    writeFile(disk + "/filler", QByteArray(int(room), 'x'));

    const Result full = run(RunOptions().onPath(tools).startIn("disk"));
    QCOMPARE(full.status, 1);
    QCOMPARE(full.err, "kelvor : error: big.h: moc.exe filled the disk: moc_big.cpp may be cut short\n");
    QVERIFY(!QFileInfo::exists(disk + "/moc_big.cpp"));
    QCOMPARE(QDir(disk).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden), QStringList());

    QVERIFY(QFile::remove(disk + "/filler"));
    const Result again = run(RunOptions().onPath(tools).startIn("disk"));
    QCOMPARE(again.err, QString());
    QCOMPARE(again.status, 0);
    const QByteArray made = contentOf(disk + "/moc_big.cpp");
    QVERIFY2(made.trimmed().endsWith("QT_END_MOC_NAMESPACE"), qPrintable(QString::number(made.size()) + made.right(100)));
}

// Two generators fill the disk at once. One fails, and its output goes,
// which frees the disk; the other, cut short all the same, ends after that
// with status 0: it fails too, and nothing of either is kept.
void Failures::diskThatFillsUpSideBySide()
{
    UNIX_ONLY("a small file system is mounted with a Unix tool");
    if (onProcessors(2).isEmpty())
        QSKIP("two generators side by side take two processors");
    const QString disk = at("disk");
    if (!mountFileSystem("disk", "tmpfs"))
        QSKIP("no file system can be mounted here: that takes root");
    writeFile(disk + "/a.ui", "<ui/>\n");
    writeFile(disk + "/b.ui", "<ui/>\n");
    QProcess process;
    start(process, RunOptions().set(holdingGenerator("a.ui=fillfail,b.ui=fill")).startIn("disk"));
    QVERIFY2(waitUntilHeld("ui_a.h") > 0 && waitUntilHeld("ui_b.h") > 0, "the generators never filled the disk");
    releaseGenerator("ui_a.h");
    QDeadlineTimer deadline(60000);
    while (QFileInfo::exists(disk + "/ui_a.h") && !deadline.hasExpired())
        QThread::msleep(10);
    QVERIFY2(!QFileInfo::exists(disk + "/ui_a.h"), "the failed output was kept");
    releaseGenerator();
    const Result result = finish(process);
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err, "kelvor : error: a.ui: uic.exe exited with status 2\n"
                         "kelvor : error: b.ui: uic.exe filled the disk: ui_b.h may be cut short\n");
    QVERIFY(!QFileInfo::exists(disk + "/ui_b.h"));
    QCOMPARE(QDir(disk).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden), QStringList());
}

void Failures::outputHeldByAScanner_data()
{
    QTest::addColumn<int>("holdMs"); // how long the scanner holds the output
    QTest::addColumn<bool>("made");
    QTest::newRow("a glance") << 500 << true;
    QTest::newRow("longer than kelvor waits") << 14000 << false;
}

// A program opens a new output, sharing reading alone (as .NET's
// File.OpenRead, an indexer or a virus scanner does), before kelvor puts it
// on the disk: kelvor waits for it, a while; past that, the generation
// fails, saying why, and the next run makes the output again.
void Failures::outputHeldByAScanner()
{
    if (!windowsForms())
        QSKIP("sharing modes are Windows'");
    QFETCH(int, holdMs);
    QFETCH(bool, made);
    writeFile(at("a.ui"));
    const Result result = run(RunOptions().set({ "FAKEGEN_UIC=scanned", "FAKEGEN_SCAN_MS=" + QString::number(holdMs) }));
    if (made) {
        QCOMPARE(result.err, QString());
        QCOMPARE(result.status, 0);
        QCOMPARE(contentOf(at("ui_a.h")), "// made by fake uic\n");
        QCOMPARE(run().log, QString());
        return;
    }
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.startsWith("kelvor : error: a.ui: cannot put ui_a.h on the disk: another program has held it "
                                   "open for 10 s, and lets no one write it: "),
             qPrintable(result.err));
    QThread::msleep(5000); // the scanner lets go
    const Result again = run();
    QCOMPARE(again.status, 0);
    QCOMPARE(again.log, logLine("uic", "a.ui", "ui_a.h"));
}

// A program holds the directory of the outputs open, sharing reading alone,
// while kelvor puts the next output's mark on the disk: kelvor waits for
// it, as for a held output, and makes both.
void Failures::directoryHeldByAScanner()
{
    if (!windowsForms())
        QSKIP("sharing modes are Windows'");
    writeFile(at("a.ui"));
    writeFile(at("b.ui"));
    const Result result = run(RunOptions()
                                  .set({ "FAKEGEN_UIC=a.ui=scanned,b.ui=ok", "FAKEGEN_SCAN_DIR=1", "FAKEGEN_SCAN_MS=1000" })
                                  .through(onProcessors(1)));
    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    QCOMPARE(contentOf(at("ui_a.h")), "// made by fake uic\n");
    QCOMPARE(contentOf(at("ui_b.h")), "// made by fake uic\n");
}

void Failures::noPlaceForWhatGeneratorsPrint_data()
{
    QTest::addColumn<bool>("ownToo"); // kelvor's own directory in the user's cache may not be written either
    QTest::newRow("%TEMP% may not be written") << false;
    QTest::newRow("nor kelvor's own directory") << true;
}

// What a generator prints while another runs before it waits in a file of
// kelvor's own, in %TEMP%. Where that may not be written, such files are
// made in kelvor's own directory; where neither may be, the generation
// fails saying so, and never blames the generator.
void Failures::noPlaceForWhatGeneratorsPrint()
{
    if (!windowsForms())
        QSKIP("%TEMP% is Windows'");
    if (onProcessors(2).isEmpty())
        QSKIP("two generators side by side take two processors");
    QFETCH(bool, ownToo);
    const QString user = qEnvironmentVariable("WINEPREFIX") + "/drive_c/users/" + qEnvironmentVariable("USER", "root");
    const QString temp = user + "/Temp";
    const QString own = user + "/AppData/Local/cache/kelvor";
    QVERIFY(QFileInfo(temp).isDir());
    QDir().mkpath(own);
    const auto locked = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    const auto open = locked | QFileDevice::WriteOwner;
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(temp, open);
        QFile::setPermissions(own, open);
    });
    QVERIFY(QFile::setPermissions(temp, locked));
    if (ownToo)
        QVERIFY(QFile::setPermissions(own, locked));
    for (const char *form : { "a.ui", "b.ui", "c.ui" })
        writeFile(at(form));
    const Result result = run(RunOptions().set({ "FAKEGEN_UIC=print" }).through(onProcessors(2)));
    if (!ownToo) {
        QCOMPARE(result.err, QString());
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.count("uic says hello"), 3);
        return;
    }
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains("kelvor : error: b.ui: cannot make a file for uic.exe's output in %TEMP% ("),
             qPrintable(result.err));
    QVERIFY2(!result.err.contains("could not be started"), qPrintable(result.err));
}

QTEST_GUILESS_MAIN(Failures)
#include "tst_failures.moc"
