// What a run says, and in which order: the frame, one line for each input found and each output made, the commands in the log.
#include "fixture.h"

// Each test builds a tree, makes one run through the fixture's run(), and compares that run's exit
// status, standard output and error, generator calls and log with what the inputs call for.
class Messages : public CliFixture
{
    Q_OBJECT

private slots:
    void runFrame_data();
    void runFrame();
    void walk_data();
    void walk();
    void commands_data();
    void commands();
    void clashingOutputs();
    void outputsWithNoInputAreNamed_data();
    void outputsWithNoInputAreNamed();
    void generatorOutputKeepsItsPlace();
};

// Both rows must give the same result: the run takes no options, so a help flag and an output flag
// change nothing.
void Messages::runFrame_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("arguments are ignored")
        << QStringList{ QStringLiteral("--help"), QStringLiteral("-o"), QStringLiteral("elsewhere") };
}

// An empty tree still gets the full frame, and a log file is left in place even though it holds no
// command and no generator was called.
void Messages::runFrame()
{
    QFETCH(QStringList, arguments);
    const Result result = run(RunOptions().withArguments(arguments));
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, messages({ QStringLiteral("running"), QStringLiteral("scan started"),
                                    QStringLiteral("scan completed") }));
    QCOMPARE(result.err, QString());
    QVERIFY(QFileInfo::exists(at(QStringLiteral("kelvor-log.txt"))));
    QCOMPARE(result.log, QString());
    QVERIFY(result.calls.isEmpty());
}

void Messages::walk_data()
{
    // The files to make, and the "found" lines expected from them, in the order the walk meets
    // them.
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("found");

    // Only the ".h" file with the marker counts as MOCable; notes.txt holds the marker but is not
    // a header. The three lines come out as form.ui, icons.qrc, widget.h: name order.
    QTest::newRow("inputs by kind")
        << Files{ { "widget.h", withMarker }, { "plain.h", "class P {};\n" }, { "form.ui", "" },
                  { "icons.qrc", "" }, { "notes.txt", "Q_OBJECT" } }
        << QStringList{ "found UICable file form.ui", "found RCCable file icons.qrc",
                        "found MOCable file widget.h" };
    // alpha.ui comes before Beta.ui because case is ignored, and both come before apps/ and Zeta/
    // because files come before subdirectories.
    QTest::newRow("name order without regard to case")
        << Files{ { "Beta.ui", "" }, { "alpha.ui", "" }, { "Zeta/z.ui", "" }, { "apps/a.ui", "" } }
        << QStringList{ "found UICable file alpha.ui", "found UICable file Beta.ui",
                        "found UICable file " + shown("apps/a.ui"), "found UICable file " + shown("Zeta/z.ui") };
    // x.ui at the root first, then a/, whose own file z.ui comes before its subdirectory b/c.ui,
    // and only then b/.
    QTest::newRow("files before subdirectories, depth first")
        << Files{ { "a/b/c.ui", "" }, { "a/z.ui", "" }, { "b/y.ui", "" }, { "x.ui", "" } }
        << QStringList{ "found UICable file x.ui", "found UICable file " + shown("a/z.ui"),
                        "found UICable file " + shown("a/b/c.ui"), "found UICable file " + shown("b/y.ui") };
    QTest::newRow("hidden entries are skipped")
        << Files{ { ".hidden/x.ui", "" }, { ".x.ui", "" }, { "shown.ui", "" } }
        << QStringList{ "found UICable file shown.ui" };
    // The marker matches as a plain substring: inside a comment, as the start of Q_OBJECTS, and
    // before a CRLF all count, while a truncated or lower-case one does not.
    QTest::newRow("marker anywhere in the text, case respected")
        << Files{ { "comment.h", "// Q_OBJECT\n" }, { "longer.h", "#define Q_OBJECTS\n" },
                  { "partial.h", "Q_OBJEC" }, { "lower.h", "q_object\n" }, { "crlf.h", "a\r\nQ_OBJECT\r\n" } }
        << QStringList{ "found MOCable file comment.h", "found MOCable file crlf.h", "found MOCable file longer.h" };
    // Extensions are compared exactly and with case, so none of these is an input and no line is
    // expected.
    QTest::newRow("only the exact tail of the name counts")
        << Files{ { "form.ui.bak", "" }, { "upper.H", withMarker }, { "w.hpp", withMarker },
                  { "w.cpp", withMarker }, { "x.UI", "" }, { "r.QRC", "" }, { "ui", "" } }
        << QStringList{};
    // A byte-order mark lets wide text be searched. u16plain.h has none and no marker, so it is
    // not found, and u16be sorts before u16le.
    QTest::newRow("wide text with a byte-order mark")
        << Files{ { "u16le.h", wide(withMarker, 2, false) }, { "u16be.h", wide(withMarker, 2, true) },
                  { "u32le.h", wide(withMarker, 4, false) }, { "u32be.h", wide(withMarker, 4, true) },
                  { "u8bom.h", "\xEF\xBB\xBF" + withMarker }, { "u16plain.h", wide("class P {};", 2, false) } }
        << QStringList{ "found MOCable file u16be.h", "found MOCable file u16le.h", "found MOCable file u32be.h",
                        "found MOCable file u32le.h", "found MOCable file u8bom.h" };
}

