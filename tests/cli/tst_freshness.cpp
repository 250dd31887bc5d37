// When an output is up to date, and when it is made again.
#include "fixture.h"

class Freshness : public CliFixture
{
    Q_OBJECT

private slots:
    void outOfDate_data();
    void outOfDate();
    void listedResources_data();
    void listedResources();
    void pluginMetadata_data();
    void pluginMetadata();
    void pluginMetadataFoundAtTheRoot();
    void pluginMetadataOfAHeaderOfAnySize();
    void outputsOfAnotherQt_data();
    void outputsOfAnotherQt();
    void mixedTreeRemakesOnlyForeignOutputs();
    void versionIsAskedOnceAndCached_data();
    void versionIsAskedOnceAndCached();
    void aRunThatGeneratesAsksNoVersion();
    void wrapperThatChangesItsQtIsCaughtByWhatItMakes();
    void resourcesAsRccSeesThem_data();
    void resourcesAsRccSeesThem();
    void editedWhileItsGeneratorRuns_data();
    void editedWhileItsGeneratorRuns();
    void writeRightAfterTheRun_data();
    void writeRightAfterTheRun();
    void sameSizeEditInTheInputsSecond();
    void noOpRunTouchesNothing();
    void collectionWaitsForOutputsMadeLater_data();
    void collectionWaitsForOutputsMadeLater();
};

void Freshness::outOfDate_data()
{
    QTest::addColumn<qint64>("outputAge"); // nanoseconds older than the input; 0 same time; no output when absent
    QTest::addColumn<bool>("hasOutput");
    QTest::addColumn<QStringList>("said");

    const qint64 second = 1000000000;
    QTest::newRow("missing") << qint64(0) << false << QStringList{ reminder("ui_form.h") };
    QTest::newRow("older") << 100 * second << true << QStringList{ "updating file ui_form.h" };
    QTest::newRow("a second older") << second << true << QStringList{ "updating file ui_form.h" };
    QTest::newRow("0.6 ms older") << qint64(600000) << true << QStringList{ "updating file ui_form.h" };
    QTest::newRow("same time") << qint64(0) << true << QStringList{};
    QTest::newRow("0.6 ms newer") << qint64(-600000) << true << QStringList{};
    QTest::newRow("newer") << -100 * second << true << QStringList{};
}

void Freshness::outOfDate()
{
    QFETCH(qint64, outputAge);
    QFETCH(bool, hasOutput);
    QFETCH(QStringList, said);
    // 0.6 ms either side of it stays within one millisecond.
    const qint64 inputTime = (QDateTime::currentSecsSinceEpoch() - 1000) * 1000000000 + 123900000;
    writeFile(at("form.ui"));
    setModifiedPrecisely(at("form.ui"), inputTime);
    if (hasOutput) {
        writeFile(at("ui_form.h"), "old");
        setModifiedPrecisely(at("ui_form.h"), inputTime - outputAge);
    }

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, messages(QStringList{ "running", "scan started", "found UICable file form.ui" } + said
                                  + QStringList{ "scan completed" }));
    const bool ran = !said.isEmpty();
    QCOMPARE(result.calls.size(), ran ? 1 : 0);
    QCOMPARE(result.log.count(eol()), ran ? 1 : 0);
    QCOMPARE(contentOf(at("ui_form.h")) == "old", hasOutput && !ran);
}

void Freshness::listedResources_data()
{
    QTest::addColumn<QString>("change"); // "newer PATH", "gone PATH", "added PATH" or nothing
    QTest::addColumn<bool>("made");      // whether qrc_app.cpp is made again
    QTest::addColumn<bool>("wellFormed");

    QTest::newRow("nothing changed") << "" << false << true;
    QTest::newRow("a listed file is newer") << "newer text/hello.txt" << true << true;
    QTest::newRow("a listed file is gone") << "gone text/hello.txt" << true << true;
    QTest::newRow("an alias names a resource, not a file") << "newer hello.txt" << false << true;
    QTest::newRow("a file listed in a comment only") << "newer text/notes.txt" << false << true;
    QTest::newRow("a file in a listed directory is newer") << "newer icons/a.png" << true << true;
    QTest::newRow("a file deeper in a listed directory") << "newer icons/deeper/b.png" << true << true;
    QTest::newRow("an old file added to a listed directory") << "added icons/c.png" << true << true;
    QTest::newRow("a hidden file in a listed directory") << "newer icons/.hidden" << false << true;
    QTest::newRow("a file outside the tree, in a second block") << "newer OUTSIDE/far.txt" << true << true;
    QTest::newRow("a collection that is not well-formed") << "" << true << false;
}

