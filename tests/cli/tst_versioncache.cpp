// The cache of what each generator answered to -v: the user's own and no one
// else's, honest when a generator changes behind the same file, and never
// asking again what failed.
#include "fixture.h"

#include <QRegularExpression>

class VersionCache : public CliFixture
{
    Q_OBJECT

private slots:
    void cacheThatIsNotOwnIsLeftAlone_data();
    void cacheThatIsNotOwnIsLeftAlone();
    void qtSwitchedBehindTheSameFile_data();
    void qtSwitchedBehindTheSameFile();
    void failedQuestionIsRemembered_data();
    void failedQuestionIsRemembered();
    void interruptedWhileAskingAVersion();
    void corruptCacheIsReplacedWhole_data();
    void corruptCacheIsReplacedWhole();
    void runsAtOnceLoseNoEntry();

private:
    // a.ui with an output that Qt 6.4.2's uic made since: a run reads its
    // stamp, and asks uic.exe -v unless the cache knows the answer.
    void makeStampedForm();
    // The user's cache directory: the one the test sets, or under wine the
    // prefix's own, which every test shares.
    QString cacheDir() const
    {
        if (!windowsForms())
            return m_cache->path() + "/kelvor";
        return qEnvironmentVariable("WINEPREFIX") + "/drive_c/users/" + qEnvironmentVariable("USER", "root")
            + "/AppData/Local/cache/kelvor";
    }
    QString cacheFile() const { return cacheDir() + "/generator-versions"; }
    static QStringList question() { return { "uic", "-v" }; }
};

void VersionCache::makeStampedForm()
{
    writeFile(at("a.ui"));
    setModified(at("a.ui"), QDateTime::currentDateTime().addSecs(-100));
    writeFile(at("ui_a.h"), stamped("uic", "6.4.2"));
}

void VersionCache::cacheThatIsNotOwnIsLeftAlone_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the file is a link to another file") << "file link";
    QTest::newRow("the directory is a link") << "directory link";
    QTest::newRow("the directory is another user's") << "directory owner";
    QTest::newRow("the file is another user's") << "file owner";
    // Under wine the DACL says so: Everyone may write.
    QTest::newRow("the directory may be written by others") << "directory mode";
    QTest::newRow("the file may be written by others") << "file mode";
    QTest::newRow("the cache's home is another user's, writable by all") << "home";
    QTest::newRow("control: the user's own, made by kelvor") << "own";
}

