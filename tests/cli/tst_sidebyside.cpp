// Generators side by side: what a run says, logs and leaves is what a run one
// at a time says, logs and leaves, however long each takes and however the
// run ends.
#include "fixture.h"

#include <QRegularExpression>

class SideBySide : public CliFixture
{
    Q_OBJECT

private slots:
    void toldAsOneAtATime();
    void collectionWaitsForWhatItReads_data();
    void collectionWaitsForWhatItReads();
    void twoRunsMeetInTwoDirectories();
    void killedDuringABatch_data();
    void killedDuringABatch();
    void fewDescriptorsMeanFewerAtOnce();
    void editAfterItsGeneratorEnded_data();
    void editAfterItsGeneratorEnded();
    void linesOutOnceEarlierOnesEnded();
    void printedOutputWaitsOnDisk();
    void oneOutputOneGeneratorAtATime();
    void killedAtAnyMomentLeavesNoProcess_data();
    void killedAtAnyMomentLeavesNoProcess();

private:
    // Inputs of every kind in a few directories, count of each kind a
    // directory; the names they make.
    QStringList makeInputs(int count);
};

// The fake that makes an output, by the output's prefix.
static QString generatorOf(const QString &output)
{
    const QString prefix = output.section('/', -1).section('_', 0, 0);
    return prefix == "ui" ? QStringLiteral("uic") : prefix == "qrc" ? QStringLiteral("rcc") : prefix;
}

QStringList SideBySide::makeInputs(int count)
{
    QStringList outputs;
    for (const QString &dir : { QString(), QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("c/") }) {
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0'));
            writeFile(at(dir + name + ".h"), withMarker);
            writeFile(at(dir + name + ".ui"));
            outputs << dir + "moc_" + name + ".cpp" << dir + "ui_" + name + ".h";
        }
        writeFile(at(dir + "r.qrc"), noResources);
        outputs << dir + "qrc_r.cpp";
    }
    return outputs;
}

// Fakes that take a time left to chance, some printing, some warning, some
// failing: stdout, stderr and the log hold what a run on one processor
// writes, byte for byte, and the same outputs are made.
void SideBySide::toldAsOneAtATime()
{
    const QStringList one = onProcessors(1);
    if (onProcessors(2).isEmpty() || one.isEmpty())
        QSKIP("a run side by side takes two processors at least");
    const QStringList outputs = makeInputs(8);
    const QStringList mixed{ "FAKEGEN_MOC=mixed", "FAKEGEN_UIC=mixed", "FAKEGEN_RCC=mixed" };

    const Result alone = run(RunOptions().set(mixed).through(one));
    QStringList madeAlone;
    for (const QString &output : outputs) {
        if (QFileInfo::exists(at(output)))
            madeAlone << output;
        QFile::remove(at(output));
    }
    const Result beside = run(RunOptions().set(mixed));
    QStringList madeBeside;
    for (const QString &output : outputs) {
        if (QFileInfo::exists(at(output)))
            madeBeside << output;
    }

    QCOMPARE(beside.out, alone.out);
    QCOMPARE(beside.err, alone.err);
    QCOMPARE(beside.log, alone.log);
    QCOMPARE(beside.status, alone.status);
    QCOMPARE(madeBeside, madeAlone);
    // And the fakes did all three things somewhere.
    QVERIFY(alone.out.contains(" says hello about "));
    QVERIFY(alone.err.contains(" is odd"));
    QVERIFY(alone.err.contains("exited with status 2"));
    QCOMPARE(alone.log.count(eol()), outputs.size());
    QCOMPARE(QDir(root()).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden), QStringList());
}

void SideBySide::collectionWaitsForWhatItReads_data()
{
    QTest::addColumn<QString>("collection");
    QTest::addColumn<QString>("form");
    QTest::newRow("the form first") << "b.qrc" << "a.ui";
    QTest::newRow("the collection first") << "a.qrc" << "x.ui";
}

// A collection's generator reads what it lists: a form whose output it
// lists is never made beside it, whichever comes first in the walk; the
// form's output is made first. Interrupted while the form's generator runs,
// the collection's has not started.
void SideBySide::collectionWaitsForWhatItReads()
{
    UNIX_ONLY("signals are Unix ones");
    QFETCH(QString, collection);
    QFETCH(QString, form);
    if (onProcessors(2).isEmpty())
        QSKIP("two generators side by side take two processors");
    const QString output = "ui_" + form.section('.', 0, 0) + ".h";
    writeFile(at(collection), "<RCC><qresource><file>" + output.toUtf8() + "</file></qresource></RCC>\n");
    writeFile(at(form));
    QProcess process;
    start(process, RunOptions().set(holdingGenerator()).through(onProcessors(2)));
    QVERIFY2(waitUntilHeld(output) > 0, "the form's generator never started");
    QVERIFY(::kill(pid_t(process.processId()), SIGTERM) == 0);
    QVERIFY(process.waitForFinished(60000));
    const Result result = finish(process);
    QCOMPARE(result.err, "kelvor : error: " + form + ": uic.exe was interrupted by signal 15\n");
    QCOMPARE(result.calls.size(), 1);
}

