// The path helpers in both separator forms: the Windows ones (backslashes,
// drive roots) are shown here on any platform.
#include "paths/paths.h"

#include <QtTest>

class Paths : public QObject
{
    Q_OBJECT

private slots:
    void displayPaths_data();
    void displayPaths();
    void longPaths_data();
    void longPaths();
    void windowsCommandLines_data();
    void windowsCommandLines();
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

void Paths::longPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("longForm");
    const QString deep = QString("a").repeated(200) + '/' + QString("b").repeated(120);
    QTest::newRow("a drive") << "C:/proj/sub/w.h" << "\\\\?\\C:\\proj\\sub\\w.h";
    QTest::newRow("backslashes") << "C:\\proj\\sub" << "\\\\?\\C:\\proj\\sub";
    QTest::newRow("dots resolved") << "C:/proj/../other/./w.h" << "\\\\?\\C:\\other\\w.h";
    QTest::newRow("no way above the root") << "C:/../w.h" << "\\\\?\\C:\\w.h";
    QTest::newRow("the drive's root") << "C:/" << "\\\\?\\C:\\";
    QTest::newRow("UNC") << "//server/share/dir/w.h" << "\\\\?\\UNC\\server\\share\\dir\\w.h";
    QTest::newRow("UNC with backslashes") << "\\\\server\\share\\w.h" << "\\\\?\\UNC\\server\\share\\w.h";
    QTest::newRow("long form already") << "\\\\?\\C:\\x" << "\\\\?\\C:\\x";
    QTest::newRow("long form with a dot") << "\\\\?\\C:\\x\\." << "\\\\?\\C:\\x";
    QTest::newRow("long UNC form with dots") << "\\\\?\\UNC\\s\\sh\\a\\..\\b" << "\\\\?\\UNC\\s\\sh\\b";
    QTest::newRow("past 260 characters") << "Z:/" + deep << "\\\\?\\Z:\\" + QString(deep).replace('/', '\\');
    QTest::newRow("not absolute") << "sub/w.h" << "sub/w.h";
}

void Paths::longPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, longForm);
    QCOMPARE(win32LongPath(path), longForm);
}

void Paths::windowsCommandLines_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QString>("line"); // as CreateProcess gets it

    QTest::newRow("plain") << QByteArrayList{ "C:\\qt\\moc.exe", "C:\\p\\w.h", "-o", "C:\\p\\moc_w.cpp" }
                           << "C:\\qt\\moc.exe C:\\p\\w.h -o C:\\p\\moc_w.cpp";
    QTest::newRow("spaces") << QByteArrayList{ "C:\\Program Files\\Qt\\uic.exe", "C:\\my dir\\a.ui" }
                            << "\"C:\\Program Files\\Qt\\uic.exe\" \"C:\\my dir\\a.ui\"";
    QTest::newRow("an empty argument") << QByteArrayList{ "rcc.exe", "", "x" } << "rcc.exe \"\" x";
    QTest::newRow("a quote") << QByteArrayList{ "a\"b" } << "\"a\\\"b\"";
    QTest::newRow("backslashes before a quote") << QByteArrayList{ "a\\\\\"b" } << "\"a\\\\\\\\\\\"b\"";
    QTest::newRow("a trailing backslash, quoted") << QByteArrayList{ "C:\\my dir\\" } << "\"C:\\my dir\\\\\"";
    QTest::newRow("a trailing backslash, plain") << QByteArrayList{ "C:\\dir\\" } << "C:\\dir\\";
    QTest::newRow("not Latin-1") << QByteArrayList{ "\xD0\xBE\xD0\xBA\xD0\xBD\xD0\xB0 \xD1\x8F.ui" }
                                 << QString::fromUtf8("\"окна я.ui\"");
}

// Each line splits back into its arguments by the rules of the C runtime
// that every generator parses its command line with.
void Paths::windowsCommandLines()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QString, line);
    QCOMPARE(windowsCommandLine(arguments), line);
}

QTEST_GUILESS_MAIN(Paths)
#include "tst_paths.moc"