// Root run with another user's HOME, or a cache home in a world-writable
// directory: what another user planted there (an entry that would keep Qt 5
// outputs as fresh, a link to a file of root's) is neither believed nor
// written; the generator is asked on every run instead.
void VersionCache::cacheThatIsNotOwnIsLeftAlone()
{
    QFETCH(QString, how);
    if (how.endsWith("owner") || how == "home")
        UNIX_ONLY("owners and the cache's place are set with Unix calls");
    if (geteuid() != 0)
        QSKIP("another user's files are made by root");
    const QString dir = cacheDir();
    QDir(dir).removeRecursively(); // under wine, the one every test shares
    const auto leaveNoneBehind = qScopeGuard([&] {
        QFile::remove(dir);
        QDir(dir).removeRecursively();
    });
    makeStampedForm();
    const QString fakes = fakesIn("own-" + how.section(' ', 0, 0) + '-' + how.section(' ', 1, 1));
    QCOMPARE(run(RunOptions().onPath(fakes)).calls, QList<QStringList>{ question() });
    const QByteArray line = contentOf(cacheFile());
    QVERIFY2(QRegularExpression("^[0-9a-f]{40}\t6\\.4\\.2\n$").match(QString::fromLatin1(line)).hasMatch(), line);
    // Made for the user alone.
    QCOMPARE(QFileInfo(dir).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), 0);
    if (how == "own") {
        QFile::remove(m_record);
        QCOMPARE(run(RunOptions().onPath(fakes)).calls, QList<QStringList>()); // believed
        return;
    }
    // What another user plants: the entry for this very uic.exe, saying it
    // belongs to Qt 5, so that the Qt 6 output would be made again.
    const QByteArray planted = QByteArray(line).replace("6.4.2", "5.15.8") + QByteArray(400 * 41, '#');
    QTemporaryDir elsewhere;
    const QByteArray nobody = "65534";
    QStringList settings;
    QString target = cacheFile();
    if (how == "file link") {
        target = elsewhere.path() + "/roots-own";
        writeFile(target, planted);
        QVERIFY(QFile::remove(cacheFile()));
        QVERIFY(QFile::link(target, cacheFile()));
    } else if (how == "directory link") {
        target = elsewhere.path() + "/generator-versions";
        writeFile(target, planted);
        QVERIFY(QDir(dir).removeRecursively());
        QVERIFY(QFile::link(elsewhere.path(), dir));
    } else if (how == "home") {
        QVERIFY(chmod(QFile::encodeName(elsewhere.path()).constData(), 0777) == 0);
        QVERIFY(chown(QFile::encodeName(elsewhere.path()).constData(), 65534, 65534) == 0);
        target = elsewhere.path() + "/kelvor/generator-versions";
        writeFile(target, planted);
        QProcess::execute("chown", { "-R", nobody, elsewhere.path() + "/kelvor" });
        settings << "XDG_CACHE_HOME=" + elsewhere.path();
    } else {
        writeFile(cacheFile(), planted);
        if (how == "directory owner")
            QProcess::execute("chown", { "-R", nobody, dir });
        else if (how == "file owner")
            QProcess::execute("chown", { nobody, cacheFile() });
        else if (how == "directory mode")
            QVERIFY(chmod(QFile::encodeName(dir).constData(), 0777) == 0);
        else
            QVERIFY(chmod(QFile::encodeName(cacheFile()).constData(), 0666) == 0);
    }

    for (int round = 0; round < 2; ++round) {
        QFile::remove(m_record);
        const Result result = run(RunOptions().onPath(fakes).set(settings));
        QCOMPARE(result.status, 0);
        QCOMPARE(result.err, QString());
        QCOMPARE(result.calls, QList<QStringList>{ question() }); // asked, never believed from there
        QVERIFY2(!result.out.contains("updating file"), qPrintable(result.out));
        QCOMPARE(contentOf(target), planted);
    }
    QVERIFY(QFileInfo(target).isFile());
}

void VersionCache::qtSwitchedBehindTheSameFile_data()
{
    QTest::addColumn<QString>("how"); // the generator on PATH, and what it reads to pick its Qt
    QTest::newRow("a script that runs kits/current, the link switched") << "link";
    QTest::newRow("a script that reads its kit from a file") << "kit file";
    QTest::newRow("a script that reads its kit from the environment") << "environment";
    QTest::newRow("qtchooser, its configuration edited") << "qtchooser";
}

