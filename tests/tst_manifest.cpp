// What kelvor-depfile makes of the CMake package's manifest, which
// generated files a source includes itself, and the texts the step writes
// for a CMake project: its bundles, the list of its outputs, and the
// scripts that give each input its target's options; the paths it resolves,
// and what it keeps of the sources it read.
#include "remember/includerecord.h"
#include "report/bundles.h"
#include "report/manifest.h"
#include "report/toolscript.h"
#include "remember/optionsmark.h"
#include "os/files.h"

#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

// Qt Test runs each private slot in turn, and a slot with a _data partner once for every row that
// partner adds, its columns fetched by name. The slots share no state: each builds its own text,
// temporary directory or cache, so their order does not matter. Parsers and text builders are
// checked against literal rows. The tool script is really run under /bin/sh, with two small
// scripts taking the tool's and the wrapper's places. RealPaths is held to realPath on a tree of
// links, and IncludeRecord is written and read back under a cache directory the slot points
// XDG_CACHE_HOME at.
class Manifest : public QObject
{
    Q_OBJECT

private slots:
    void manifest_data();
    void manifest();
    void generatedIncludes_data();
    void generatedIncludes();
    void texts();
    void toolScript_data();
    void toolScript();
    void marks_data();
    void marks();
    void realPaths_data();
    void realPaths();
    void includeRecord_data();
    void includeRecord();
};

void Manifest::manifest_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QList<int>>("headers"); // of each bundle, target after target
    QTest::addColumn<QList<int>>("sources"); // of each target
    QTest::addColumn<QByteArrayList>("flags"); // what each target's forms and collections have of their own
    QTest::addColumn<QByteArrayList>("includes"); // each target's include directories, target after target
    // A flags line before any target is taken, as the first row reads.
    const QByteArray head = "kelvor manifest 3\nlist /b/.kelvor-step/outputs.txt\nflags moc /b/.kelvor-step/none.moc\n";
    QTest::newRow("two targets, one in two bundles")
        << QByteArray(head + "left-out /s/tr.qrc\n"
                      "target app\ndir /b/.kelvor-step/app\nflags moc /b/app.moc\nflags uic /b/app.uic\n"
                      "source /s/a.cpp\nsearch /s/forms\ninclude /s/inc\ninclude /b/app\n"
                      "form /s/w.ui\nflags uic /b/w.uic\ncollection /s/r.qrc\n"
                      "bundle /b/.kelvor-step/app_mocs_0.cpp\nheader /s/a.h\nheader /s/b.h\n"
                      "bundle /b/.kelvor-step/app_mocs_1.cpp\nheader /s/c.h\n"
                      "target lib\ndir /b/lib/.kelvor-step/lib\nbundle /b/lib/.kelvor-step/lib_mocs_0.cpp\nheader /s/lib/c.h\n")
        << true << QList<int>{ 2, 1, 1 } << QList<int>{ 1, 0 } << QByteArrayList{ "/b/w.uic", "" }
        << QByteArrayList{ "/s/inc", "/b/app" };
    // The argument is the rest of the line, spaces and all, so the target is named "a b", and a
    // path starting with a drive counts as absolute.
    QTest::newRow("a path with spaces, and a drive")
        << QByteArray("kelvor manifest 3\ntarget a b\nsource C:/s/a b.cpp\nbundle C:/b/x y.cpp\nheader C:/s/a b.h\n")
        << true << QList<int>{ 1 } << QList<int>{ 1 } << QByteArrayList{} << QByteArrayList{};
    // Each row from here breaks one rule and must fail with an error; its lists stay empty because
    // the slot stops before reading them. This one names another format.
    QTest::newRow("an older format") << QByteArray("kelvor bundles 2\ntarget\nbundle /b.cpp\n") << false << QList<int>{}
                                     << QList<int>{} << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("a relative path") << QByteArray("kelvor manifest 3\ntarget t\nbundle b.cpp\n") << false << QList<int>{}
                                     << QList<int>{} << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("a bundle before any target") << QByteArray("kelvor manifest 3\nbundle /b.cpp\n") << false
                                                << QList<int>{} << QList<int>{} << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("a header before any bundle") << QByteArray("kelvor manifest 3\ntarget t\nheader /s/a.h\n") << false
                                                << QList<int>{} << QList<int>{} << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("a target with no name") << QByteArray("kelvor manifest 3\ntarget\n") << false << QList<int>{}
                                           << QList<int>{} << QByteArrayList{} << QByteArrayList{};
    // A flags line must name a generator the parser knows, as moc and uic are above.
    QTest::newRow("flags of no generator") << QByteArray("kelvor manifest 3\nflags cc /b/x\n") << false << QList<int>{}
                                           << QList<int>{} << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("a relative include directory") << QByteArray("kelvor manifest 3\ntarget t\ninclude inc\n") << false
                                                  << QList<int>{} << QList<int>{} << QByteArrayList{} << QByteArrayList{};
    // A keyword of no meaning fails the whole manifest rather than being skipped.
    QTest::newRow("a word of no meaning") << QByteArray("kelvor manifest 3\ntarget t\nbundle /b.cpp\nrun /bin/sh\n") << false
                                          << QList<int>{} << QList<int>{} << QByteArrayList{} << QByteArrayList{};
}

