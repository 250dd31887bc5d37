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

QTEST_GUILESS_MAIN(Paths)
#include "tst_paths.moc"
