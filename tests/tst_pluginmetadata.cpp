// Which metadata files a header may name for moc. kelvor cannot run moc's
// preprocessor, so it names every file a literal may give, and never fewer
// than moc reads: each row is checked against the real moc's dependency
// file when the Qt 6 tools are installed, with every file the row names
// there to be read.
#include "find/pluginmetadata.h"

#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <optional>

using Files = QVector<QPair<QByteArray, QByteArray>>;
Q_DECLARE_METATYPE(Files)

class PluginMetadata : public QObject
{
    Q_OBJECT

private slots:
    void filesNamed_data();
    void filesNamed();
    void namesOfAnyNumber();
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

// The metadata files the real moc reads for the header, started in the
// directory that holds it and the other files, from its dependency file;
// nothing when no moc is to be had.
std::optional<QByteArrayList> mocReads(const QByteArray &text, const Files &others)
{
    const QString moc = QStringLiteral("/usr/lib/qt6/libexec/moc");
    if (!QFileInfo::exists(moc))
        return std::nullopt;
    QTemporaryDir dir;
    for (const auto &file : others + Files{ { "p.h", text } }) {
        QFile out(dir.path() + '/' + QString::fromUtf8(file.first));
        if (!out.open(QIODevice::WriteOnly))
            return std::nullopt;
        out.write(file.second);
    }
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(moc, { "p.h", "-o", "moc_p.cpp", "--output-dep-file" });
    if (!process.waitForFinished(30000))
        return std::nullopt;
    QFile depends(dir.path() + "/moc_p.cpp.d");
    QByteArrayList read;
    if (!depends.open(QIODevice::ReadOnly))
        return read; // moc wrote nothing: it read no metadata
    for (QByteArray line : depends.readAll().split('\n')) {
        line = line.trimmed();
        if (line.endsWith('\\'))
            line.chop(1);
        line = line.trimmed();
        const QByteArray name = line.mid(line.lastIndexOf('/') + 1);
        for (const auto &file : others) {
            if (file.first == name && name != "config.h" && name != "defs.h")
                read << name;
        }
    }
    return read;
}

} // namespace

