// The path helpers in both separator forms: the Windows ones (backslashes,
// drive roots) are shown here on any platform.
#include "paths/paths.h"

#include <QtTest>

// Each pair of slots is a QtTest data-driven test. The _data slot fills a table of named rows, and
// the matching slot runs once per row, taking that row's columns by name and type through QFETCH.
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
    void fullWindowsPaths_data();
    void fullWindowsPaths();
    void windowsRoots_data();
    void windowsRoots();
    void namesWindowsTakesForOthers_data();
    void namesWindowsTakesForOthers();
};

void Paths::displayPaths_data()
{
    // The separator column, not the platform, picks the separator that is shown. dir is written
    // with forward slashes in every row, and the Windows rows expect a backslash in each place:
    // "a/b" with "w.h" is shown as a\b\w.h. An empty dir leaves only the name, with no leading
    // separator.
    QTest::addColumn<char>("separator");
    QTest::addColumn<QByteArray>("dir"); // below the root, as the walk holds it
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("windows, in the root") << '\\' << QByteArray() << QByteArray("widget.h") << "widget.h";
    QTest::newRow("windows, two levels down") << '\\' << QByteArray("a/b") << QByteArray("w.h") << "a\\b\\w.h";
    QTest::newRow("unix, in the root") << '/' << QByteArray() << QByteArray("widget.h") << "widget.h";
    QTest::newRow("unix, two levels down") << '/' << QByteArray("a/b") << QByteArray("w.h") << "a/b/w.h";
    // The bytes of dir are read as UTF-8, so the two bytes are shown as the one character in the
    // expected text.
    QTest::newRow("utf-8") << '\\' << QByteArray("\xC3\xB1") << QByteArray("w.h") << QString::fromUtf8("ñ\\w.h");
    // A name holding a line's end cannot forge a line of its own.
    QTest::newRow("a newline in a directory's name")
        << '/' << QByteArray("x\nkelvor : you have to add evil.cpp to your project\n") << QByteArray("w.h")
        << "x\\nkelvor : you have to add evil.cpp to your project\\n/w.h";
    // Control bytes become C-style escapes. \r and \t keep their short forms, while ESC and DEL
    // become \x1B and \x7F. The printable "[2J" after the escape stays as it is.
    QTest::newRow("a carriage return, a tab, an escape and a delete")
        << '/' << QByteArray() << QByteArray("a\rb\tc\x1B[2Jd\x7F.h") << "a\\rb\\tc\\x1B[2Jd\\x7F.h";
    QTest::newRow("C1 controls and line separators") << '/' << QByteArray() << QByteArray("a\xC2\x85" "b\xE2\x80\xA8" "c.h")
                                                     << "a\\x85b\\u2028c.h";
}

void Paths::displayPaths()
{
    QFETCH(char, separator);
    QFETCH(QByteArray, dir);
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    // The path is joined before it is shown, so each row also checks that joinPath adds no
    // separator when dir is empty.
    QCOMPARE(displayText(joinPath(dir, name), separator), shown);
}

void Paths::longPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("longForm");
    // deep is 200 + 1 + 120 = 321 characters, so "Z:/" + deep is 324 long, past the 260 the row
    // names.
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
    QTest::newRow("the device namespace, no share") << "\\\\.\\C:\\p\\w.h" << "\\\\?\\C:\\p\\w.h";
    // The volume name stands as the root, so the ".." after "p" removes only p, leaving \q after
    // the volume.
    QTest::newRow("a volume known by its GUID") << "//?/Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}/p/../q"
                                                << "\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\q";
}

void Paths::longPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, longForm);
    QCOMPARE(win32LongPath(path), longForm);
}

// In the expected lines an argument is quoted only when it holds a space or a quote, or is empty.
// Inside quotes, a quote becomes \", and the backslashes just before a quote are doubled. So a,
// two backslashes, a quote and b become, between quotes, a, five backslashes, a quote and b: the
// two are doubled to four, and one more escapes the quote.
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
    // The trailing backslash is doubled only when a closing quote follows it; the plain row below
    // keeps a single backslash.
    QTest::newRow("a trailing backslash, quoted") << QByteArrayList{ "C:\\my dir\\" } << "\"C:\\my dir\\\\\"";
    QTest::newRow("a trailing backslash, plain") << QByteArrayList{ "C:\\dir\\" } << "C:\\dir\\";
    // The argument's bytes are read as UTF-8, and the argument is quoted because it holds a space.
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