void Freshness::listedResources()
{
    QFETCH(QString, change);
    QFETCH(bool, made);
    QFETCH(bool, wellFormed);
    QTemporaryDir outside;
    const QByteArray collection = wellFormed
        ? "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n"
          " <qresource prefix=\"/p\" lang=\"en\">\n"
          "  <file alias=\"hello.txt\">text/hello.txt</file>\n"
          "  <!-- <file>text/notes.txt</file> -->\n"
          "  <file>icons</file>\n"
          " </qresource>\n"
          " <qresource>\n  <file>" + QFile::encodeName(outside.path()) + "/far.txt</file>\n </qresource>\n</RCC>\n"
        : QByteArray("<RCC><qresource><file>text/hello.txt</file></qresource>");
    const qint64 now = QDateTime::currentSecsSinceEpoch() * 1000000000;
    const qint64 old = now - qint64(1000) * 1000000000;
    const QStringList files{ "hello.txt", "text/hello.txt", "text/notes.txt", "icons/a.png", "icons/.hidden",
                             "icons/deeper/b.png", outside.path() + "/far.txt" };
    for (const QString &file : files) {
        const QString path = file.startsWith('/') ? file : at(file);
        writeFile(path, "content");
        setModifiedPrecisely(path, old);
    }
    for (const char *dir : { "text", "icons", "icons/deeper" })
        setModifiedPrecisely(at(dir), old);
    writeFile(at("app.qrc"), collection);
    setModifiedPrecisely(at("app.qrc"), old);
    writeFile(at("qrc_app.cpp"), "old");
    setModifiedPrecisely(at("qrc_app.cpp"), old + qint64(500) * 1000000000);

    const QString path = change.section(' ', 1).replace("OUTSIDE", outside.path());
    const QString target = path.startsWith('/') ? path : at(path);
    if (change.startsWith("newer "))
        setModifiedPrecisely(target, now);
    else if (change.startsWith("gone "))
        QVERIFY(QFile::remove(target));
    else if (change.startsWith("added ")) {
        writeFile(target, "old content");
        setModifiedPrecisely(target, old);
    }

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.out, messages(QStringList{ "running", "scan started", "found RCCable file app.qrc" }
                                  + (made ? QStringList{ "updating file qrc_app.cpp" } : QStringList())
                                  + QStringList{ "scan completed" }));
    QCOMPARE(result.calls.size(), made ? 1 : 0);
}