// Flattens what was read, target after target, into lists compared whole with the row's columns.
void Manifest::manifest()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, read);
    QFETCH(QList<int>, headers);
    QFETCH(QList<int>, sources);
    QFETCH(QByteArrayList, flags);
    QFETCH(QByteArrayList, includes);
    StepManifest manifest;
    QString error;
    // Success and an empty error go together: a refused text must say why.
    QCOMPARE(parseStepManifest(text, manifest, error), read);
    QCOMPARE(error.isEmpty(), read);
    if (!read)
        return;
    QList<int> headersRead, sourcesRead;
    QByteArrayList flagsRead, includesRead;
    for (const ManifestTarget &target : manifest.targets) {
        sourcesRead << int(target.sources.size());
        includesRead += target.includeDirs;
        for (const Bundle &bundle : target.bundles)
            headersRead << int(bundle.headers.size());
        // Forms come before collections within a target, so a row's flags column lists each
        // target's forms, then its collections.
        for (const auto *inputs : { &target.forms, &target.collections }) {
            for (const ManifestInput &input : *inputs)
                flagsRead << input.flags;
        }
    }
    QCOMPARE(headersRead, headers);
    QCOMPARE(sourcesRead, sources);
    QCOMPARE(flagsRead, flags);
    QCOMPARE(includesRead, includes);
}

// From each include line the scan keeps: for moc_NAME.cpp the bare file name in mocFiles and the
// path without moc_ and .cpp in mocHeaders; for ui_NAME.h the path without ui_ and .h in forms;
// for NAME.moc the name as written in ownMoc. So "sub/moc_a.cpp" gives moc_a.cpp and sub/a, and
// "forms/ui_about.h" gives forms/about.
void Manifest::generatedIncludes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("mocFiles");
    QTest::addColumn<QByteArrayList>("ownMoc");
    QTest::addColumn<QByteArrayList>("forms");
    QTest::addColumn<QByteArrayList>("mocHeaders");
    QTest::newRow("at the end of its class's .cpp") << QByteArray("void C::f() {}\n#include \"moc_c.cpp\"\n")
                                                     << QByteArrayList{ "moc_c.cpp" } << QByteArrayList{} << QByteArrayList{}
                                                     << QByteArrayList{ "c" };
    // Spaces after the #, angle brackets and a leading tab still make an include line.
    QTest::newRow("with a path, in angle brackets, spaced")
        << QByteArray("#  include <sub/moc_a.cpp>\n\t#include \"../moc_b.cpp\"\n") << QByteArrayList{ "moc_a.cpp", "moc_b.cpp" }
        << QByteArrayList{} << QByteArrayList{} << QByteArrayList{ "sub/a", "../b" };
    QTest::newRow("its own moc file, and forms")
        << QByteArray("#include \"ui_window.h\"\n#include \"forms/ui_about.h\"\nclass X {};\n#include \"x.moc\"\n")
        << QByteArrayList{} << QByteArrayList{ "x.moc" } << QByteArrayList{ "window", "forms/about" } << QByteArrayList{};
    // Only include directives count; the same names commented out, in a string or in a #define
    // give nothing.
    QTest::newRow("a line comment") << QByteArray("// #include \"moc_c.cpp\"\n") << QByteArrayList{} << QByteArrayList{}
                                    << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("not an include") << QByteArray("const char *s = \"moc_c.cpp\";\n#define X \"c.moc\"\n")
                                     << QByteArrayList{} << QByteArrayList{} << QByteArrayList{} << QByteArrayList{};
    // An empty NAME, or moc_ ending in .h, fits none of the three forms.
    QTest::newRow("other generated files")
        << QByteArray("#include \"moc_c.h\"\n#include \"ui_.h\"\n#include \".moc\"\n#include \"moc_.cpp\"\n")
        << QByteArrayList{} << QByteArrayList{} << QByteArrayList{} << QByteArrayList{};
}

