// The generator rules: each kind's output name, command line and argument
// vector, in both separator forms (the Windows ones, with backslashes and
// drive roots, are shown here on any platform).
#include "find/rules.h"
#include "paths/paths.h"

#include <QtTest>

// One data-driven test: each row gives an input below a root and the command line and arguments
// expected for it.
class Rules : public QObject
{
    Q_OBJECT

private slots:
    void generatedFiles_data();
    void generatedFiles();
};

void Rules::generatedFiles_data()
{
    QTest::addColumn<char>("separator");
    // kind is held as an int and cast back to GeneratorKind when the row runs, so the table needs
    // no metatype for the enum.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("root"); // the working directory, as the system gives it
    QTest::addColumn<QByteArray>("dir");  // below the root
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArrayList>("arguments"); // after the generator's own path

    // The output name is "moc_" with the header's extension replaced by ".cpp". The command line
    // quotes every path, while the argument vector holds the same paths unquoted. The root's
    // forward slashes come out as backslashes, and the generator is shown as moc.exe in every row,
    // Unix rows included.
    QTest::newRow("windows moc")
        << '\\' << int(GeneratorKind::Moc) << QByteArray("C:/proj") << QByteArray("sub") << QByteArray("widget.h")
        << QByteArray("moc.exe \"C:\\proj\\sub\\widget.h\" -o \"C:\\proj\\sub\\moc_widget.cpp\"")
        << QByteArrayList{ "C:\\proj\\sub\\widget.h", "-o", "C:\\proj\\sub\\moc_widget.cpp" };
    // "main.window.ui" gives "ui_main.h", so only the part before the first dot is kept. Root
    // "D:/" with an empty dir joins with no doubled separator.
    QTest::newRow("windows uic in a drive root")
        << '\\' << int(GeneratorKind::Uic) << QByteArray("D:/") << QByteArray() << QByteArray("main.window.ui")
        << QByteArray("uic.exe \"D:\\main.window.ui\" -o \"D:\\ui_main.h\"")
        << QByteArrayList{ "D:\\main.window.ui", "-o", "D:\\ui_main.h" };
    // rcc puts "-name resources" before its input, both in the line and in the vector.
    QTest::newRow("windows rcc")
        << '\\' << int(GeneratorKind::Rcc) << QByteArray("C:/p") << QByteArray() << QByteArray("icons.qrc")
        << QByteArray("rcc.exe -name resources \"C:\\p\\icons.qrc\" -o \"C:\\p\\qrc_icons.cpp\"")
        << QByteArrayList{ "-name", "resources", "C:\\p\\icons.qrc", "-o", "C:\\p\\qrc_icons.cpp" };
    QTest::newRow("unix moc")
        << '/' << int(GeneratorKind::Moc) << QByteArray("/p") << QByteArray("sub") << QByteArray("w.h")
        << QByteArray("moc.exe \"/p/sub/w.h\" -o \"/p/sub/moc_w.cpp\"")
        << QByteArrayList{ "/p/sub/w.h", "-o", "/p/sub/moc_w.cpp" };
    QTest::newRow("unix rcc")
        << '/' << int(GeneratorKind::Rcc) << QByteArray("/p") << QByteArray() << QByteArray("app.qrc")
        << QByteArray("rcc.exe -name resources \"/p/app.qrc\" -o \"/p/qrc_app.cpp\"")
        << QByteArrayList{ "-name", "resources", "/p/app.qrc", "-o", "/p/qrc_app.cpp" };
    // Root "/" joined with "usr" gives "/usr", not "//usr".
    QTest::newRow("unix, below the file system root")
        << '/' << int(GeneratorKind::Uic) << QByteArray("/") << QByteArray("usr") << QByteArray("f.ui")
        << QByteArray("uic.exe \"/usr/f.ui\" -o \"/usr/ui_f.h\"")
        << QByteArrayList{ "/usr/f.ui", "-o", "/usr/ui_f.h" };
    // Bytes that are not UTF-8 pass through both results unchanged, with the prefix added before
    // them.
    QTest::newRow("a name that is not text keeps its bytes")
        << '/' << int(GeneratorKind::Moc) << QByteArray("/p") << QByteArray("bad\xE9") << QByteArray("\xFF\xFE.h")
        << QByteArray("moc.exe \"/p/bad\xE9/\xFF\xFE.h\" -o \"/p/bad\xE9/moc_\xFF\xFE.cpp\"")
        << QByteArrayList{ "/p/bad\xE9/\xFF\xFE.h", "-o", "/p/bad\xE9/moc_\xFF\xFE.cpp" };
}

void Rules::generatedFiles()
{
    QFETCH(char, separator);
    QFETCH(int, kind);
    QFETCH(QByteArray, root);
    QFETCH(QByteArray, dir);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, command);
    QFETCH(QByteArrayList, arguments);
    const GeneratorRule &generator = ruleFor(GeneratorKind(kind));
    const QByteArray input = joinPath(joinPath(root, dir), name);
    // The output is joined below the same directory as the input, so it is written beside its
    // input.
    const QByteArray output = joinPath(joinPath(root, dir), outputFileName(generator, name));
    QCOMPARE(commandLine(generator, input, output, separator), command);
    QCOMPARE(generatorArguments(generator, input, output, separator), arguments);
}

QTEST_GUILESS_MAIN(Rules)
#include "tst_rules.moc"