void Freshness::pluginMetadata_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("metadataAge"); // seconds older than moc's output; no file when -1
    QTest::addColumn<bool>("made");

    const QByteArray plugin = "#include <QObject>\nclass P : public QObject\n{\n    Q_OBJECT\n"
                              "    Q_PLUGIN_METADATA(IID \"org.kelvor.Test\" FILE \"meta.json\")\n};\n";
    QTest::newRow("metadata newer than the output") << plugin << -100 << true;
    QTest::newRow("metadata older") << plugin << 100 << false;
    // moc warns and leaves it out: it does not make the output out of date
    // on every run.
    QTest::newRow("metadata missing") << plugin << -1 << false;
    QTest::newRow("no FILE named") << QByteArray(withMarker).replace("};", "    Q_PLUGIN_METADATA(IID \"x\")\n};")
                                   << -100 << false;
    QTest::newRow("a second class's metadata newer, the first's older")
        << plugin + "class Q : public QObject\n{\n    Q_OBJECT\n    Q_PLUGIN_METADATA(IID \"q\" FILE \"second.json\")\n};\n"
        << 100 << true;
    QTest::newRow("an IID that holds a parenthesis")
        << QByteArray(plugin).replace("org.kelvor.Test", "org.kelvor.Test(1)") << -100 << true;
    QTest::newRow("metadata before a Q_OBJECT past the first 256 KiB")
        << "#include <QObject>\nQ_PLUGIN_METADATA(IID \"x\" FILE \"meta.json\")\n" + QByteArray(300 * 1024, ' ')
               + "class P : public QObject\n{\n    Q_OBJECT\n};\n"
        << -100 << true;
    QTest::newRow("an IID that holds the word FILE")
        << QByteArray(plugin).replace("org.kelvor.Test", "org.kelvor.FILE") << 100 << false;
    QTest::newRow("commented out, naming a missing file")
        << QByteArray(withMarker).replace("};", "    // Q_PLUGIN_METADATA(IID \"x\" FILE \"meta.json\")\n"
                                                "    /* Q_PLUGIN_METADATA(IID \"y\" FILE \"meta.json\") */\n};")
        << -1 << false;
    QTest::newRow("a missing file in an #if 0 branch, the live one older")
        << QByteArray(withMarker).replace("};", "#if 0\n    Q_PLUGIN_METADATA(IID \"x\" FILE \"gone.json\")\n#endif\n"
                                                "    Q_PLUGIN_METADATA(IID \"y\" FILE \"meta.json\")\n};")
        << 100 << false;
    QTest::newRow("the live one newer, after a branch left out")
        << QByteArray(withMarker).replace("};", "#ifdef NOT_DEFINED\n    Q_PLUGIN_METADATA(IID \"x\" FILE \"second.json\")\n"
                                                "#else\n    Q_PLUGIN_METADATA(IID \"y\" FILE \"meta.json\")\n#endif\n};")
        << -100 << true;
    QTest::newRow("a newer file in a branch moc leaves out counts too")
        << QByteArray(withMarker).replace("};", "#ifdef NOT_DEFINED\n    Q_PLUGIN_METADATA(IID \"x\" FILE \"second.json\")\n"
                                                "#else\n    Q_PLUGIN_METADATA(IID \"y\" FILE \"meta.json\")\n#endif\n};")
        << 100 << true;
    QTest::newRow("named through a wrapper macro")
        << "#define DECLARE_PLUGIN(json) Q_PLUGIN_METADATA(IID \"x\" FILE json)\n"
               + QByteArray(withMarker).replace("};", "    DECLARE_PLUGIN(\"meta.json\")\n};")
        << -100 << true;
    QTest::newRow("named by a macro FILE takes")
        << "#define F \"meta.json\"\n" + QByteArray(withMarker).replace("};", "    Q_PLUGIN_METADATA(IID \"x\" FILE F)\n};")
        << -100 << true;
    QTest::newRow("named in a string only") << QByteArray(withMarker).replace("};", "    const char *s = "
                                                                                  "\"Q_PLUGIN_METADATA(IID \\\"x\\\" FILE \\\"meta.json\\\")\";\n};")
                                            << -1 << false;
}

void Freshness::pluginMetadata()
{
    QFETCH(QByteArray, header);
    QFETCH(int, metadataAge);
    QFETCH(bool, made);
    const QDateTime outputTime = QDateTime::currentDateTime().addSecs(-500);
    writeFile(at("plugin.h"), header);
    setModified(at("plugin.h"), outputTime.addSecs(-500));
    writeFile(at("moc_plugin.cpp"), "old");
    setModified(at("moc_plugin.cpp"), outputTime);
    writeFile(at("second.json"), "{}"); // newer than the output: it counts where a header names it
    setModified(at("second.json"), outputTime.addSecs(100));
    if (metadataAge >= 0 || metadataAge < -1) {
        writeFile(at("meta.json"), "{}");
        setModified(at("meta.json"), outputTime.addSecs(-metadataAge));
    }

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), QStringList({ "found MOCable file plugin.h" }));
    QCOMPARE(result.out.contains("updating file moc_plugin.cpp"), made);
    QCOMPARE(result.calls.size(), made ? 1 : 0);
}

// moc looks for the metadata beside the header, then in the working
// directory: the root. The one there counts as moc's.
void Freshness::pluginMetadataFoundAtTheRoot()
{
    writeFile(at("sub/plugin.h"), QByteArray(withMarker).replace("};", "    Q_PLUGIN_METADATA(IID \"x\" FILE \"meta.json\")\n};"));
    writeFile(at("meta.json"), "{}");
    QCOMPARE(run().status, 0);
    QCOMPARE(run().log, QString());
    setModified(at("meta.json"), QDateTime::currentDateTime().addSecs(100));
    QCOMPARE(run().log, logLine("moc", "sub/plugin.h", "sub/moc_plugin.cpp"));
}