void PluginMetadata::filesNamed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Files>("others"); // beside the header: its metadata, and files it includes
    QTest::addColumn<QByteArrayList>("named");

    const QByteArray json = "{}";
    const Files abc{ { "a.json", json }, { "b.json", json }, { "c.json", json } };
    QTest::newRow("one macro") << header(macro("a.json")) << abc << QByteArrayList{ "a.json" };
    QTest::newRow("two classes") << header(macro("a.json")) + header(macro("b.json")) << abc
                                 << QByteArrayList{ "a.json", "b.json" };
    // Where moc's preprocessor decides, every branch counts.
    QTest::newRow("#if 0 ... #else") << header("#if 0\n" + macro("a.json") + "#else\n" + macro("b.json") + "#endif\n")
                                     << abc << QByteArrayList{ "a.json", "b.json" };
    QTest::newRow("#ifndef Q_MOC_RUN") << header("#ifndef Q_MOC_RUN\n" + macro("a.json") + "#endif\n" + macro("b.json"))
                                       << abc << QByteArrayList{ "a.json", "b.json" };
    QTest::newRow("a macro an included file defines, <config.h> beside it")
        << "#include <config.h>\n" + header("#ifdef HAVE_A\n" + macro("a.json") + "#else\n" + macro("b.json") + "#endif\n")
        << abc + Files{ { "config.h", "#define HAVE_A\n" } } << QByteArrayList{ "a.json", "b.json" };
    QTest::newRow("a quoted include that redefines a macro")
        << "#define HAVE_A 0\n#include \"defs.h\"\n"
               + header("#if HAVE_A\n" + macro("a.json") + "#else\n" + macro("b.json") + "#endif\n")
        << abc + Files{ { "defs.h", "#undef HAVE_A\n#define HAVE_A 1\n" } } << QByteArrayList{ "a.json", "b.json" };
    QTest::newRow("a comment before #define")
        << "/* c */ #define HAVE_A\n" + header("#ifdef HAVE_A\n" + macro("a.json") + "#endif\n") << abc
        << QByteArrayList{ "a.json" };
    QTest::newRow("#undef Q_MOC_RUN")
        << "#undef Q_MOC_RUN\n" + header("#ifndef Q_MOC_RUN\n" + macro("a.json") + "#endif\n") << abc
        << QByteArrayList{ "a.json" };
    QTest::newRow("a number beyond int")
        << header("#if 4294967296 > 1\n" + macro("a.json") + "#endif\n") << abc << QByteArrayList{ "a.json" };
    QTest::newRow("%:define")
        << "%:define HAVE_A\n" + header("#ifdef HAVE_A\n" + macro("a.json") + "#endif\n") << abc
        << QByteArrayList{ "a.json" };
    // A name given through a macro.
    QTest::newRow("inside a wrapper macro")
        << "#define DECLARE_PLUGIN(json) Q_PLUGIN_METADATA(IID \"x\" FILE json)\n"
               + header("    DECLARE_PLUGIN(\"c.json\")\n")
        << abc << QByteArrayList{ "c.json" };
    QTest::newRow("FILE F, F defined as the name")
        << "#define F \"a.json\"\n" + header("    Q_PLUGIN_METADATA(IID \"x\" FILE F)\n") << abc
        << QByteArrayList{ "a.json" };
    // Literals written one after another are one name, as moc joins them.
    QTest::newRow("literals written one after another")
        << header("    Q_PLUGIN_METADATA(IID \"x\" FILE \"a\" \".json\")\n") << abc
        << QByteArrayList{ "a.json" };
    QTest::newRow("joined across a block comment")
        << header("    Q_PLUGIN_METADATA(IID \"x\" FILE \"meta\" /* c */ \".json\")\n")
        << Files{ { "meta.json", json } } << QByteArrayList{ "meta.json" };
    QTest::newRow("joined across a line comment")
        << header("    Q_PLUGIN_METADATA(IID \"x\" FILE \"meta\" // c\n \".json\")\n")
        << Files{ { "meta.json", json } } << QByteArrayList{ "meta.json" };
    QTest::newRow("joined from nine literals")
        << header("    Q_PLUGIN_METADATA(IID \"x\" FILE \"m\" \"e\" \"t\" \"a\" \"-\" \"n\" \"e\" \"w\" \".json\")\n")
        << Files{ { "meta-new.json", json } } << QByteArrayList{ "meta-new.json" };
    QTest::newRow("joined across lines")
        << header("    Q_PLUGIN_METADATA(IID \"x\" FILE \"me\"\n    \"ta.json\")\n")
        << Files{ { "meta.json", json } } << QByteArrayList{ "meta.json" };
    // moc's preprocessor takes a directive out of the line of tokens, and
    // the lines it leaves out too: literals are joined across it, both with
    // the lines up to the next directive and without them (each since the
    // header's first directive, the #include).
    QTest::newRow("joined across #if 1")
        << header("    Q_PLUGIN_METADATA(IID \"x\" FILE \"meta\"\n#if 1\n    \".json\"\n#endif\n    )\n")
        << Files{ { "meta.json", json } } << QByteArrayList{ "meta.json", ".json", "meta" };
    QTest::newRow("joined across #pragma")
        << header("    Q_PLUGIN_METADATA(IID \"x\" FILE \"meta\"\n#pragma GCC diagnostic push\n    \".json\")\n")
        << Files{ { "meta.json", json } } << QByteArrayList{ "meta.json", ".json", "meta" };
    QTest::newRow("FILE, then #if 1")
        << header("    Q_PLUGIN_METADATA(IID \"x\" FILE\n#if 1\n    \"plugin.meta\"\n#endif\n    )\n")
        << Files{ { "plugin.meta", json } } << QByteArrayList{ "plugin.meta" };
    QTest::newRow("joined across lines #if 0 leaves out")
        << header("    Q_PLUGIN_METADATA(IID \"x\" FILE \"meta\"\n#if 0\n    \"-old\"\n#endif\n    \".json\")\n")
        << Files{ { "meta.json", json }, { "meta-old.json", json } }
        << QByteArrayList{ "meta-old.json", "-old.json", "meta.json", ".json", "meta-old", "meta" };
    QTest::newRow("a name that does not end in .json")
        << header("    Q_PLUGIN_METADATA(IID \"x\" FILE \"a.txt\")\n") << Files{ { "a.txt", json } }
        << QByteArrayList{ "a.txt" };
    // How lines end.
    QTest::newRow("a backslash-newline inside the macro")
        << header("    Q_PLUGIN_METADATA(IID \"x\" \\\n FILE \"a.json\")\n") << abc << QByteArrayList{ "a.json" };
    QTest::newRow("a backslash-newline inside the name")
        << header("    Q_PLUGIN_METADATA(IID \"x\" FILE \"a.js\\\non\")\n") << abc << QByteArrayList{ "a.json" };
    QTest::newRow("CR-only line ends")
        << QByteArray(header("#if 0\n" + macro("a.json") + "#endif\n")).replace('\n', '\r') << abc
        << QByteArrayList{ "a.json" };
    // What is no name.
    QTest::newRow("a name in a comment counts too")
        << header("    // Q_PLUGIN_METADATA(IID \"x\" FILE \"a.json\")\n") << abc << QByteArrayList{ "a.json" };
    // The word FILE in a literal is no keyword.
    QTest::newRow("an IID that holds the word FILE")
        << header("    Q_PLUGIN_METADATA(IID \"FILE\" FILE \"b.json\")\n") << abc
        << QByteArrayList{ "b.json" };
    // What a lexer might take for the start or the end of something else.
    QTest::newRow("a quote in a character literal")
        << header("    char q = '\"';\n" + macro("a.json")) << abc << QByteArrayList{ "a.json" };
    QTest::newRow("digit separators")
        << header("    int n = 1'000'000;\n" + macro("a.json")) << abc << QByteArrayList{ "a.json" };
    QTest::newRow("a raw string with quotes and a comment's start")
        << header("    const char *r = R\"x(a\"/*b)\")x\";\n" + macro("a.json")) << abc << QByteArrayList{ "a.json" };
    QTest::newRow("a comment that opens a quote")
        << header("    /* don't \"quote */\n" + macro("a.json")) << abc << QByteArrayList{ "a.json" };
    QTest::newRow("an escaped quote inside a literal")
        << header("    QString s = \"say \\\"hi\\\" .json\";\n" + macro("a.json")) << abc
        << QByteArrayList{ "say \\\"hi\\\" .json", "a.json" };
    QTest::newRow("a directive's literal is a name of its own")
        << "#define A \"a.json\"\n\"b\" \".json\"\n" + header("") << abc << QByteArrayList{ "a.json", "b.json" };
    QTest::newRow("no metadata") << header("") << abc << QByteArrayList{};
    QTest::newRow("an identifier ending in json") << header("    int to_json = 1; QString s = \"x\";\n") << abc
                                                   << QByteArrayList{};
}