void Manifest::generatedIncludes()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, mocFiles);
    QFETCH(QByteArrayList, ownMoc);
    QFETCH(QByteArrayList, forms);
    QFETCH(QByteArrayList, mocHeaders);
    // The leading :: names the free function, which the slot of the same name would otherwise
    // hide.
    const GeneratedIncludes found = ::generatedIncludes(text);
    QCOMPARE(found.mocFiles, mocFiles);
    QCOMPARE(found.ownMoc, ownMoc);
    QCOMPARE(found.forms, forms);
    QCOMPARE(found.mocHeaders, mocHeaders);
}

// A bundle includes each file once it is given, in order; the list is
// sorted and without repeats, and read back as it was written.
void Manifest::texts()
{
    const QByteArray bundle = bundleText({ "/s/moc_b.cpp", "/s/moc_a.cpp" });
    QVERIFY(bundle.endsWith("#include \"/s/moc_b.cpp\"\n#include \"/s/moc_a.cpp\"\n"));
    // With no files there is no #include at all; the check counts includes rather than asking for
    // an empty text.
    QCOMPARE(bundleText({}).count("#include"), 0);
    // Three names in, two lines out, moc_a.cpp first.
    const QByteArray list = outputsListText({ "/s/moc_b.cpp", "/s/moc_a.cpp", "/s/moc_b.cpp" });
    QCOMPARE(list, QByteArray("/s/moc_a.cpp\n/s/moc_b.cpp\n"));
    QList<QByteArray> files;
    QVERIFY(parseOutputsList(list, files));
    QCOMPARE(files, (QList<QByteArray>{ "/s/moc_a.cpp", "/s/moc_b.cpp" }));
    // A line that is not an absolute path fails the whole list.
    QVERIFY(!parseOutputsList("moc_a.cpp\n", files));
}

// The wrapper prints --generate, the input's target name, the tool, that target's options, --,
// then kelvor's arguments unchanged. The target is the case whose inputs hold the input path;
// /s/x.h is in none, so it goes to the case with no inputs, named none.
void Manifest::toolScript_data()
{
    QTest::addColumn<QByteArrayList>("arguments"); // as kelvor gives them
    QTest::addColumn<QByteArrayList>("given");     // what the wrapper gets ("TOOL" stands for the tool's path)
    // A quote, double quotes, $HOME and backticks: unquoted, the shell would split or expand them,
    // so the row checks the path arrives byte for byte.
    const QByteArray odd = "/s/it's a \"$HOME\" `x`.h";
    QTest::newRow("an input of the first target")
        << QByteArrayList{ "/s/a.h", "-o", "/s/moc_a.cpp" }
        << QByteArrayList{ "--generate", "app", "TOOL", "@/b/app.moc", "--", "/s/a.h", "-o", "/s/moc_a.cpp" };
    QTest::newRow("a name the shell would read otherwise")
        << QByteArrayList{ odd, "-o", "/s/moc_it.cpp" }
        << QByteArrayList{ "--generate", "app", "TOOL", "@/b/app.moc", "--", odd, "-o", "/s/moc_it.cpp" };
    // The options of lib come before kelvor's own, and "a b" stays one argument.
    QTest::newRow("an input of the second, after options of kelvor's")
        << QByteArrayList{ "-name", "resources", "/s/lib/b.h", "-o", "/s/lib/moc_b.cpp" }
        << QByteArrayList{ "--generate", "lib", "TOOL", "--flag", "a b", "--", "-name", "resources", "/s/lib/b.h", "-o",
                           "/s/lib/moc_b.cpp" };
    QTest::newRow("an input of none") << QByteArrayList{ "/s/x.h", "-o", "/s/moc_x.cpp" }
                                       << QByteArrayList{ "--generate", "none", "TOOL", "@/b/none.moc", "--", "/s/x.h",
                                                          "-o", "/s/moc_x.cpp" };
    QTest::newRow("asked its version, the tool itself") << QByteArrayList{ "-v" } << QByteArrayList{ "tool:", "-v" };
}