void Messages::walk()
{
    QFETCH(Files, files);
    QFETCH(QStringList, found);
    makeTree(files);
    const Result result = run();
    QVERIFY2(result.status == 0, qPrintable(result.err));
    QCOMPARE(foundLines(result.out), found);
    // One generator call for each input found, no more.
    QCOMPARE(result.calls.size(), found.size());
    QCOMPARE(result.err, QString());
}

void Messages::commands_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("generator");

    QTest::newRow("moc") << "sub/widget.h" << "sub/moc_widget.cpp" << "moc";
    QTest::newRow("uic") << "mainwindow.ui" << "ui_mainwindow.h" << "uic";
    QTest::newRow("rcc") << "icons.qrc" << "qrc_icons.cpp" << "rcc";
    // Base name "my" is cut at the first dot, so "my.widget.h" gives "moc_my.cpp", not
    // "moc_my.widget.cpp".
    QTest::newRow("base name ends at the first dot") << "my.widget.h" << "moc_my.cpp" << "moc";
    QTest::newRow("spaces in the path") << "my dir/main window.ui" << "my dir/ui_main window.h" << "uic";
    // Messages show what the console can; the generator and the log get
    // every character.
    QTest::newRow("latin") << QString::fromUtf8("ñandú/wïdget.ui") << QString::fromUtf8("ñandú/ui_wïdget.h") << "uic";
    QTest::newRow("cyrillic") << QString::fromUtf8("окна/виджет.ui") << QString::fromUtf8("окна/ui_виджет.h") << "uic";
    // A look-alike would show COM4, a device's name: never one, but "?".
    QTest::newRow("a character the console has a look-alike for")
        << QString::fromUtf8("COM⁴.ui") << QString::fromUtf8("ui_COM⁴.h") << "uic";
}

void Messages::commands()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, generator);
    writeFile(at(input), withMarker);

    const Result result = run();
    QCOMPARE(result.status, 0);
    // The generator name upper-cased makes the kind in the message, for example "moc" gives "found
    // MOCable file".
    const QString kind = generator.toUpper();
    QCOMPARE(result.out, onConsole(messages({ "running", "scan started", "found " + kind + "able file " + shown(input),
                                              reminder(output), "scan completed" })));
    QCOMPARE(result.calls, QList<QStringList>{ call(generator, input, output) });
    // The log line is written out literally first, e.g. "rcc.exe -name resources \"<input>\" -o
    // \"<output>\"" plus a line end, and then checked against logLine(), so the helper cannot
    // drift from the real format.
    const QString prefix = generator == "rcc" ? "rcc.exe -name resources " : generator + ".exe ";
    QCOMPARE(result.log, prefix + '"' + native(at(input)) + "\" -o \"" + native(at(output)) + '"' + eol());
    QCOMPARE(result.log, logLine(generator, input, output));
    QVERIFY(QFileInfo::exists(at(output)));
}

