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

void Bundles::manifest_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QList<int>>("headers"); // of each bundle, target after target
    QTest::addColumn<QList<int>>("sources"); // of each target
    QTest::newRow("two targets, one in two bundles")
        << QByteArray("kelvor bundles 2\nlist /b/.kelvor-step/moc-outputs.txt\n"
                      "target\nsource /s/a.cpp\nbundle /b/.kelvor-step/app_mocs_0.cpp\nheader /s/a.h\nheader /s/b.h\n"
                      "bundle /b/.kelvor-step/app_mocs_1.cpp\nheader /s/c.h\n"
                      "target\nbundle /b/lib/.kelvor-step/lib_mocs_0.cpp\nheader /s/lib/c.h\n")
        << true << QList<int>{ 2, 1, 1 } << QList<int>{ 1, 0 };
    QTest::newRow("a path with spaces, and a drive")
        << QByteArray("kelvor bundles 2\ntarget\nsource C:/s/a b.cpp\nbundle C:/b/x y.cpp\nheader C:/s/a b.h\n")
        << true << QList<int>{ 1 } << QList<int>{ 1 };
    QTest::newRow("an older format") << QByteArray("kelvor bundles 1\nbundle /b.cpp\n") << false << QList<int>{} << QList<int>{};
    QTest::newRow("a relative path") << QByteArray("kelvor bundles 2\ntarget\nbundle b.cpp\n") << false << QList<int>{}
                                     << QList<int>{};
    QTest::newRow("a bundle before any target") << QByteArray("kelvor bundles 2\nbundle /b.cpp\n") << false << QList<int>{}
                                                << QList<int>{};
    QTest::newRow("a header before any bundle") << QByteArray("kelvor bundles 2\ntarget\nheader /s/a.h\n") << false
                                                << QList<int>{} << QList<int>{};
    QTest::newRow("a word of no meaning") << QByteArray("kelvor bundles 2\ntarget\nbundle /b.cpp\nrun /bin/sh\n") << false
                                          << QList<int>{} << QList<int>{};
}

void Bundles::manifest()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, read);
    QFETCH(QList<int>, headers);
    QFETCH(QList<int>, sources);
    BundleManifest manifest;
    QString error;
    QCOMPARE(parseBundleManifest(text, manifest, error), read);
    QCOMPARE(error.isEmpty(), read);
    if (!read)
        return;
    QList<int> headersRead, sourcesRead;
    for (const BundleTarget &target : manifest.targets) {
        sourcesRead << int(target.sources.size());
        for (const Bundle &bundle : target.bundles)
            headersRead << int(bundle.headers.size());
    }
    QCOMPARE(headersRead, headers);
    QCOMPARE(sourcesRead, sources);
}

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
    QSet<QByteArray> expected(included.begin(), included.end());
    QCOMPARE(::mocFilesIncluded(text), expected);
}

// A bundle includes each file once it is given, in order; the list is
// sorted and without repeats, as CMake writes it.
void Bundles::texts()
{
    const QByteArray bundle = bundleText({ "/s/moc_b.cpp", "/s/moc_a.cpp" });
    QVERIFY(bundle.endsWith("#include \"/s/moc_b.cpp\"\n#include \"/s/moc_a.cpp\"\n"));
    QCOMPARE(bundleText({}).count("#include"), 0);
    QCOMPARE(outputsListText({ "/s/moc_b.cpp", "/s/moc_a.cpp", "/s/moc_b.cpp" }), QByteArray("/s/moc_a.cpp\n/s/moc_b.cpp\n"));
}

QTEST_GUILESS_MAIN(Bundles)
#include "tst_bundles.moc"