// The script, run by the shell, hands the wrapper the signature and the
// options of the input's target, then kelvor's arguments, each as it was;
// asked its version, the tool itself answers.
void Manifest::toolScript()
{
#ifdef Q_OS_WIN
    QSKIP("a script is a Unix shell's");
#endif
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArrayList, given);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Programs that say what they were given, one argument a line.
    const auto sayer = [&](const QString &name, const QByteArray &first) {
        QFile file(dir.path() + '/' + name);
        // An unopenable file gives an empty path, caught by the check after both calls.
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        // The loop prints each positional argument on its own line; the tool's extra first line
        // lets its output be told from the wrapper's.
        file.write("#!/bin/sh\n" + first + "for a; do printf '%s\\n' \"$a\"; done\n");
        file.close();
        // Owner execute is set so that the script can run these by path.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return file.fileName();
    };
    const QString tool = sayer("tool", "echo tool:\n");
    const QString wrapper = sayer("wrapper", "");
    QVERIFY(!tool.isEmpty() && !wrapper.isEmpty());
    // Each case is its inputs, its target name and its options; the third has no inputs and takes
    // every input the others do not list.
    const std::vector<ToolCase> cases{ { { "/s/a.h", "/s/it's a \"$HOME\" `x`.h" }, "app", { "@/b/app.moc" } },
                                       { { "/s/lib/b.h" }, "lib", { "--flag", "a b" } },
                                       { {}, "none", { "@/b/none.moc" } } };
    QFile script(dir.path() + "/moc.exe");
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(::toolScript(QFile::encodeName(tool), QFile::encodeName(wrapper), cases));
    script.close();
    QProcess process;
    QStringList texts;
    for (const QByteArray &argument : arguments)
        texts << QString::fromUtf8(argument);
    // Run through /bin/sh by name, so the script file needs no execute bit.
    process.start("/bin/sh", QStringList{ script.fileName() } + texts);
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 0);
    // Output ends in a newline, so the split leaves an empty last element, dropped next.
    QByteArrayList got = process.readAllStandardOutput().split('\n');
    got.removeLast();
    // The tool's path lies in a fresh temporary directory each run, so it is swapped for TOOL to
    // match the rows.
    for (QByteArray &word : got) {
        if (word == QFile::encodeName(tool))
            word = "TOOL";
    }
    QCOMPARE(got, given);
}

// The signature is made from a name, the tool's path and its options; each row gives what an
// output ends with and the signature to be read from it, empty where none should be.
void Manifest::marks_data()
{
    const QByteArray signature = optionsSignature("moc.exe", "/qt/moc", { "-I/a", "-DX" });
    QTest::addColumn<QByteArray>("end"); // of an output
    QTest::addColumn<QByteArray>("named");
    QTest::newRow("marked") << QByteArray("int x;\n" + optionsMark(signature)) << signature;
    QTest::newRow("no mark") << QByteArray("int x;\n") << QByteArray();
    // With its last five bytes gone, the mark is not whole and reads as none.
    QTest::newRow("a mark cut short") << optionsMark(signature).chopped(5) << QByteArray();
    QTest::newRow("text after the mark") << QByteArray(optionsMark(signature) + "int y;\n") << QByteArray();
    // Only the first two characters of the signature change, so the mark around it is as
    // optionsMark makes it.
    QTest::newRow("not a signature") << optionsMark("zz" + signature.mid(2)) << QByteArray();
}

// The mark an output bears is read back as the signature it was made
// under, and nothing else is: an output of no mark, or a mark that is not
// its end, is of other options.
void Manifest::marks()
{
    QFETCH(QByteArray, end);
    QFETCH(QByteArray, named);
    QCOMPARE(markedSignature(end), named);
    // This holds for every row, including the empty signature of the rows that read none: a mark
    // never outgrows optionsMarkReach.
    QVERIFY(optionsMark(named).size() <= optionsMarkReach);
    // Options that differ in a single path must change the signature; this check is the same on
    // every row.
    QVERIFY(optionsSignature("moc.exe", "/qt/moc", { "-I/a" }) != optionsSignature("moc.exe", "/qt/moc", { "-I/b" }));
}