// A run at the root meets sub/x first, through a link, and then sub/; a run
// started in sub/ meets them the other way round. However the two cross,
// neither waits for a lock while it holds another with work under way: both
// end, each output is made once, and each run says at most that it waited.
void SideBySide::twoRunsMeetInTwoDirectories()
{
    UNIX_ONLY("a link to a directory is a Unix one here");
    writeFile(at("sub/s.ui"));
    writeFile(at("sub/x/x.ui"));
    QVERIFY(QFile::link(at("sub/x"), at("l")));
    const QStringList holding = holdingGenerator();

    QProcess fromRoot;
    start(fromRoot, RunOptions().set(holding));
    QProcess fromSub;
    start(fromSub, RunOptions().set(holding).startIn("sub"));
    QVERIFY2(waitUntilHeld("ui_x.h") > 0, "no run reached sub/x");
    QVERIFY2(waitUntilHeld("ui_s.h") > 0, "no run reached sub/");
    releaseGenerator();

    const Result root = finish(fromRoot);
    const Result sub = finish(fromSub);
    QCOMPARE(root.status, 0);
    QCOMPARE(sub.status, 0);
    const QRegularExpression waited("^(kelvor : warning: another kelvor run is working in (sub|l|x|this directory); "
                                    "waiting for it to end\\n){0,2}$");
    QVERIFY2(waited.match(root.err).hasMatch(), qPrintable(root.err));
    QVERIFY2(waited.match(sub.err).hasMatch(), qPrintable(sub.err));
    QCOMPARE(root.calls.size(), 2); // the two runs share one record of calls
    QCOMPARE(contentOf(at("sub/ui_s.h")), "// made by fake uic\n");
    QCOMPARE(contentOf(at("sub/x/ui_x.h")), "// made by fake uic\n");
    QCOMPARE(run().log, QString());
}

void SideBySide::killedDuringABatch_data()
{
    QTest::addColumn<int>("calls"); // made when the run is killed
    for (int calls : { 1, 6, 20, 40 })
        QTest::addRow("after %d generators started", calls) << calls;
}

// SIGKILL while several generators write and several outputs wait to be put
// on the disk: every output is whole, or has its sentinel beside it, and the
// next run makes every one whole.
void SideBySide::killedDuringABatch()
{
    QFETCH(int, calls);
    const QStringList outputs = makeInputs(5);
    QProcess process;
    start(process, RunOptions().set({ "FAKEGEN_MOC=chunks", "FAKEGEN_UIC=chunks", "FAKEGEN_RCC=chunks" })
                       .through({ QStandardPaths::findExecutable("setsid") }));
    QDeadlineTimer deadline(60000);
    while (contentOf(m_record).count('\n') < calls) {
        QVERIFY2(!deadline.hasExpired() && process.state() != QProcess::NotRunning, "the run never got there");
        QThread::msleep(1);
    }
    const pid_t kelvor = pid_t(process.processId());
    QVERIFY(::kill(-kelvor, SIGKILL) == 0);
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(processGroupEnded(kelvor), "a generator outlived kelvor");

    int whole = 0;
    for (const QString &output : outputs) {
        const QFileInfo file(at(output));
        const bool marked = QFileInfo::exists(file.path() + "/.kelvor-" + file.fileName());
        const QByteArray made = chunkedOutput(generatorOf(output));
        if (file.exists() && contentOf(at(output)) == made)
            ++whole;
        else
            QVERIFY2(marked || !file.exists(), qPrintable(output + " is cut short and not marked"));
    }
    QVERIFY(whole < outputs.size());

    const Result again = run(RunOptions().set({ "FAKEGEN_MOC=chunks", "FAKEGEN_UIC=chunks", "FAKEGEN_RCC=chunks" }));
    QCOMPARE(again.err, QString());
    QCOMPARE(again.status, 0);
    for (const QString &output : outputs) {
        QCOMPARE(contentOf(at(output)), chunkedOutput(generatorOf(output)));
    }
    QCOMPARE(run().log, QString());
}

