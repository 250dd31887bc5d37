// Which metadata files a header's Q_PLUGIN_METADATA names, branch by branch
// as moc keeps them. Where the header alone settles a branch, the answer is
// moc's own: each such row is checked against the real moc's dependency
// file when the Qt 6 tools are installed. Where it does not, every branch
// that may be kept counts.
#include "generate/pluginmetadata.h"

#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <optional>

class PluginMetadata : public QObject
{
    Q_OBJECT

private slots:
    void filesNamed_data();
    void filesNamed();
};

namespace {

QByteArray header(const QByteArray &body)
{
    return "#include <QObject>\nclass P : public QObject\n{\n    Q_OBJECT\n" + body + "};\n";
}

QByteArray macro(const QByteArray &file)
{
    return "    Q_PLUGIN_METADATA(IID \"x\" FILE \"" + file + "\")\n";
}

// The metadata files the real moc reads for the header, from its
// dependency file; empty when no moc is to be had.
std::optional<QByteArrayList> mocReads(const QByteArray &text, const QByteArrayList &files)
{
    const QString moc = QStringLiteral("/usr/lib/qt6/libexec/moc");
    if (!QFileInfo::exists(moc))
        return std::nullopt;
    QTemporaryDir dir;
    for (const QByteArray &name : files + QByteArrayList{ "p.h" }) {
        QFile file(dir.path() + '/' + QString::fromUtf8(name));
        if (!file.open(QIODevice::WriteOnly))
            return std::nullopt;
        file.write(name == "p.h" ? text : QByteArray("{}"));
    }
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(moc, { "p.h", "-o", "moc_p.cpp", "--output-dep-file" });
    if (!process.waitForFinished(30000))
        return std::nullopt;
    QFile depends(dir.path() + "/moc_p.cpp.d");
    if (!depends.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArrayList read;
    for (QByteArray line : depends.readAll().split('\n')) {
        line = line.trimmed();
        if (line.endsWith('\\'))
            line.chop(1);
        line = line.trimmed();
        if (line.endsWith(".json"))
            read << line.mid(line.lastIndexOf('/') + 1);
    }
    return read;
}

} // namespace

void PluginMetadata::filesNamed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("files");
    QTest::addColumn<bool>("asMoc"); // the header alone settles it: moc reads exactly these

    QTest::newRow("one macro") << header(macro("a.json")) << QByteArrayList{ "a.json" } << true;
    QTest::newRow("#if 0, then the live one")
        << header("#if 0\n" + macro("gone.json") + "#endif\n" + macro("x.json")) << QByteArrayList{ "x.json" } << true;
    QTest::newRow("#if 0 ... #else")
        << header("#if 0\n" + macro("a.json") + "#else\n" + macro("b.json") + "#endif\n") << QByteArrayList{ "b.json" }
        << true;
    QTest::newRow("#if 1 ... #else")
        << header("#if 1\n" + macro("a.json") + "#else\n" + macro("b.json") + "#endif\n") << QByteArrayList{ "a.json" }
        << true;
    QTest::newRow("#if 0 ... #elif 1")
        << header("#if 0\n" + macro("a.json") + "#elif 1\n" + macro("b.json") + "#endif\n")
        << QByteArrayList{ "b.json" } << true;
    QTest::newRow("#ifdef of what nothing defines, #else")
        << header("#ifdef NOT_DEFINED\n" + macro("gone.json") + "#else\n" + macro("x.json") + "#endif\n")
        << QByteArrayList{ "x.json" } << true;
    QTest::newRow("#ifndef Q_MOC_RUN")
        << header("#ifndef Q_MOC_RUN\n" + macro("a.json") + "#endif\n" + macro("b.json")) << QByteArrayList{ "b.json" }
        << true;
    QTest::newRow("#if defined(Q_MOC_RUN) && !defined(X)")
        << header("#if defined(Q_MOC_RUN) && !defined(X)\n" + macro("a.json") + "#endif\n") << QByteArrayList{ "a.json" }
        << true;
    QTest::newRow("a macro the header defines")
        << "#define HAVE_A 1\n" + header("#if HAVE_A\n" + macro("a.json") + "#else\n" + macro("b.json") + "#endif\n")
        << QByteArrayList{ "a.json" } << true;
    QTest::newRow("a macro the header undefines")
        << "#define HAVE_A\n#undef HAVE_A\n" + header("#ifdef HAVE_A\n" + macro("a.json") + "#endif\n")
        << QByteArrayList{} << true;
    QTest::newRow("QT_VERSION, which moc cannot see without include paths")
        << header("#if QT_VERSION >= 0x050000\n" + macro("a.json") + "#else\n" + macro("b.json") + "#endif\n")
        << QByteArrayList{ "b.json" } << true;
    QTest::newRow("nested in a branch left out")
        << header("#if 0\n#if 1\n" + macro("a.json") + "#else\n" + macro("b.json") + "#endif\n#endif\n" + macro("c.json"))
        << QByteArrayList{ "c.json" } << true;
    QTest::newRow("a define in a branch left out")
        << "#if 0\n#define HAVE_A\n#endif\n" + header("#ifdef HAVE_A\n" + macro("a.json") + "#endif\n")
        << QByteArrayList{} << true;
    QTest::newRow("a directive over two lines")
        << header("#if defined(NOT_DEFINED) || \\\n    0\n" + macro("a.json") + "#endif\n") << QByteArrayList{}
        << true;
    QTest::newRow("a comment after the condition")
        << header("#if 0 // for later\n" + macro("a.json") + "#endif /* done */\n") << QByteArrayList{} << true;
    QTest::newRow("undefined in a branch that may be kept")
        << "#define HAVE_A 1\n#if QT_VERSION_CHECK(5, 0, 0)\n#undef HAVE_A\n#endif\n"
               + header("#ifdef HAVE_A\n" + macro("a.json") + "#else\n" + macro("b.json") + "#endif\n")
        << QByteArrayList{ "a.json", "b.json" } << false;
    // What a file included in quotes may define, moc may know: both count.
    QTest::newRow("a macro an included file may define")
        << "#include \"config.h\"\n" + header("#ifdef HAVE_A\n" + macro("a.json") + "#else\n" + macro("b.json")
                                              + "#endif\n")
        << QByteArrayList{ "a.json", "b.json" } << false;
    QTest::newRow("a condition that calls a macro")
        << header("#if QT_VERSION_CHECK(5, 0, 0)\n" + macro("a.json") + "#else\n" + macro("b.json") + "#endif\n")
        << QByteArrayList{ "a.json", "b.json" } << false;
}

void PluginMetadata::filesNamed()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, files);
    QFETCH(bool, asMoc);
    QCOMPARE(pluginMetadataFilesIn(text), files);
    if (!asMoc)
        return;
    const std::optional<QByteArrayList> moc = mocReads(text, { "a.json", "b.json", "c.json", "x.json", "gone.json" });
    if (moc)
        QCOMPARE(*moc, files);
}

QTEST_GUILESS_MAIN(PluginMetadata)
#include "tst_pluginmetadata.moc"