// The tree: a/b holds w.h and x.h, link.h points at w.h, l at a, a/up back to the tree's top, and
// dangling.h at a name not there. So a/up/a/b/w.h leads to the same file as a/b/w.h.
void Manifest::realPaths_data()
{
    QTest::addColumn<QByteArray>("path"); // below the tree; asked twice, after all the others
    QTest::newRow("a file") << QByteArray("a/b/w.h");
    QTest::newRow("a directory") << QByteArray("a/b");
    QTest::newRow("a file beside another already resolved") << QByteArray("a/b/x.h");
    QTest::newRow("a link to a file") << QByteArray("a/b/link.h");
    QTest::newRow("a file through a linked directory") << QByteArray("l/b/w.h");
    QTest::newRow("a file below a link that leads up") << QByteArray("a/up/a/b/w.h");
    QTest::newRow("up through a linked directory") << QByteArray("l/b/../b/w.h");
    QTest::newRow("a name that is not there") << QByteArray("a/b/gone.h");
    QTest::newRow("below a directory that is not there") << QByteArray("a/gone/w.h");
    QTest::newRow("a dangling link") << QByteArray("a/b/dangling.h");
    QTest::newRow("a dot") << QByteArray("a/./b/w.h");
    QTest::newRow("two slashes") << QByteArray("a//b/w.h");
}