// A header of 4 MB whose literals are joined 200,000 at a time, and one
// that names more metadata files than are asked for each run: a no-op run
// costs about what reading them costs, in stats and in memory, and a run
// makes the second header's output on every run, the first's never.
void Freshness::pluginMetadataOfAHeaderOfAnySize()
{
    UNIX_ONLY("stats are counted with strace, peak memory with GNU time");
    const QString time = QStringLiteral("/usr/bin/time");
    const QString strace = QStandardPaths::findExecutable("strace");
    if (!QFileInfo::exists(time) || strace.isEmpty())
        QSKIP("strace and GNU time are not here");
    QByteArray joined = "    Q_PLUGIN_METADATA(IID \"x\" FILE";
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 10000; ++j)
            joined += " \"a" + QByteArray::number(i * 10000 + j) + ".json\"";
        joined += "\n";
    }
    writeFile(at("big.h"), QByteArray(withMarker).replace("};", joined + ")\n};"));
    QByteArray distinct;
    for (int i = 0; i < 5000; ++i)
        distinct += "    \"n" + QByteArray::number(i) + ".json\",\n";
    writeFile(at("many.h"), QByteArray(withMarker).replace("};", distinct + "};"));
    writeFile(at("n1.json"), "{}");
    QCOMPARE(run().status, 0);

    const QString peak = m_bins.path() + "/peak.txt";
    const QString trace = m_bins.path() + "/trace";
    const Result result = run(RunOptions().through(
        { time, "-f", "%M", "-o", peak, strace, "-f", "-qq", "-c", "-o", trace, "-e", "trace=%stat,%fstat" }));
    QCOMPARE(result.status, 0);
    QCOMPARE(result.log, logLine("moc", "many.h", "moc_many.cpp"));
    const qint64 kibibytes = contentOf(peak).trimmed().toLongLong();
    QVERIFY2(kibibytes > 0 && kibibytes < 64 * 1024, qPrintable(QString::number(kibibytes) + " KiB"));
    // strace -c: the last line sums every call traced.
    const QList<QByteArray> lines = contentOf(trace).trimmed().split('\n');
    const QList<QByteArray> total = lines.last().simplified().split(' ');
    QVERIFY2(total.size() >= 4 && total.at(3).toInt() < 1000, lines.last().constData());
}

void Freshness::outputsOfAnotherQt_data()
{
    QTest::addColumn<QString>("kind");       // moc, uic or rcc: w.h, w.ui or w.qrc, and its output
    QTest::addColumn<QByteArray>("output");  // newer than its input
    QTest::addColumn<QString>("fakes");      // the directory of fakes on PATH; none: the generator is not there
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<bool>("made");

    const QByteArray longName = "** Form generated from reading UI file '" + QByteArray(255, 'n') + ".ui'\n**\n";
    QTest::newRow("uic, the same Qt") << "uic" << stamped("uic", "6.4.2") << "v642" << QStringList() << false;
    QTest::newRow("uic, another Qt") << "uic" << stamped("uic", "5.15.8") << "v642" << QStringList() << true;
    QTest::newRow("rcc, another Qt") << "rcc" << stamped("rcc", "6.5.0") << "v642" << QStringList() << true;
    QTest::newRow("moc, the same Qt, its own revision") << "moc" << stamped("moc", "6.4.2") << "v642" << QStringList()
                                                        << false;
    QTest::newRow("moc, another Qt") << "moc" << QByteArray(stamped("moc", "5.15.8")).replace("version 68", "version 67")
                                     << "v642" << QStringList() << true;
    QTest::newRow("moc of Qt 4, its stamp on two lines")
        << "moc"
        << QByteArray("/****\n** Meta object code from reading C++ file 'w.h'\n**\n** Created: Mon Jan 2 10:00:00 "
                      "2012\n**      by: The Qt Meta Object Compiler version 63 (Qt 4.8.7)\n**\n****/\nint body;\n")
        << "v642" << QStringList() << true;
    QTest::newRow("the stamp below a 255-byte name") << "uic"
                                                     << "/****\n" + longName + stamped("uic", "5.15.8").mid(6)
                                                     << "v642" << QStringList() << true;
    QTest::newRow("made on Windows, the same Qt") << "uic" << stamped("uic", "6.4.2", "\r\n") << "v642"
                                                  << QStringList() << false;
    QTest::newRow("no stamp, as by hand") << "uic" << QByteArray("// written by hand\n") << "v642" << QStringList()
                                          << false;
    QTest::newRow("no generator on PATH") << "uic" << stamped("uic", "5.15.8") << "" << QStringList() << false;
    QTest::newRow("-v fails") << "uic" << stamped("uic", "5.15.8") << "vfail" << QStringList{ "FAKEGEN_V=fail" }
                              << false;
    QTest::newRow("-v says nothing") << "uic" << stamped("uic", "5.15.8") << "vsilent"
                                     << QStringList{ "FAKEGEN_V=silent" } << false;
    QTest::newRow("-v says something else") << "uic" << stamped("uic", "5.15.8") << "vother"
                                            << QStringList{ "FAKEGEN_V=other" } << false;
    QTest::newRow("-v answers on standard error, as Qt 4") << "uic" << stamped("uic", "6.4.2") << "v487"
                                                           << QStringList{ "FAKEGEN_V=stderr", "FAKEGEN_VERSION=4.8.7" }
                                                           << true;
    QTest::newRow("an empty ui_ output") << "uic" << QByteArray() << "v642" << QStringList() << true;
    QTest::newRow("an empty qrc_ output") << "rcc" << QByteArray() << "v642" << QStringList() << true;
    QTest::newRow("an empty moc_ output: a header without a class moc compiles") << "moc" << QByteArray() << "v642"
                                                                                 << QStringList() << false;
}