void Messages::clashingOutputs()
{
    // Both names have the base "my", so both map to moc_my.cpp.
    writeFile(at("my.widget.h"), withMarker);
    writeFile(at("my.dialog.h"), withMarker);

    const Result result = run();
    QCOMPARE(result.status, 0);
    // One warning names the two inputs in name order, dialog before widget, and the run still
    // succeeds.
    QCOMPARE(result.err, "kelvor : warning: my.dialog.h and my.widget.h both generate moc_my.cpp" + eol());
    QCOMPARE(foundLines(result.out), QStringList({ "found MOCable file my.dialog.h", "found MOCable file my.widget.h" }));
}

void Messages::outputsWithNoInputAreNamed_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("orphan"); // the output named; none when empty
    QTest::addColumn<QStringList>("links"); // to sub/, at the root: the walk meets sub/ through each

    // A stamped output whose input is gone or no longer qualifies should be named; stamped() marks
    // it as a generator's.
    QTest::newRow("a header that lost Q_OBJECT")
        << Files{ { "w.h", "class W {};\n" }, { "moc_w.cpp", stamped("moc", "6.4.2") } } << "moc_w.cpp" << QStringList();
    QTest::newRow("a form that is gone") << Files{ { "ui_gone.h", stamped("uic", "6.4.2") } } << "ui_gone.h" << QStringList();
    QTest::newRow("a collection that is gone, in a subdirectory")
        << Files{ { "sub/qrc_res.cpp", stamped("rcc", "5.15.8") } } << "sub/qrc_res.cpp" << QStringList();
    // moc_my.cpp is the output of my.widget.h, even though no "my.h" exists, so nothing is named.
    QTest::newRow("an output of another name's input")
        << Files{ { "my.widget.h", withMarker }, { "moc_my.cpp", stamped("moc", "6.4.2") } } << "" << QStringList();
    // A file named like an output but without a generator's stamp is not named.
    QTest::newRow("a file written by hand, named like an output")
        << Files{ { "moc_helpers.cpp", "// by hand\n" } } << "" << QStringList();
    // sub/ is reached as a, b and sub; the warning appears once, under the path a/, which the walk
    // meets first.
    QTest::newRow("a directory met three times, through two links, is named once")
        << Files{ { "sub/qrc_res.cpp", stamped("rcc", "5.15.8") } } << "a/qrc_res.cpp" << QStringList{ "a", "b" };
    // A stamp alone is not enough: the name is not an output's, so nothing is named.
    QTest::newRow("a file written by hand, of another name") << Files{ { "helpers.cpp", stamped("moc", "6.4.2") } } << "" << QStringList();
}

// An output whose input is gone makes a build that lists it fail to compile
// or link: kelvor names it once, and the run is otherwise what it was.
void Messages::outputsWithNoInputAreNamed()
{
    QFETCH(Files, files);
    QFETCH(QString, orphan);
    QFETCH(QStringList, links);
    makeTree(files);
    for (const QString &link : links)
        QVERIFY(QFile::link("sub", at(link)));
    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, orphan.isEmpty() ? QString()
                                          : "kelvor : warning: " + shown(orphan)
                                                + " no longer has an input; remove it from your project" + eol());
    QVERIFY2(result.out.endsWith(messages({ "scan completed" })), qPrintable(result.out));
    // Naming an orphan removes nothing: every file made for the row is still there.
    for (const auto &file : files)
        QVERIFY2(QFileInfo::exists(at(file.first)), qPrintable(file.first + " is gone"));
}

void Messages::generatorOutputKeepsItsPlace()
{
    writeFile(at("a.ui"));
    const Result result = run(RunOptions().set({ "FAKEGEN_UIC=print" }));
    QCOMPARE(result.status, 0);
    // The fake generator's "print" output appears right after the reminder for ui_a.h and before
    // "scan completed", so what a generator writes is passed on at the point where it ran.
    QCOMPARE(result.out, messages({ "running", "scan started", "found UICable file a.ui", reminder("ui_a.h") })
                             + "uic says hello" + eol() + messages({ "scan completed" }));
}

QTEST_GUILESS_MAIN(Messages)
#include "tst_messages.moc"