// Resolved a directory at a time, each path is what realPath makes of it:
// links anywhere in it, "." and "..", and names that are not there.
void Manifest::realPaths()
{
#ifdef Q_OS_WIN
    QSKIP("links of the tree are made the Unix way");
#endif
    QFETCH(QByteArray, path);
    QTemporaryDir tree;
    // The trailing slash lets each row's relative path be appended as it is.
    const QByteArray root = QFile::encodeName(tree.path()) + '/';
    QVERIFY(QDir().mkpath(tree.path() + "/a/b"));
    for (const char *file : { "a/b/w.h", "a/b/x.h" }) {
        QFile made(tree.path() + '/' + file);
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    // Link targets are relative, read from the link's own directory, so a/up leads to the tree's
    // top.
    QVERIFY(QFile::link("w.h", tree.path() + "/a/b/link.h"));
    QVERIFY(QFile::link("a", tree.path() + "/l"));
    QVERIFY(QFile::link("..", tree.path() + "/a/up"));
    QVERIFY(QFile::link("nowhere.h", tree.path() + "/a/b/dangling.h"));
    RealPaths realPaths;
    // Others first: the path meets directories resolved already.
    for (const QByteArray &other : { root + "a/b/w.h", root + "l/b/x.h", root + "a/up/a" })
        QCOMPARE(realPaths.of(other), realPath(other));
    QCOMPARE(realPaths.of(root + path), realPath(root + path));
    // The second answer must agree too, after the first has gone through every directory of the
    // path.
    QCOMPARE(realPaths.of(root + path), realPath(root + path));
    // A directory asked for before it was there, then made as a link.
    QCOMPARE(realPaths.of(root + "gone/b/w.h"), realPath(root + "gone/b/w.h"));
    QVERIFY(QFile::link("a", tree.path() + "/gone"));
    // Now gone is a link to a, and the answer must follow it, not what was found while gone was
    // missing.
    QCOMPARE(realPaths.of(root + "gone/b/w.h"), realPath(root + "gone/b/w.h"));
}

// Each row names one thing altered between noting a source and looking it up; believed says
// whether the lookup should find it where stat sees every change. Row fresh notes times equal to
// now, and mapped notes with the last argument false.
void Manifest::includeRecord_data()
{
    QTest::addColumn<QString>("change"); // between the run that noted a source and the next
    QTest::addColumn<bool>("believed");
    QTest::newRow("none") << "" << true;
    QTest::newRow("another size") << "size" << false;
    QTest::newRow("another modification time") << "modified" << false;
    QTest::newRow("another change time") << "changed" << false;
    QTest::newRow("another inode") << "inode" << false;
    QTest::newRow("another device") << "device" << false;
    QTest::newRow("noted as it was written") << "fresh" << false;
    QTest::newRow("noted where a mapped write leaves its times") << "mapped" << false;
    QTest::newRow("the record of another build") << "other build" << false;
    QTest::newRow("the record cut short") << "cut" << false;
    QTest::newRow("a byte of the record changed") << "byte" << false;
    QTest::newRow("the record may be written by others") << "mode" << false;
    QTest::newRow("the record is a link") << "link" << false;
}

// What a source included is believed only for the very file noted, whose
// times were settled as it was read, on a file system that moves them for
// every write, from a record that is whole, of this build and the user's
// own; where a stat cannot tell every change (Windows), never.
void Manifest::includeRecord()
{
    QFETCH(QString, change);
    QFETCH(bool, believed);
    QTemporaryDir cache;
    // The record goes under this directory, in kelvor/includes-*; the guard unsets the variable
    // whenever the slot returns, a failed check included.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const auto restore = qScopeGuard([] { qunsetenv("XDG_CACHE_HOME"); });
    const QByteArray manifest = "/b/.kelvor-step/sources.manifest";
    const QByteArray source = "/s/window.cpp";
    GeneratedIncludes includes;
    includes.forms = { "sub/window" };
    includes.mocFiles = { "moc_window.cpp" };
    includes.mocHeaders = { "window" };
    includes.ownMoc = { "window.moc" };
    FileStatus facts;
    facts.type = FileType::Regular;
    facts.size = 120;
    // Times 1000 and 900 seconds back count as settled; fresh sets both to now, and then nothing
    // is written.
    facts.modified = { clockNow().seconds - 1000, 5 };
    facts.changed = { clockNow().seconds - 900, 7 };
    facts.inode = 11;
    facts.device = 13;
    if (change == "fresh")
        facts.modified = facts.changed = clockNow();
    {
        // The block ends the record before its directory is listed.
        IncludeRecord record(manifest);
        record.note(source, facts, includes, change != "mapped");
        record.close();
    }
    const QStringList written = QDir(cache.path() + "/kelvor").entryList({ "includes-*" }, QDir::Files);
    // One record file, or none for fresh, for mapped, or wherever statSeesEveryChange() is false.
    QCOMPARE(written.size(), change == "fresh" || change == "mapped" || !statSeesEveryChange() ? 0 : 1);
    const QString path = written.isEmpty() ? QString() : cache.path() + "/kelvor/" + written.first();
    QFile file(path);
    if (change == "cut" || change == "byte") {
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Row cut drops the last byte; row byte flips the low bit of the middle one. The file is
        // then emptied and written again from its start.
        QByteArray bytes = file.readAll();
        if (change == "cut")
            bytes.chop(1);
        else
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
        QVERIFY(file.resize(0) && file.seek(0) && file.write(bytes) == bytes.size());
        file.close();
    }
#ifdef Q_OS_UNIX
    // World write permission is added to the record file.
    if (change == "mode")
        QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOther));
    // The record is moved aside, and a link of its old name points at it, so its bytes are
    // unchanged.
    if (change == "link") {
        QVERIFY(QFile::rename(path, path + ".kept"));
        QVERIFY(QFile::link(path + ".kept", path));
    }
#endif
    // The lookup's facts start as those noted, then one field moves; a single nanosecond must be
    // enough.
    FileStatus now = facts;
    if (change == "size")
        now.size += 1;
    else if (change == "modified")
        now.modified.nanoseconds += 1;
    else if (change == "changed")
        now.changed.nanoseconds += 1;
    else if (change == "inode")
        now.inode += 1;
    else if (change == "device")
        now.device += 1;
    // A record looked up for another manifest path is of another build.
    IncludeRecord again(change == "other build" ? QByteArray("/c/.kelvor-step/sources.manifest") : manifest);
    const GeneratedIncludes *found = again.find(source, now);
    // Found only where the row is believed and stat sees every change; then it must hold exactly
    // what was noted.
    QCOMPARE(found != nullptr, believed && statSeesEveryChange());
    if (found) {
        QCOMPARE(found->forms, includes.forms);
        QCOMPARE(found->mocFiles, includes.mocFiles);
        QCOMPARE(found->mocHeaders, includes.mocHeaders);
        QCOMPARE(found->ownMoc, includes.ownMoc);
    }
}

QTEST_GUILESS_MAIN(Manifest)
#include "tst_manifest.moc"
