// What kelvor-depfile makes of the CMake package's manifest, and which moc_
// files a source includes itself (those are left out of its target's
// bundle).
#include "report/bundles.h"

#include <QtTest>

class Bundles : public QObject
{
    Q_OBJECT

private slots:
    void manifest_data();
    void manifest();
    void mocFilesIncluded_data();
    void mocFilesIncluded();
    void texts();
};

// Each row gives a manifest text, whether parseBundleManifest accepts it, how many bundles it
// yields and how many headers the last one holds; in "two targets" the first bundle gets a.h and
// b.h (the source line adds no header) and the second gets c.h, hence 2 and 1.
void Bundles::manifest_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("bundles");
    QTest::addColumn<int>("headers"); // of the last bundle
    QTest::newRow("two targets") << QByteArray("kelvor bundles 1\nlist /b/.kelvor-step/moc-outputs.txt\n"
                                               "bundle /b/.kelvor-step/app_mocs.cpp\nheader /s/a.h\nheader /s/b.h\n"
                                               "source /s/a.cpp\nbundle /b/lib/.kelvor-step/lib_mocs.cpp\n"
                                               "header /s/lib/c.h\n")
                                 << true << 2 << 1;
    QTest::newRow("a path with spaces, and a drive") << QByteArray("kelvor bundles 1\nbundle C:/b/x y.cpp\nheader C:/s/a b.h\n")
                                                      << true << 1 << 1;
    // The rejected rows each break one rule: a format number other than 1, a path that is not
    // absolute, a header with no bundle to belong to, and an unknown leading word.
    QTest::newRow("another format") << QByteArray("kelvor bundles 2\n") << false << 0 << 0;
    QTest::newRow("a relative path") << QByteArray("kelvor bundles 1\nbundle b.cpp\n") << false << 0 << 0;
    QTest::newRow("a header before any bundle") << QByteArray("kelvor bundles 1\nheader /s/a.h\n") << false << 0 << 0;
    QTest::newRow("a word of no meaning") << QByteArray("kelvor bundles 1\nbundle /b.cpp\nrun /bin/sh\n") << false << 0 << 0;
}

void Bundles::manifest()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, read);
    QFETCH(int, bundles);
    QFETCH(int, headers);
    BundleManifest manifest;
    QString error;
    // Success and an empty error go together: a rejected text has to say why, and an accepted one
    // must say nothing.
    QCOMPARE(parseBundleManifest(text, manifest, error), read);
    QCOMPARE(error.isEmpty(), read);
    // Counts are checked on success only; back() below needs at least one bundle, which every
    // accepted row has.
    if (!read)
        return;
    QCOMPARE(int(manifest.bundles.size()), bundles);
    QCOMPARE(int(manifest.bundles.back().headers.size()), headers);
}

// Rows show which include lines count: spaces before or after the hash, quotes or angle brackets
// and a directory part are allowed, and only the file name is kept; a commented line, a string, a
// macro body and generated names other than moc_*.cpp do not count.
void Bundles::mocFilesIncluded_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("included");
    QTest::newRow("at the end of its class's .cpp") << QByteArray("void C::f() {}\n#include \"moc_c.cpp\"\n")
                                                     << QByteArrayList{ "moc_c.cpp" };
    QTest::newRow("with a path, in angle brackets, spaced")
        << QByteArray("#  include <sub/moc_a.cpp>\n\t#include \"../moc_b.cpp\"\n") << QByteArrayList{ "moc_a.cpp", "moc_b.cpp" };
    QTest::newRow("a line comment") << QByteArray("// #include \"moc_c.cpp\"\n") << QByteArrayList{};
    QTest::newRow("not an include") << QByteArray("const char *s = \"moc_c.cpp\";\n#define X \"moc_d.cpp\"\n")
                                     << QByteArrayList{};
    QTest::newRow("another generated file") << QByteArray("#include \"c.moc\"\n#include \"moc_c.h\"\n")
                                             << QByteArrayList{};
}

void Bundles::mocFilesIncluded()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, included);
    // Compared as sets, so the order in which names are found and any repeats do not matter.
    QSet<QByteArray> expected(included.begin(), included.end());
    QCOMPARE(::mocFilesIncluded(text), expected);
}

// A bundle includes each file once it is given, in order; the list is
// sorted and without repeats, as CMake writes it.
void Bundles::texts()
{
    const QByteArray bundle = bundleText({ "/s/moc_b.cpp", "/s/moc_a.cpp" });
    QVERIFY(bundle.endsWith("#include \"/s/moc_b.cpp\"\n#include \"/s/moc_a.cpp\"\n"));
    // An empty list gives a text without any include line.
    QCOMPARE(bundleText({}).count("#include"), 0);
    // The repeated moc_b.cpp appears once, and moc_a.cpp moves ahead of it.
    QCOMPARE(outputsListText({ "/s/moc_b.cpp", "/s/moc_a.cpp", "/s/moc_b.cpp" }), QByteArray("/s/moc_a.cpp\n/s/moc_b.cpp\n"));
}

QTEST_GUILESS_MAIN(Bundles)
#include "tst_bundles.moc"