void PluginMetadata::filesNamed()
{
    QFETCH(QByteArray, text);
    QFETCH(Files, others);
    QFETCH(QByteArrayList, named);
    const QByteArrayList names = pluginMetadataFilesIn({ text }).names;
    QCOMPARE(names, named);
    // Read a chunk at a time, split anywhere, it names the same.
    for (int split = 1; split < text.size(); ++split) {
        QByteArrayList inTwo = pluginMetadataFilesIn({ text.left(split), text.mid(split) }).names;
        std::sort(inTwo.begin(), inTwo.end());
        QByteArrayList sorted = named;
        std::sort(sorted.begin(), sorted.end());
        QVERIFY2(inTwo == sorted, qPrintable(QStringLiteral("split at %1: ").arg(split) + QString::fromUtf8(inTwo.join(' '))));
    }
    const std::optional<QByteArrayList> moc = mocReads(text, others);
    if (!moc)
        return;
    for (const QByteArray &read : *moc)
        QVERIFY2(names.contains(read), read + " is read by moc, but not named");
}

// However many literals are joined, and however many names a header holds,
// what is kept stays small: a joined literal longer than a path names
// nothing, and past a bound of names, none is kept and the output is made
// on every run.
void PluginMetadata::namesOfAnyNumber()
{
    QByteArray joined = "    Q_PLUGIN_METADATA(IID \"x\" FILE";
    for (int i = 0; i < 200000; ++i)
        joined += " \"a.json\"";
    const PluginMetadataNames one = pluginMetadataFilesIn({ header(joined + ")\n" + macro("b.json")) });
    QCOMPARE(one.names, QByteArrayList{ "b.json" });
    QVERIFY(!one.tooMany);

    QByteArray distinct;
    for (int i = 0; i < 2000; ++i)
        distinct += "    \"n" + QByteArray::number(i) + ".json\";\n";
    const PluginMetadataNames many = pluginMetadataFilesIn({ header(distinct) });
    QVERIFY(many.tooMany);
    QCOMPARE(many.names, QByteArrayList());
}

QTEST_GUILESS_MAIN(PluginMetadata)
#include "tst_pluginmetadata.moc"