// Under a low limit on open files, fewer generators run at once: every
// input is still handled, whatever room the limit leaves.
void SideBySide::fewDescriptorsMeanFewerAtOnce()
{
    UNIX_ONLY("the descriptor limit is set with a Unix tool");
    const QStringList outputs = makeInputs(5);
    const Result tooFew = run(RunOptions().through({ "prlimit", "--nofile=8" }));
    const QRegularExpression needs("kelvor needs (\\d+)");
    const int least = needs.match(tooFew.err).captured(1).toInt();
    QVERIFY2(least > 8, qPrintable(tooFew.err));
    for (int room : { 0, 3, 7, 40 }) {
        for (const QString &output : outputs)
            QFile::remove(at(output));
        const Result result = run(RunOptions().through({ "prlimit", "--nofile=" + QString::number(least + room) }));
        QCOMPARE(result.err, QString());
        QCOMPARE(result.status, 0);
        QCOMPARE(result.calls.size(), outputs.size());
        for (const QString &output : outputs)
            QVERIFY2(QFileInfo::exists(at(output)), qPrintable(output));
        QFile::remove(m_record);
    }
}

void SideBySide::editAfterItsGeneratorEnded_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("edited");  // after its output was made, before it is on the disk
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("program"); // the fake that makes it
    const QByteArray plugin = "class P : public QObject\n{\n    Q_OBJECT\n"
                              "    Q_PLUGIN_METADATA(IID \"x\" FILE \"a.json\")\n};\n";
    QTest::newRow("its input") << Files{ { "a.ui", "<ui/>\n" } } << "a.ui" << "ui_a.h" << "uic";
    QTest::newRow("a file its collection lists")
        << Files{ { "a.qrc", "<RCC><qresource><file>data.txt</file></qresource></RCC>\n" }, { "data.txt", "one\n" } }
        << "data.txt" << "qrc_a.cpp" << "rcc";
    QTest::newRow("its plugin's metadata")
        << Files{ { "a.h", plugin }, { "a.json", "{}\n" } } << "a.json" << "moc_a.cpp" << "moc";
}

// One at a time: a's generator ends, and b's holds while a's output waits
// to be put on the disk (b lies in another directory, which a does not
// read). An edit then is not lost: a's output is made again under its
// sentinel, and a later run has nothing to do.
void SideBySide::editAfterItsGeneratorEnded()
{
    QFETCH(Files, files);
    QFETCH(QString, edited);
    QFETCH(QString, output);
    QFETCH(QString, program);
    const QStringList one = onProcessors(1);
    if (one.isEmpty())
        QSKIP("taskset is not here");
    makeTree(files);
    writeFile(at("sub/b.ui"), "<ui/>\n");
    QProcess process;
    start(process, RunOptions().set(holdingGenerator(program == "uic" ? "ok,hold" : "hold")).through(one));
    QVERIFY2(waitUntilHeld("ui_b.h") > 0, "b's generator never started");
    QVERIFY(QFileInfo::exists(at(output)));
    QFile file(at(edited));
    QVERIFY(file.open(QIODevice::Append));
    file.write("<!-- edited -->\n");
    file.close();
    releaseGenerator();
    const Result result = finish(process);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    int made = 0;
    for (const QStringList &call : result.calls)
        made += call.first() == program && call.last() == native(at(output)) ? 1 : 0;
    QCOMPARE(made, 2);
    QCOMPARE(run().log, QString());
}

// One at a time, a's generator ends and b's holds: what is said of b is on
// standard output before its generator ends, and a run killed then leaves
// it there.
void SideBySide::linesOutOnceEarlierOnesEnded()
{
    UNIX_ONLY("the run is killed with a Unix signal");
    const QStringList one = onProcessors(1);
    if (one.isEmpty())
        QSKIP("taskset is not here");
    writeFile(at("a.ui"), "<ui/>\n");
    writeFile(at("b_SLOW.ui"), "<ui/>\n");
    QProcess process;
    start(process, RunOptions().set(holdingGenerator("ok,hold")).through(QStringList{ "setsid" } + one));
    QVERIFY2(waitUntilHeld("ui_b_SLOW.h") > 0, "b's generator never started");
    const pid_t group = pid_t(process.processId());
    QVERIFY(::kill(-group, SIGKILL) == 0);
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(processGroupEnded(group), "the generator outlived kelvor");
    QCOMPARE(consoleText(process.readAllStandardOutput()),
             messages({ "running", "scan started", "found UICable file a.ui", reminder("ui_a.h"),
                        "found UICable file b_SLOW.ui", reminder("ui_b_SLOW.h") }));
}

