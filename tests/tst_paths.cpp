// The path helpers in both separator forms: the Windows ones (backslashes,
// drive roots) are shown here on any platform.
#include "generate/rules.h"
#include "paths/paths.h"

#include <QtTest>

class Paths : public QObject
{
    Q_OBJECT

private slots:
    void displayPaths_data();
    void displayPaths();
    void generatedFiles_data();
    void generatedFiles();
};

void Paths::displayPaths_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<QByteArray>("dir"); // below the root, as the walk holds it
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("windows, in the root") << '\\' << QByteArray() << QByteArray("widget.h") << "widget.h";
    QTest::newRow("windows, two levels down") << '\\' << QByteArray("a/b") << QByteArray("w.h") << "a\\b\\w.h";
    QTest::newRow("unix, in the root") << '/' << QByteArray() << QByteArray("widget.h") << "widget.h";
    QTest::newRow("unix, two levels down") << '/' << QByteArray("a/b") << QByteArray("w.h") << "a/b/w.h";
    QTest::newRow("utf-8") << '\\' << QByteArray("\xC3\xB1") << QByteArray("w.h") << QString::fromUtf8("ñ\\w.h");
}

void Paths::displayPaths()
{
    QFETCH(char, separator);
    QFETCH(QByteArray, dir);
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(displayText(joinPath(dir, name), separator), shown);
}

void Paths::generatedFiles_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("root"); // the working directory, as the system gives it
    QTest::addColumn<QByteArray>("dir");  // below the root
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("windows moc")
        << '\\' << int(GeneratorKind::Moc) << QByteArray("C:/proj") << QByteArray("sub") << QByteArray("widget.h")
        << QByteArray("moc.exe \"C:\\proj\\sub\\widget.h\" -o \"C:\\proj\\sub\\moc_widget.cpp\"");
    QTest::newRow("windows uic in a drive root")
        << '\\' << int(GeneratorKind::Uic) << QByteArray("D:/") << QByteArray() << QByteArray("main.window.ui")
        << QByteArray("uic.exe \"D:\\main.window.ui\" -o \"D:\\ui_main.h\"");
    QTest::newRow("windows rcc")
        << '\\' << int(GeneratorKind::Rcc) << QByteArray("C:/p") << QByteArray() << QByteArray("icons.qrc")
        << QByteArray("rcc.exe -name resources \"C:\\p\\icons.qrc\" -o \"C:\\p\\qrc_icons.cpp\"");
    QTest::newRow("unix moc")
        << '/' << int(GeneratorKind::Moc) << QByteArray("/p") << QByteArray("sub") << QByteArray("w.h")
        << QByteArray("moc.exe \"/p/sub/w.h\" -o \"/p/sub/moc_w.cpp\"");
    QTest::newRow("unix, below the file system root")
        << '/' << int(GeneratorKind::Uic) << QByteArray("/") << QByteArray("usr") << QByteArray("f.ui")
        << QByteArray("uic.exe \"/usr/f.ui\" -o \"/usr/ui_f.h\"");
    QTest::newRow("a name that is not text keeps its bytes")
        << '/' << int(GeneratorKind::Moc) << QByteArray("/p") << QByteArray("bad\xE9") << QByteArray("\xFF\xFE.h")
        << QByteArray("moc.exe \"/p/bad\xE9/\xFF\xFE.h\" -o \"/p/bad\xE9/moc_\xFF\xFE.cpp\"");
}

void Paths::generatedFiles()
{
    QFETCH(char, separator);
    QFETCH(int, kind);
    QFETCH(QByteArray, root);
    QFETCH(QByteArray, dir);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, command);
    const GeneratorRule &generator = ruleFor(GeneratorKind(kind));
    const QByteArray input = joinPath(joinPath(root, dir), name);
    const QByteArray output = joinPath(joinPath(root, dir), outputFileName(generator, name));
    QCOMPARE(commandLine(generator, input, output, separator), command);
    const QList<QByteArray> arguments = generatorArguments(generator, input, output, separator);
    QCOMPARE(arguments.mid(arguments.size() - 3),
             QList<QByteArray>({ nativeForm(input, separator), "-o", nativeForm(output, separator) }));
}

QTEST_GUILESS_MAIN(Paths)
#include "tst_paths.moc"