// An output of another Qt is out of date, whatever its time: its stamp
// names another version than the generator on PATH answers -v with. With no
// stamp, or no version to be learned, the times judge alone, in silence.
void Freshness::outputsOfAnotherQt()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, output);
    QFETCH(QString, fakes);
    QFETCH(QStringList, settings);
    QFETCH(bool, made);
    const QString input = kind == "moc" ? "w.h" : kind == "uic" ? "w.ui" : "w.qrc";
    const QString outputName = kind == "moc" ? "moc_w.cpp" : kind == "uic" ? "ui_w.h" : "qrc_w.cpp";
    writeFile(at(input), kind == "moc" ? withMarker : kind == "rcc" ? noResources : QByteArray());
    setModified(at(input), QDateTime::currentDateTime().addSecs(-100));
    writeFile(at(outputName), output);

    const QString path = fakes.isEmpty() ? m_bins.path() + "/nomoc" : fakesIn(fakes);
    const Result result = run(RunOptions().onPath(fakes.isEmpty() && kind != "moc" ? m_bins.path() : path).set(settings));
    const QString said = kind.toUpper() + "able file ";
    QCOMPARE(result.out, messages(QStringList{ "running", "scan started", "found " + said + input }
                                  + (made ? QStringList{ "updating file " + outputName } : QStringList())
                                  + QStringList{ "scan completed" }));
    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    QCOMPARE(contentOf(at(outputName)) == output, !made);
    QVERIFY2(!result.log.contains(".exe -v"), "the version query was logged");
}

// Outputs of two Qts in one tree: only the foreign ones are made again.
void Freshness::mixedTreeRemakesOnlyForeignOutputs()
{
    for (const char *name : { "a", "b", "c" }) {
        writeFile(at(QString::fromLatin1(name) + ".ui"));
        setModified(at(QString::fromLatin1(name) + ".ui"), QDateTime::currentDateTime().addSecs(-100));
    }
    writeFile(at("ui_a.h"), stamped("uic", "6.4.2"));
    writeFile(at("ui_b.h"), stamped("uic", "5.15.8"));
    writeFile(at("ui_c.h"), stamped("uic", "6.4.2"));

    const Result result = run(RunOptions().onPath(fakesIn("v642")).set({ "FAKEGEN_STAMP=6.4.2" }));
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out.count("updating file"), 1);
    QVERIFY(result.out.contains(messages({ "found UICable file b.ui", "updating file ui_b.h" })));
    QCOMPARE(run(RunOptions().onPath(fakesIn("v642"))).log, QString());
}

void Freshness::versionIsAskedOnceAndCached_data()
{
    QTest::addColumn<bool>("cacheWritable");
    QTest::addColumn<int>("asked"); // on the second run
    QTest::newRow("with a cache") << true << 0;
    QTest::newRow("without a cache that can be written") << false << 1;
}

// The generator is asked for its version once a run at the most, and with a
// cache not again; the question is never logged.
void Freshness::versionIsAskedOnceAndCached()
{
    QFETCH(bool, cacheWritable);
    QFETCH(int, asked);
    if (!cacheWritable)
        UNIX_ONLY("the cache's place is set through the environment");
    for (const char *name : { "a", "b", "c" }) {
        writeFile(at(QString::fromLatin1(name) + ".ui"));
        setModified(at(QString::fromLatin1(name) + ".ui"), QDateTime::currentDateTime().addSecs(-100));
        writeFile(at("ui_" + QString::fromLatin1(name) + ".h"), stamped("uic", "6.4.2"));
    }
    QStringList settings;
    if (!cacheWritable) {
        writeFile(m_cache->path() + "/not-a-directory");
        settings << "XDG_CACHE_HOME=" + m_cache->path() + "/not-a-directory";
    }
    const QString fakes = fakesIn(cacheWritable ? "cached" : "uncached");
    const QStringList question{ "uic", "-v" };

    const Result first = run(RunOptions().onPath(fakes).set(settings));
    QCOMPARE(first.calls, QList<QStringList>{ question });
    QCOMPARE(first.log, QString());
    QFile::remove(m_record);
    const Result second = run(RunOptions().onPath(fakes).set(settings));
    QCOMPARE(second.calls.count(question), asked);
    QCOMPARE(second.status, 0);
    QCOMPARE(second.log, QString());
}