// A generator that prints a lot while another before it runs: what it
// printed waits in a file, and is passed on a chunk at a time, so that the
// run's memory stays small.
void SideBySide::printedOutputWaitsOnDisk()
{
    UNIX_ONLY("peak memory is measured with GNU time");
    const QString time = QStringLiteral("/usr/bin/time");
    if (onProcessors(2).isEmpty() || !QFileInfo::exists(time))
        QSKIP("two generators side by side take two processors, and GNU time");
    writeFile(at("a.ui"), "<ui/>\n");
    writeFile(at("b.ui"), "<ui/>\n");
    const QString peak = m_bins.path() + "/peak.txt";
    QProcess process;
    start(process, RunOptions()
                       .set(holdingGenerator("a.ui=hold,b.ui=flood") + QStringList{ "FAKEGEN_FLOOD=160" })
                       .through({ time, "-f", "%M", "-o", peak }));
    QVERIFY2(waitUntilHeld("ui_a.h") > 0, "a's generator never started");
    // b's generator has printed all it prints and ended.
    QDeadlineTimer deadline(60000);
    while (contentOf(at("ui_b.h")) != "// made by fake uic\n" && !deadline.hasExpired())
        QThread::msleep(10);
    releaseGenerator();
    const Result result = finish(process);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.out.size(), 160 * 1024 * 1024 + messages({ "running", "scan started", "found UICable file a.ui",
                                                                 reminder("ui_a.h"), "found UICable file b.ui",
                                                                 reminder("ui_b.h"), "scan completed" }).size());
    QVERIFY(result.out.endsWith(messages({ "scan completed" })));
    const qint64 kibibytes = contentOf(peak).trimmed().toLongLong();
    QVERIFY2(kibibytes > 0 && kibibytes < 64 * 1024, qPrintable(QString::number(kibibytes) + " KiB"));
}

// w.b.h and w.h both give moc_w.cpp: their generators run one after the
// other, in the walk's order, never at once, and w.h's output stands, as
// one at a time; the warning is said as before.
void SideBySide::oneOutputOneGeneratorAtATime()
{
    if (onProcessors(2).isEmpty())
        QSKIP("two generators side by side take two processors");
    writeFile(at("w.b.h"), withMarker);
    writeFile(at("w.h"), withMarker);
    QProcess process;
    start(process, RunOptions().set({ "FAKEGEN_MOC=w.b.h=hold,w.h=named", holdingGenerator().last() })
                       .through(onProcessors(2)));
    QVERIFY2(waitUntilHeld("moc_w.cpp") > 0, "w.b.h's generator never started");
    releaseGenerator();
    const Result result = finish(process);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, "kelvor : warning: " + shown("w.b.h") + " and " + shown("w.h") + " both generate "
                             + shown("moc_w.cpp") + eol());
    QCOMPARE(result.calls.size(), 2);
    QCOMPARE(contentOf(at("moc_w.cpp")), "// made by fake moc from w.h\n");
}

void SideBySide::killedAtAnyMomentLeavesNoProcess_data()
{
    QTest::addColumn<int>("killer"); // the input whose generator kills the run, a while after it starts
    QTest::addColumn<QString>("others"); // what the other generators do
    for (int killer : { 0, 1, 3, 7, 12, 19, 30, 45 }) {
        QTest::addRow("by n%02d.ui's, among slow ones", killer) << killer << "chunks";
        QTest::addRow("by n%02d.ui's, among quick ones", killer) << killer << "ok";
    }
}

// Many generators side by side, and one of them kills the run a moment
// after it starts (TerminateProcess on Windows, SIGKILL here), as a build
// tool's cancel does, whatever the run is doing then (starting another
// generator, waiting for them, putting outputs on the disk): none of them
// outlives it, and a program that reads what the run writes sees its end
// within seconds.
void SideBySide::killedAtAnyMomentLeavesNoProcess()
{
    QFETCH(int, killer);
    QFETCH(QString, others);
    for (int i = 0; i < 50; ++i)
        writeFile(at(QStringLiteral("n%1.ui").arg(i, 2, 10, QLatin1Char('0'))));
    const QString read = m_bins.path() + "/read.txt";
    QFile::remove(read);
    QProcess process;
    start(process, RunOptions()
                       .set({ QStringLiteral("FAKEGEN_UIC=*=%1,n%2.ui=killlater").arg(others).arg(killer, 2, 10, QLatin1Char('0')) })
                       .through({ QStandardPaths::findExecutable("setsid"), QStandardPaths::findExecutable("sh"), "-c",
                                  "\"$0\" \"$@\" | " + QStandardPaths::findExecutable("cat") + " > " + read }));
    const pid_t group = pid_t(process.processId());
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(process.waitForFinished(60000), "the reader never saw the run's end");
    QVERIFY2(processGroupEnded(group), "a generator outlived the run");
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed()) + " ms"));
    // The run got as far as the killer's start.
    QVERIFY(contentOf(m_record).contains(QStringLiteral("n%1.ui").arg(killer, 2, 10, QLatin1Char('0')).toUtf8()));
}

QTEST_GUILESS_MAIN(SideBySide)
#include "tst_sidebyside.moc"