// A generator whose file stays the same while the Qt it answers for changes
// (a script that picks a kit, or qtchooser) is asked on every run that needs
// its version: no answer of it is kept, so a run that finds nothing else to
// do still notices the switch.
void VersionCache::qtSwitchedBehindTheSameFile()
{
    UNIX_ONLY("the generators are shell scripts and links");
    QFETCH(QString, how);
    makeStampedForm();
    const QString kits = m_bins.path() + "/kits-" + how.section(' ', 0, 0);
    const QString onPath = kits + "/bin";
    QDir().mkpath(onPath);
    for (const char *kit : { "6.4.2", "6.5.0" })
        QVERIFY(QFile::link(fakesIn(QStringLiteral("kit-") + kit), kits + "/" + kit));
    const QString uic = onPath + "/uic.exe";
    const QString chosen = kits + "/chosen";
    QStringList settings;
    const auto choose = [&](const QString &version) {
        if (how == "link") {
            QFile::remove(kits + "/current");
            QVERIFY(QFile::link(version, kits + "/current"));
            settings = QStringList{ "FAKEGEN_VERSION=" + version };
        } else if (how == "kit file" || how == "qtchooser") {
            writeFile(chosen, version.toUtf8() + "\n");
            settings = QStringList{ "FAKEGEN_VERSION=@" + chosen };
        } else {
            settings = QStringList{ "KIT=" + version, "FAKEGEN_VERSION=" + version };
        }
    };
    if (how == "link")
        writeFile(uic, "#!/bin/sh\nexec \"" + QFile::encodeName(kits) + "/current/uic.exe\" \"$@\"\n");
    else if (how == "kit file")
        writeFile(uic, "#!/bin/sh\nread -r kit < \"" + QFile::encodeName(chosen) + "\"\nexec \"" + QFile::encodeName(kits)
                           + "/$kit/uic.exe\" \"$@\"\n");
    else if (how == "environment")
        writeFile(uic, "#!/bin/sh\nexec \"" + QFile::encodeName(kits) + "/$KIT/uic.exe\" \"$@\"\n");
    else
        QVERIFY(QFile::copy(fakesIn("kit-6.4.2") + "/uic.exe", kits + "/qtchooser"));
    if (how == "qtchooser")
        QVERIFY(QFile::link(kits + "/qtchooser", uic));
    else
        QVERIFY(chmod(QFile::encodeName(uic).constData(), 0755) == 0);

    choose("6.4.2");
    for (int run = 0; run < 2; ++run) {
        QFile::remove(m_record);
        const Result same = this->run(RunOptions().onPath(onPath).set(settings));
        QCOMPARE(same.status, 0);
        QCOMPARE(same.calls, QList<QStringList>{ question() }); // asked each run
        QCOMPARE(same.log, QString());
    }
    choose("6.5.0");
    QFile::remove(m_record);
    const Result switched = run(RunOptions().onPath(onPath).set(settings));
    QCOMPARE(switched.status, 0);
    QCOMPARE(switched.calls, QList<QStringList>({ question(), call("uic", "a.ui", "ui_a.h") }));
    QVERIFY2(switched.out.contains("updating file ui_a.h"), qPrintable(switched.out));
    QCOMPARE(contentOf(cacheFile()), QByteArray()); // nothing kept of it
}

void VersionCache::failedQuestionIsRemembered_data()
{
    QTest::addColumn<QString>("answer"); // FAKEGEN_V
    QTest::newRow("-v hangs, and its child with it") << "hang";
    QTest::newRow("-v crashes") << "crash";
    QTest::newRow("-v exits with a failure") << "fail";
    QTest::newRow("-v says no version") << "other";
    QTest::newRow("-v says more than 64 KiB before its version") << "long";
}

// A question that gave no version costs one run, never the next: the output
// is judged by its times, and the generator is not asked again until it is
// another program.
void VersionCache::failedQuestionIsRemembered()
{
    QFETCH(QString, answer);
    makeStampedForm();
    const QString fakes = fakesIn("answer-" + answer);
    QElapsedTimer timer;
    timer.start();
    const Result first = run(RunOptions().onPath(fakes).set({ "FAKEGEN_V=" + answer }));
    const qint64 took = timer.elapsed();
    QCOMPARE(first.status, 0);
    QCOMPARE(first.err, QString());
    QCOMPARE(first.calls, QList<QStringList>{ question() });
    QVERIFY2(!first.out.contains("updating file"), qPrintable(first.out));
    QVERIFY2(took < 10000, qPrintable(QStringLiteral("the run took %1 ms").arg(took)));
    if (answer == "hang" && !windowsForms()) {
        const QList<QByteArray> pids = contentOf(m_record + ".asked").split(' ');
        QCOMPARE(pids.size(), 2);
        for (const QByteArray &pid : pids)
            QVERIFY2(processEnded(pid.toLongLong(), 5000), "the question, or its child, was left running");
    }

    QFile::remove(m_record);
    const Result again = run(RunOptions().onPath(fakes).set({ "FAKEGEN_V=" + answer }));
    QCOMPARE(again.status, 0);
    QCOMPARE(again.calls, QList<QStringList>());
}