// An output just made names its generator's version: a run that makes one
// asks no -v.
void Freshness::aRunThatGeneratesAsksNoVersion()
{
    writeFile(at("a.ui"));
    writeFile(at("b.ui"));
    setModified(at("b.ui"), QDateTime::currentDateTime().addSecs(-100));
    writeFile(at("ui_b.h"), stamped("uic", "5.15.8"));

    const Result result = run(RunOptions().onPath(fakesIn("stamping")).set({ "FAKEGEN_STAMP=6.4.2" }));
    QCOMPARE(result.status, 0);
    QCOMPARE(result.calls, QList<QStringList>({ call("uic", "a.ui", "ui_a.h"), call("uic", "b.ui", "ui_b.h") }));
}

// A wrapper script keeps its identity when the Qt behind it changes: what it
// makes mends what the cache says of it.
void Freshness::wrapperThatChangesItsQtIsCaughtByWhatItMakes()
{
    writeFile(at("b.ui"));
    setModified(at("b.ui"), QDateTime::currentDateTime().addSecs(-100));
    writeFile(at("ui_b.h"), stamped("uic", "6.4.2"));
    const QString wrapper = fakesIn("wrapper");
    QCOMPARE(run(RunOptions().onPath(wrapper).set({ "FAKEGEN_STAMP=6.4.2" })).calls, QList<QStringList>{ QStringList({ "uic", "-v" }) });

    writeFile(at("a.ui")); // made first: the walk takes a.ui before b.ui
    const Result result = run(RunOptions().onPath(wrapper).set({ "FAKEGEN_STAMP=6.5.0", "FAKEGEN_VERSION=6.5.0" }));
    QCOMPARE(result.status, 0);
    QVERIFY2(result.out.contains(messages({ "found UICable file b.ui", "updating file ui_b.h" })), qPrintable(result.out));
    QCOMPARE(run(RunOptions().onPath(wrapper).set({ "FAKEGEN_VERSION=6.5.0" })).log, QString());
}

void Freshness::resourcesAsRccSeesThem_data()
{
    QTest::addColumn<QByteArray>("files"); // the collection's <file> elements
    QTest::addColumn<QString>("setup");    // what else the tree holds
    QTest::newRow("an empty file element") << QByteArray("<file>icons</file><file></file>") << "";
    QTest::newRow("a listed directory holding a link to itself") << QByteArray("<file>icons</file>") << "loop";
    QTest::newRow("a listed directory holding one that cannot be read") << QByteArray("<file>icons</file>") << "locked";
    QTest::newRow("the root listed, where the log changes") << QByteArray("<file>.</file>") << "";
}

// What rcc takes no notice of does not make its output out of date: after
// one run that makes it, the next is a no-op.
void Freshness::resourcesAsRccSeesThem()
{
    QFETCH(QByteArray, files);
    QFETCH(QString, setup);
    if (!setup.isEmpty())
        UNIX_ONLY("links and permissions are set with Unix calls");
    writeFile(at("icons/a.png"), "png");
    writeFile(at("app.qrc"), "<RCC><qresource>" + files + "</qresource></RCC>\n");
    QStringList user;
    if (setup == "loop") {
        QVERIFY(QFile::link("loop", at("icons/loop")));
    } else if (setup == "locked") {
        writeFile(at("icons/locked/b.png"), "png");
        QVERIFY(chmod(QFile::encodeName(at("icons/locked")).constData(), 0) == 0);
        QVERIFY(chmod(QFile::encodeName(root()).constData(), 0777) == 0);
        user = asAnotherUser();
    }
    const Result first = run(RunOptions().through(user));
    QVERIFY2(first.out.contains(reminder("qrc_app.cpp")), qPrintable(first.out + first.err));
    const Result second = run(RunOptions().through(user));
    QCOMPARE(second.status, 0);
    QCOMPARE(second.log, QString());
    QVERIFY2(!second.out.contains("updating file"), qPrintable(second.out));
}

