// How a path becomes a word of a depfile, in both platforms' forms: what
// ninja and make read back as the same path, and what cannot be carried.
#include "report/depfile.h"

#include <QtTest>

Q_DECLARE_METATYPE(PathForms)

class Depfile : public QObject
{
    Q_OBJECT

private slots:
    void words_data();
    void words();
    void wholeFile_data();
    void wholeFile();
};

void Depfile::words_data()
{
    QTest::addColumn<PathForms>("forms");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("carried");
    QTest::addColumn<QByteArray>("word"); // where carried

    const PathForms unix = PathForms::Unix;
    QTest::newRow("unix, plain") << unix << QByteArray("/p/sub/widget.h") << true << QByteArray("/p/sub/widget.h");
    QTest::newRow("unix, punctuation both read as it is")
        << unix << QByteArray("/p/a+b,c_d.e~f@g-h{i}!.h") << true << QByteArray("/p/a+b,c_d.e~f@g-h{i}!.h");
    QTest::newRow("unix, utf-8") << unix << QByteArray("/p/\xC3\xB1/w.h") << true << QByteArray("/p/\xC3\xB1/w.h");
    QTest::newRow("unix, spaces") << unix << QByteArray("/p/my dir/a b.h") << true << QByteArray("/p/my\\ dir/a\\ b.h");
    // What one of them reads as something else: a line's end, a rule's
    // colon, make's pattern, assignment, archive member, wildcards, recipe;
    // a variable and a comment, as CMake passes them on.
    for (const char *odd : { "$", "#", "\n", "\r", "\t", ":", "%", "=", "(", ")", "*", "?", "[", "]", ";", "|", "\\", "'",
                             "\"", "&", "<", ">", "`", "^", "\x7f", "\x01" }) {
        QTest::addRow("unix, cannot carry 0x%02x", unsigned(static_cast<unsigned char>(*odd)))
            << unix << QByteArray("/p/a") + odd + "b.h" << false << QByteArray();
    }
    QTest::newRow("unix, empty") << unix << QByteArray() << false << QByteArray();

    const PathForms windows = PathForms::Windows;
    QTest::newRow("windows, drive") << windows << QByteArray("C:\\p\\sub\\widget.h") << true
                                    << QByteArray("C:\\p\\sub\\widget.h");
    QTest::newRow("windows, share") << windows << QByteArray("\\\\server\\share\\w.h") << true
                                    << QByteArray("\\\\server\\share\\w.h");
    QTest::newRow("windows, program files")
        << windows << QByteArray("C:\\Program Files (x86)\\Qt\\bin") << true
        << QByteArray("C:\\Program\\ Files\\ (x86)\\Qt\\bin");
    // n backslashes before a space are written 2n+1.
    QTest::newRow("windows, a name that starts with a space")
        << windows << QByteArray("C:\\p\\ a.h") << true << QByteArray("C:\\p\\\\\\ a.h");
    QTest::newRow("windows, a dollar") << windows << QByteArray("C:\\p\\a$b.h") << false << QByteArray();
    QTest::newRow("windows, a hash") << windows << QByteArray("C:\\p\\#a.h") << false << QByteArray();
    QTest::newRow("windows, what ninja reads as it is")
        << windows << QByteArray("C:\\p\\a%b=c[d]e(f).h") << true << QByteArray("C:\\p\\a%b=c[d]e(f).h");
    // Every character a Windows file name may hold (all but control
    // characters and \ / : * ? " < > |, and a space, escaped above): carried
    // as it is, or not carried at all, never read as another name.
    const QByteArray plain = "+,_.~@-{}!()%=[]";
    for (int c = 0x20; c < 0x7f; ++c) {
        const char ch = char(c);
        if (QByteArray("\\/:*?\"<>| ").contains(ch))
            continue;
        const bool alphanumeric = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        const bool carried = alphanumeric || plain.contains(ch);
        const QByteArray path = QByteArray("C:\\p\\a") + ch + "b.h";
        QTest::addRow("windows, 0x%02x %s", c, carried ? "carried" : "not carried")
            << windows << path << carried << (carried ? path : QByteArray());
    }
    // A backslash at the end would escape what follows the word.
    QTest::newRow("windows, a drive's root") << windows << QByteArray("C:\\") << true << QByteArray("C:\\.");
    QTest::newRow("windows, a colon past the drive")
        << windows << QByteArray("C:\\p\\a:b.h") << false << QByteArray();
    QTest::newRow("windows, a line's end") << windows << QByteArray("C:\\p\\a\nb.h") << false << QByteArray();
    QTest::newRow("windows, a semicolon") << windows << QByteArray("C:\\p\\a;b.h") << false << QByteArray();
}

void Depfile::words()
{
    QFETCH(PathForms, forms);
    QFETCH(QByteArray, path);
    QFETCH(bool, carried);
    QFETCH(QByteArray, word);

    QByteArray written;
    QCOMPARE(depfileWord(path, forms, written), carried);
    if (carried)
        QCOMPARE(written, word);
}

void Depfile::wholeFile_data()
{
    QTest::addColumn<PathForms>("forms");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QList<QByteArray>>("prerequisites");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("cannotCarry");

    // An empty rule for each prerequisite: make takes one that is gone as
    // changed.
    QTest::newRow("unix") << PathForms::Unix << QByteArray("/b/s.stamp") << QList<QByteArray>{ "/p", "/p/a b.h" }
                          << QByteArray("/b/s.stamp: \\\n  /p \\\n  /p/a\\ b.h\n"
                                        "\n/p:\n"
                                        "\n/p/a\\ b.h:\n")
                          << QList<QByteArray>();
    QTest::newRow("unix, a name it cannot carry")
        << PathForms::Unix << QByteArray("/b/s.stamp") << QList<QByteArray>{ "/p", "/p/a\nb.h", "/p/c.h" }
        << QByteArray("/b/s.stamp: \\\n  /p \\\n  /p/c.h\n"
                      "\n/p:\n"
                      "\n/p/c.h:\n")
        << QList<QByteArray>{ "/p/a\nb.h" };
    QTest::newRow("windows") << PathForms::Windows << QByteArray("C:\\b\\s.stamp")
                             << QList<QByteArray>{ "C:\\p", "C:\\p\\w.h" }
                             << QByteArray("C:\\b\\s.stamp: \\\n  C:\\p \\\n  C:\\p\\w.h\n"
                                           "\nC:\\p:\n"
                                           "\nC:\\p\\w.h:\n")
                             << QList<QByteArray>();
}

void Depfile::wholeFile()
{
    QFETCH(PathForms, forms);
    QFETCH(QByteArray, target);
    QFETCH(QList<QByteArray>, prerequisites);
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, cannotCarry);

    QList<QByteArray> notCarried;
    const std::vector<QByteArray> paths(prerequisites.begin(), prerequisites.end());
    QCOMPARE(depfileText(target, paths, forms, notCarried), text);
    QCOMPARE(notCarried, cannotCarry);
}

QTEST_APPLESS_MAIN(Depfile)
#include "tst_depfile.moc"