// A signal while a question runs ends kelvor at once, not after the grace a
// generator gets, even when the question ignores it; the question and all it
// started are killed, and nothing is remembered of it.
void VersionCache::interruptedWhileAskingAVersion()
{
    UNIX_ONLY("signals are Unix ones");
    makeStampedForm();
    const QString fakes = fakesIn("interrupted");
    QProcess process;
    start(process, RunOptions().onPath(fakes).set({ "FAKEGEN_V=hang" }));
    const QList<QByteArray> pids = waitForFile(m_record + ".asked").split(' ');
    QCOMPARE(pids.size(), 2);
    const qint64 took = signalAndTime(process, SIGTERM);
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    for (const QByteArray &pid : pids)
        QVERIFY2(processEnded(pid.toLongLong(), 5000), "the question, or its child, was left running");

    QFile::remove(m_record);
    QCOMPARE(run(RunOptions().onPath(fakes)).calls, QList<QStringList>{ question() });
}

void VersionCache::corruptCacheIsReplacedWhole_data()
{
    QTest::addColumn<QByteArray>("cache");
    QByteArray garbage;
    for (int i = 0; i < 1024; ++i)
        garbage += char((i * 7919) % 251);
    QByteArray large;
    for (int i = 0; i < 500; ++i)
        large += QByteArray::number(i).rightJustified(40, '0') + "\t6.4.2\n";
    QTest::newRow("bytes that are no cache") << garbage;
    QByteArray seventyOne;
    for (int i = 0; i < 71; ++i)
        seventyOne += QByteArray::number(i).rightJustified(40, 'a') + "\t5.15.8\n";
    QTest::newRow("more than a cache may hold") << large;
    QTest::newRow("more entries than a cache keeps, each as kelvor writes it") << seventyOne;
    QTest::newRow("one line that is none of ours among good ones")
        << QByteArray(40, 'a') + "\t6.4.2\nnot a line of ours\n" + QByteArray(40, 'b') + "\t5.15.8\n";
}

// A cache that is not as kelvor writes it is replaced whole, never added to.
void VersionCache::corruptCacheIsReplacedWhole()
{
    QFETCH(QByteArray, cache);
    QDir(cacheDir()).removeRecursively(); // under wine, the one every test shares
    makeStampedForm();
    writeFile(cacheFile(), cache);
    const Result result = run(RunOptions().onPath(fakesIn("corrupt")));
    QCOMPARE(result.status, 0);
    QCOMPARE(result.calls, QList<QStringList>{ question() });
    const QByteArray now = contentOf(cacheFile());
    QVERIFY2(QRegularExpression("^[0-9a-f]{40}\t6\\.4\\.2\n$").match(QString::fromLatin1(now)).hasMatch(), now);
}

// Runs that learn versions at once each add to the cache what they learnt:
// none writes over what another added meanwhile.
void VersionCache::runsAtOnceLoseNoEntry()
{
    QDir(cacheDir()).removeRecursively(); // under wine, the one every test shares
    const int runs = windowsForms() ? 8 : 24; // each wine start costs a second
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < runs; ++i) {
        const QString dir = QStringLiteral("tree%1").arg(i);
        writeFile(at(dir + "/a.ui"));
        setModified(at(dir + "/a.ui"), QDateTime::currentDateTime().addSecs(-100));
        writeFile(at(dir + "/ui_a.h"), stamped("uic", "6.4.2"));
        processes.push_back(std::make_unique<QProcess>());
        // Each its own uic.exe, answering for a Qt of its own.
        start(*processes.back(), RunOptions()
                                     .onPath(fakesIn(QStringLiteral("at-once-%1").arg(i)))
                                     .set({ QStringLiteral("FAKEGEN_VERSION=6.4.%1").arg(100 + i) })
                                     .startIn(dir));
    }
    for (auto &process : processes)
        QCOMPARE(finish(*process).status, 0);
    const QByteArray cache = contentOf(cacheFile());
    for (int i = 0; i < runs; ++i)
        QVERIFY2(cache.contains(QByteArray("\t6.4.") + QByteArray::number(100 + i) + '\n'), cache.constData());
    QCOMPARE(cache.count('\n'), runs);
}

QTEST_GUILESS_MAIN(VersionCache)
#include "tst_versioncache.moc"