void Freshness::editedWhileItsGeneratorRuns_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("edited"); // the file edited while the generator runs; the input when empty
    QTest::newRow("the input") << "a.ui" << "ui_a.h" << "";
    QTest::newRow("a file the collection lists") << "app.qrc" << "qrc_app.cpp" << "text/hello.txt";
    QTest::newRow("a file in a directory the collection lists") << "app.qrc" << "qrc_app.cpp" << "icons/a.png";
    QTest::newRow("the plugin's metadata") << "plugin.h" << "moc_plugin.cpp" << "meta.json";
}

// An input, or a file its output is made from, edited while the generator
// runs: the output, though newer than the edit, may miss it, so the
// generator runs again in the same run.
void Freshness::editedWhileItsGeneratorRuns()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, edited);
    makeTree({ { "a.ui", "" },
               { "app.qrc", "<RCC><qresource><file>text/hello.txt</file><file>icons</file>"
                            "</qresource></RCC>\n" },
               { "text/hello.txt", "hello" },
               { "icons/a.png", "png" },
               { "plugin.h", "#include <QObject>\nclass P : public QObject\n{\n    Q_OBJECT\n"
                             "    Q_PLUGIN_METADATA(IID \"x\" FILE \"meta.json\")\n};\n" },
               { "meta.json", "{}" } });
    const QString kind = output.section('_', 0, 0).toUpper().replace("QRC", "RCC").replace("UI", "UIC");
    const QStringList settings{ "FAKEGEN_" + kind + "=edit,ok", "FAKEGEN_EDIT=" + native(at(edited.isEmpty() ? input : edited)) };
    const Result result = run(RunOptions().set(settings));
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    const QString generator = kind.toLower();
    QCOMPARE(result.calls.count(call(generator, input, output)), 2);
    QCOMPARE(result.log.count(logLine(generator, input, output)), 2);
    QCOMPARE(run().log, QString());
}

void Freshness::writeRightAfterTheRun_data()
{
    QTest::addColumn<QString>("kind"); // of the file system the tree lies on; its own when empty
    QTest::addColumn<int>("rounds");
    QTest::newRow("the tree's own") << "" << 40;
    QTest::newRow("tmpfs") << "tmpfs" << 40;
    // Where a tick is a second, and each round waits for it.
    QTest::newRow("a file system of whole seconds") << "seconds" << 3;
}

// An input written as soon as a run that made its output has ended, with a
// shell's '>' (a cut and a write), falls in the same tick of the file
// system's clock unless the run waited for that tick to pass: it would bear
// the output's very time, which counts as up to date. Every round's run
// makes the output again.
void Freshness::writeRightAfterTheRun()
{
    QFETCH(QString, kind);
    QFETCH(int, rounds);
    if (!kind.isEmpty() && !mountFileSystem("disk", kind, "8m"))
        QSKIP("no file system can be mounted here: that takes root and a loop device");
    const QString dir = kind.isEmpty() ? QString() : QStringLiteral("disk");
    const QString form = kind.isEmpty() ? QStringLiteral("a.ui") : QStringLiteral("disk/a.ui");
    writeFile(at(form), "<ui>0</ui>\n");
    QCOMPARE(run(RunOptions().startIn(dir)).status, 0);
    QStringList missed;
    for (int round = 1; round <= rounds; ++round) {
        if (kind == "seconds") {
            // A run made at the start of a second, so that it ends in it.
            writeFile(at(form), "<ui>-</ui>\n");
            while (QDateTime::currentMSecsSinceEpoch() % 1000 > 100)
                QThread::msleep(5);
            QCOMPARE(run(RunOptions().startIn(dir)).status, 0);
        }
        writeFile(at(form), "<ui>" + QByteArray::number(round % 10) + "</ui>\n");
        const Result next = run(RunOptions().startIn(dir));
        QCOMPARE(next.status, 0);
        if (!next.out.contains("kelvor : updating file " + shown("ui_a.h") + eol()))
            missed << QString::number(round);
    }
    QVERIFY2(missed.isEmpty(), qPrintable("edits missed in rounds " + missed.join(' ')));
}

