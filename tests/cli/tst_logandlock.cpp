// The command log: what it holds, when it cannot be written, and how it keeps two runs apart.
#include "fixture.h"

class LogAndLock : public CliFixture
{
    Q_OBJECT

private slots:
    void logHoldsOnlyThisRun();
    void logThatCannotBeWritten();
    void logKeepsWhatRanWhenKilled();
    void secondRunWaitsForTheFirst();
    void logThatIsNotARegularFile_data();
    void logThatIsNotARegularFile();
};

void LogAndLock::logHoldsOnlyThisRun()
{
    writeFile(at(QStringLiteral("form.ui")));
    writeFile(at(QStringLiteral("icons.qrc")), noResources);
    const QString formCommand = QLatin1String("uic.exe \"") + native(at(QStringLiteral("form.ui")))
        + QLatin1String("\" -o \"") + native(at(QStringLiteral("ui_form.h"))) + QLatin1Char('"') + eol();
    QCOMPARE(run().log.count(eol()), 2);

    QCOMPARE(run().log, QString());

    setModified(at(QStringLiteral("ui_form.h")), QDateTime::currentDateTime().addSecs(-100));
    QCOMPARE(run().log, formCommand);
}

void LogAndLock::logThatCannotBeWritten()
{
    QVERIFY(QDir(root()).mkdir("kelvor-log.txt"));
    writeFile(at("a.ui"));

    const Result result = run();
    QCOMPARE(result.status, 0);
    QVERIFY2(result.err.startsWith("kelvor : warning: cannot write kelvor-log.txt"), qPrintable(result.err));
    QCOMPARE(result.err.count(eol()), 1);
    QCOMPARE(result.out, messages({ "running", "scan started", "found UICable file a.ui", reminder("ui_a.h"),
                                    "scan completed" }));
    QCOMPARE(result.calls.size(), 1);
}

void LogAndLock::logKeepsWhatRanWhenKilled()
{
    UNIX_ONLY("the fake generator kills its parent with a Unix signal");
    writeFile(at("a.qrc"));
    writeFile(at("b.ui"));

    const Result result = run({}, QString(), { "FAKEGEN_UIC=killparent" });
    QCOMPARE(result.status, -1);
    QCOMPARE(result.calls.size(), 2);
    QCOMPARE(result.log, "rcc.exe -name resources \"" + native(at("a.qrc")) + "\" -o \"" + native(at("qrc_a.cpp"))
                             + '"' + eol());
}

void LogAndLock::secondRunWaitsForTheFirst()
{
    writeFile(at("a.ui"));
    const QString release = m_bins.path() + "/release";
    QFile::remove(release);
    QProcess first;
    start(first, {}, QString(), { "FAKEGEN_UIC=hold", "FAKEGEN_RELEASE=" + native(release) });
    QVERIFY2(!waitForFile(m_record + ".held").isEmpty(), "the first run's generator never started");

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
    writeFile(release);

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

void LogAndLock::logThatIsNotARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a file outside the tree") << "link";
    QTest::newRow("a dangling link") << "dangling";
    QTest::newRow("a FIFO") << "fifo";
}

void LogAndLock::logThatIsNotARegularFile()
{
    QFETCH(QString, kind);
    UNIX_ONLY("links and FIFOs are made with Unix calls");
    QTemporaryDir outside;
    const QString target = outside.path() + "/precious.txt";
    if (kind == "link")
        writeFile(target, "precious");
    if (kind == "fifo")
        QVERIFY(mkfifo(QFile::encodeName(at("kelvor-log.txt")).constData(), 0644) == 0);
    else
        QVERIFY(QFile::link(target, at("kelvor-log.txt")));
    writeFile(at("a.ui"));

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, "kelvor : warning: cannot write kelvor-log.txt: it is not a regular file; commands are not "
                         "logged\n");
    QCOMPARE(result.calls.size(), 1);
    QCOMPARE(contentOf(target), kind == "link" ? QByteArray("precious") : QByteArray());
    QCOMPARE(QFileInfo::exists(target), kind == "link");
}

QTEST_GUILESS_MAIN(LogAndLock)
#include "tst_logandlock.moc"