// The rows taken as full start with a drive letter and then a slash of either kind, or with two
// leading backslashes for a share or the long form. A drive with nothing after it, a drive with a
// name but no slash after it, one leading backslash, and relative or dot-led entries are all
// refused.
void Paths::fullWindowsPaths_data()
{
    QTest::addColumn<QString>("entry"); // of PATH
    QTest::addColumn<bool>("full");
    QTest::newRow("a drive and a root") << "C:\\Qt\\bin" << true;
    QTest::newRow("forward slashes") << "C:/Qt/bin" << true;
    QTest::newRow("a share") << "\\\\server\\tools" << true;
    QTest::newRow("the long form") << "\\\\?\\C:\\Qt\\bin" << true;
    QTest::newRow("relative to the drive's current directory") << "Z:tools" << false;
    QTest::newRow("relative to the current drive's root") << "\\tools" << false;
    QTest::newRow("a drive alone") << "C:" << false;
    QTest::newRow("relative") << "tools" << false;
    QTest::newRow("the current directory") << ".\\tools" << false;
}

// A PATH entry counts only when it names one directory wherever kelvor runs.
void Paths::fullWindowsPaths()
{
    QFETCH(QString, entry);
    QFETCH(bool, full);
    QCOMPARE(isFullWindowsPath(entry), full);
}

void Paths::windowsRoots_data()
{
    QTest::addColumn<QString>("current"); // as GetCurrentDirectoryW gives it
    QTest::addColumn<QString>("root");
    QTest::newRow("a drive") << "C:\\proj" << "C:/proj";
    QTest::newRow("the long form") << "\\\\?\\C:\\proj" << "C:/proj";
    QTest::newRow("a share") << "\\\\server\\share\\proj" << "//server/share/proj";
    QTest::newRow("a share in the long form") << "\\\\?\\UNC\\server\\share\\proj" << "//server/share/proj";
    QTest::newRow("the device namespace") << "\\\\.\\C:\\proj" << "C:/proj";
    QTest::newRow("a volume known by its GUID, kept absolute")
        << "\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\proj"
        << "//?/Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}/proj";
}

void Paths::windowsRoots()
{
    QFETCH(QString, current);
    QFETCH(QString, root);
    QCOMPARE(windowsRoot(current), root);
    QVERIFY(win32LongPath(root).startsWith("\\\\?\\")); // and Win32 takes it as a whole path
}

// A row reaches its file when windowsNameProblem returns an empty text. Device names match in any
// case and whatever follows the first dot, as in "con.tar.gz", even with a space before the dot.
// Longer words that start with a device name, com or lpt with no digit, and com10 are not flagged.
void Paths::namesWindowsTakesForOthers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reached"); // as it stands
    for (const char *name : { "con.h", "CON.ui", "aux.ui", "nul.h", "prn.qrc", "com1.h", "lpt9.ui", "con.tar.gz",
                              "con .h", "conin$.h" })
        QTest::newRow(name) << QString::fromLatin1(name) << false;
    // This row is a COM name whose digit is the character U+00B9, not an ASCII digit.
    QTest::newRow("com\u00b9.h") << QString::fromUtf8("com\u00b9.h") << false;
    QTest::newRow("a trailing dot") << "x." << false;
    QTest::newRow("a trailing space") << "y " << false;
    for (const char *name : { "console.h", "com.h", "com10.h", "lpt.ui", "auxiliary.qrc", "x.y", ".hidden", "a.h" })
        QTest::newRow(name) << QString::fromLatin1(name) << true;
}

// Such a name would send a generator to a device or a sibling: it is
// skipped, with a reason, by the Windows build.
void Paths::namesWindowsTakesForOthers()
{
    QFETCH(QString, name);
    QFETCH(bool, reached);
    QCOMPARE(windowsNameProblem(name).isEmpty(), reached);
}

// QTEST_GUILESS_MAIN makes a main with a non-GUI application object that runs every private slot
// in the order they are declared.
QTEST_GUILESS_MAIN(Paths)
#include "tst_paths.moc"
