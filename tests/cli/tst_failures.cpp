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
    const Result result = run({}, QString(), settings);
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err, "kelvor : error: a.ui: " + error + eol());
    const QString said = hadOutput ? "updating file ui_a.h" : reminder("ui_a.h");
    QCOMPARE(result.out, messages({ "running", "scan started", "found UICable file a.ui", said,
                                    "found RCCable file b.qrc", reminder("qrc_b.cpp"), "scan completed" }));
    QCOMPARE(result.log.count(eol()), 2); // the failed command was run, so it is logged
    QCOMPARE(QFileInfo::exists(at("ui_a.h")), outputLeft);
    QVERIFY(QFileInfo::exists(at("qrc_b.cpp"))); // the walk went on

    const Result again = run({}, QString(), settings);
    QCOMPARE(again.status, 1);
    const QString saidAgain = outputLeft ? "updating file ui_a.h" : reminder("ui_a.h");
    QVERIFY2(again.out.contains(messages({ saidAgain })), "the next run must try again");
}

void Failures::generatorInTheTreeIsNotRun_data()
{
    QTest::addColumn<QString>("entriesBefore"); // PATH entries ahead of the directory without moc.exe
    QTest::newRow("not on PATH") << "";
    QTest::newRow("relative entry .") << ".:";
    QTest::newRow("relative entry tools") << "tools:";
}

void Failures::generatorInTheTreeIsNotRun()
{
    QFETCH(QString, entriesBefore);
    writeFile(at("widget.h"), withMarker);
    QDir().mkpath(at("tools"));
    QVERIFY(QFile::copy(m_bins.path() + "/all/uic.exe", at("moc.exe")));
    QVERIFY(QFile::copy(m_bins.path() + "/all/uic.exe", at("tools/moc.exe")));

    const Result result = run({}, entriesBefore + m_bins.path() + "/nomoc");
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err, "kelvor : error: widget.h: moc.exe not found on PATH" + eol());
    QVERIFY2(result.calls.isEmpty(), "a generator from the scanned tree was run");
    QCOMPARE(result.log.count(eol()), 1);
}

void Failures::interruptedRunLeavesNothingFresh_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("toGroup"); // as Ctrl-C sends it, or to kelvor alone
    QTest::newRow("SIGINT to the process group") << int(SIGINT) << true;
    QTest::newRow("SIGTERM to kelvor alone") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP to kelvor alone") << int(SIGHUP) << false;
}

void Failures::interruptedRunLeavesNothingFresh()
{
    UNIX_ONLY("signals are Unix ones");
    QFETCH(int, signal);
    QFETCH(bool, toGroup);
    writeFile(at("a.ui"));
    writeFile(at("b.ui"));

    // setsid: a process group of kelvor's own, as a terminal gives a command.
    QProcess process;
    start(process, {}, QString(), { "FAKEGEN_UIC=hold" }, { QStandardPaths::findExecutable("setsid") });
    const pid_t generator = pid_t(waitForFile(m_record + ".held").toInt());
    QVERIFY2(generator > 0, "the generator never started");
    const pid_t kelvor = pid_t(process.processId());
    QVERIFY(::kill(toGroup ? -kelvor : kelvor, signal) == 0);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit); // ended by the signal itself

    QVERIFY2(::kill(generator, 0) != 0 && errno == ESRCH, "the generator was left running");
    QVERIFY2(!QFileInfo::exists(at("ui_a.h")), "a half-made output was left behind");
    QVERIFY2(!QFileInfo::exists(at("ui_b.h")), "the walk went on");
    const Result result = finish(process);
    QCOMPARE(result.err, "kelvor : error: a.ui: uic.exe was interrupted by signal " + QString::number(signal) + "\n");
    QCOMPARE(result.log, "uic.exe \"" + at("a.ui") + "\" -o \"" + at("ui_a.h") + "\"\n");

    const Result again = run();
    QCOMPARE(again.status, 0);
    QVERIFY2(again.out.contains(messages({ "found UICable file a.ui", reminder("ui_a.h") })), qPrintable(again.out));
}

QTEST_GUILESS_MAIN(Failures)
#include "tst_failures.moc"