// On a file system of whole seconds, a form edited while its generator
// runs, in the second of its last change and to the same size, would look
// just as before the generator started: the generator starts only once the
// file system's clock has passed the form's time, so that an edit is
// stamped otherwise, and made again.
void Freshness::sameSizeEditInTheInputsSecond()
{
    UNIX_ONLY("a file system of whole seconds is mounted with Unix tools");
    if (!mountFileSystem("disk", "seconds", "8m"))
        QSKIP("no file system can be mounted here: that takes root and a loop device");
    // At the start of a second, so that what follows may fall in it.
    while (QDateTime::currentMSecsSinceEpoch() % 1000 > 100)
        QThread::msleep(5);
    writeFile(at("disk/a.ui"), "<ui>one</ui>\n");
    QProcess process;
    start(process, RunOptions().set(holdingGenerator("hold,ok")).startIn("disk"));
    QVERIFY2(waitUntilHeld() > 0, "the generator never started");
    writeFile(at("disk/a.ui"), "<ui>two</ui>\n");
    releaseGenerator();
    const Result edited = finish(process);
    QCOMPARE(edited.status, 0);
    const Result next = run(RunOptions().startIn("disk"));
    QCOMPARE(next.status, 0);
    // The calls of both runs: once held, once after the edit.
    QVERIFY2(next.calls.count(call("uic", "disk/a.ui", "disk/ui_a.h")) == 2,
             "the generator did not run again after the edit");
    QCOMPARE(run(RunOptions().startIn("disk")).log, QString());
}

// A run that finds everything up to date changes nothing on disk: a file
// watcher or an IDE sees nothing, the log's time included.
void Freshness::noOpRunTouchesNothing()
{
    writeFile(at("a.ui"));
    QCOMPARE(run().status, 0);
    QCOMPARE(run().log, QString()); // the log is now empty
    const QDateTime longAgo = QDateTime::currentDateTime().addDays(-10);
    for (const char *file : { "kelvor-log.txt", "ui_a.h", "a.ui" })
        setModified(at(file), longAgo.addSecs(qstrcmp(file, "a.ui") == 0 ? -100 : 0));
    const QDateTime rootTime = QFileInfo(root()).lastModified();

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(result.log, QString());
    for (const char *file : { "kelvor-log.txt", "ui_a.h" })
        QCOMPARE(QFileInfo(at(file)).lastModified(), longAgo);
    QCOMPARE(QFileInfo(root()).lastModified(), rootTime);
}

void Freshness::collectionWaitsForOutputsMadeLater_data()
{
    QTest::addColumn<QString>("listed"); // what a.qrc lists
    QTest::addColumn<QString>("changed"); // an input the walk meets after a.qrc, changed
    QTest::addColumn<QString>("output");  // that input's output
    QTest::addColumn<QString>("program");
    QTest::newRow("a form's output beside it") << "<file>ui_x.h</file>" << "x.ui" << "ui_x.h" << "uic";
    QTest::newRow("a header's output beside it") << "<file>moc_w.cpp</file>" << "w.h" << "moc_w.cpp" << "moc";
    QTest::newRow("a form's output in a directory walked later")
        << "<file>sub/ui_y.h</file>" << "sub/y.ui" << "sub/ui_y.h" << "uic";
    QTest::newRow("a directory that holds a form") << "<file>sub</file>" << "sub/y.ui" << "sub/ui_y.h" << "uic";
}

// a.qrc comes before the inputs whose outputs it lists: it is made after
// them, from what this run made, while what the run says and logs keeps
// the walk's order; a later run has nothing to do.
void Freshness::collectionWaitsForOutputsMadeLater()
{
    QFETCH(QString, listed);
    QFETCH(QString, changed);
    QFETCH(QString, output);
    QFETCH(QString, program);
    makeTree({ { "a.qrc", "<RCC><qresource>" + listed.toUtf8() + "</qresource></RCC>\n" },
               { "w.h", withMarker },
               { "x.ui", "<ui/>\n" },
               { "sub/y.ui", "<ui/>\n" } });
    QCOMPARE(run().status, 0);
    QCOMPARE(run().log, QString());
    QFile::remove(m_record);
    setModified(at(output), QDateTime::currentDateTime().addSecs(-3600));
    setModified(at(changed), QDateTime::currentDateTime().addSecs(-1800));

    const Result result = run();
    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    QCOMPARE(result.log, logLine("rcc", "a.qrc", "qrc_a.cpp") + logLine(program, changed, output));
    QCOMPARE(result.calls.size(), 2);
    QCOMPARE(result.calls.first().first(), program);
    QCOMPARE(result.calls.last().first(), QString("rcc"));
    QVERIFY(result.out.indexOf("updating file " + shown("qrc_a.cpp")) < result.out.indexOf("found MOCable file w.h"));
    QCOMPARE(run().log, QString());
}

QTEST_GUILESS_MAIN(Freshness)
#include "tst_freshness.moc"
