// kelvor as a build step through its CMake package, under the real ninja and
// make: a build that changes nothing starts no kelvor; a change to anything
// kelvor looks at starts it, and the build comes out right. The project is
// small, with fake generators first on PATH.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

const QByteArray withMarker = "class W : public QObject\n{\n    Q_OBJECT\n};\n";

void writeFile(const QString &path, const QByteArray &content = QByteArray())
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Outcome {
    int status = -1;
    QString out; // standard output and error together
};

// The project: a header with the marker and one without, a form in a
// subdirectory, a collection that lists a file and a directory, a plugin
// with its metadata. A product is made from every output, as a compile
// would be.
const QStringList outputs{ "moc_a.cpp", "sub/ui_f.h", "res/qrc_r.cpp", "moc_p.cpp" };

QByteArray byproducts()
{
    QByteArray byproducts;
    for (const QString &output : outputs)
        byproducts += " ${CMAKE_SOURCE_DIR}/" + output.toUtf8();
    return byproducts;
}

// The step itself, or in the subdirectory step/ when stepApart.
QByteArray projectFile(bool buildInside, bool stepApart)
{
    // A version before 3.20 leaves policy CMP0116 old, unless the package
    // sets it for its step.
    return "cmake_minimum_required(VERSION 3.16)\n"
           "project(fixture LANGUAGES NONE)\n"
           "find_package(kelvor REQUIRED)\n"
        + (stepApart ? QByteArray("add_subdirectory(step)\n") : "kelvor_add_step(generate BYPRODUCTS" + byproducts() + ")\n")
        + "add_custom_command(OUTPUT product.txt COMMAND ${CMAKE_COMMAND} -E touch product.txt DEPENDS"
        + byproducts() + " VERBATIM)\n"
        + "add_custom_target(product ALL DEPENDS product.txt)\n"
        + "add_dependencies(product generate)\n"
        + (buildInside ? "# built in build/, inside the tree\n" : "");
}

} // namespace

class BuildStep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void noOpBuildStartsNoKelvor_data();
    void noOpBuildStartsNoKelvor();
    void changeStartsKelvor_data();
    void changeStartsKelvor();
    void editDuringTheRunIsSeen_data();
    void editDuringTheRunIsSeen();
    void failedRunRunsAgain_data();
    void failedRunRunsAgain();
    void plainMakeRecipe();
    void oddNames_data();
    void oddNames();
    void treeAndBuildInOnePlace_data();
    void treeAndBuildInOnePlace();
    void plainMakeRecipeInTheRoot();
    void stampWhereKelvorWatches();
    void saveRightBeforeTheBuild_data();
    void saveRightBeforeTheBuild();
    void writeRightAfterTheBuild_data();
    void writeRightAfterTheBuild();
    void projectToolsAskedTheirVersion_data();
    void projectToolsAskedTheirVersion();
    void sourceEditedBehindARecord_data();
    void sourceEditedBehindARecord();

private:
    Outcome runIn(const QString &dir, const QString &program, const QStringList &arguments,
                  const QStringList &settings = {});
    void makeProject(const QString &generator, bool buildInside, bool stepApart = false);
    // The same project in project, built in build.
    void makeProjectIn(const QString &generator, const QString &project, const QString &build, bool stepApart = false);
    Outcome build(const QStringList &settings = {});
    // The project's Qt's moc, uic and rcc in qt: the fake generator, or
    // scripts that start it.
    void placeTools(const QString &qt, bool scripts);
    // A library whose generators the package runs, its Qt's tools in qt:
    // its source, a header with the marker, and one more that gains it.
    void makeTargetProject(const QString &qt);
    // Builds the package's step alone.
    Outcome buildStep(const QStringList &settings);
    // Whether the build started kelvor: its step says so.
    static bool ranStep(const Outcome &built);
    // Builds until a build starts kelvor no more: one that followed a change
    // at once may start it again, for its change was too recent to tell.
    void settle();
    // What a plain kelvor run would make now: nothing, once the build
    // left every output up to date.
    QString staleOutputs();

    QTemporaryDir m_bins;
    QScopedPointer<QTemporaryDir> m_scratch;
    QString m_project;
    QString m_build;
    QString m_generator;
};

void BuildStep::initTestCase()
{
    QVERIFY(m_bins.isValid());
    for (const char *tool : { "moc.exe", "uic.exe", "rcc.exe" })
        QVERIFY(QFile::copy(FAKEGEN_EXE, m_bins.path() + '/' + tool));
    QVERIFY(!QStandardPaths::findExecutable("ninja").isEmpty());
    QVERIFY(!QStandardPaths::findExecutable("make").isEmpty());
}

void BuildStep::init()
{
    m_scratch.reset(new QTemporaryDir);
    QVERIFY(m_scratch->isValid());
    QVERIFY(QDir(m_scratch->path()).mkdir("early"));
}

Outcome BuildStep::runIn(const QString &dir, const QString &program, const QStringList &arguments,
                         const QStringList &settings)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A directory searched before the fakes: a generator put there later
    // is the one a run starts.
    env.insert("PATH", m_scratch->path() + "/early:" + m_bins.path() + ':' + env.value("PATH"));
    env.insert("XDG_CACHE_HOME", m_scratch->path() + "/cache");
    for (const QString &setting : settings)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(120000))
        return outcome;
    outcome.out = QString::fromLocal8Bit(process.readAll());
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return outcome;
}

void BuildStep::makeProject(const QString &generator, bool buildInside, bool stepApart)
{
    const QString project = m_scratch->path() + "/project";
    makeProjectIn(generator, project, buildInside ? project + "/build" : m_scratch->path() + "/build", stepApart);
}

void BuildStep::makeProjectIn(const QString &generator, const QString &project, const QString &build, bool stepApart)
{
    m_generator = generator;
    m_project = project;
    m_build = build;
    writeFile(m_project + "/CMakeLists.txt", projectFile(m_build.startsWith(m_project + '/'), stepApart));
    if (stepApart)
        writeFile(m_project + "/step/CMakeLists.txt",
                  "kelvor_add_step(generate SOURCE_DIR ${CMAKE_SOURCE_DIR} BYPRODUCTS" + byproducts() + ")\n");
    writeFile(m_project + "/a.h", withMarker);
    writeFile(m_project + "/b.h", "struct B {};\n");
    writeFile(m_project + "/sub/f.ui", "<ui/>\n");
    writeFile(m_project + "/res/r.qrc",
              "<RCC><qresource><file>data/one.txt</file><file>listed</file></qresource></RCC>\n");
    writeFile(m_project + "/res/data/one.txt", "one\n");
    writeFile(m_project + "/res/listed/two.txt", "two\n");
    writeFile(m_project + "/p.h", "class P : public QObject\n{\n    Q_OBJECT\n"
                                  "    Q_PLUGIN_METADATA(IID \"x\" FILE \"p.json\")\n};\n");
    writeFile(m_project + "/p.json", "{}\n");
    const Outcome configured = runIn(m_scratch->path(), "cmake",
                                     { "-S", m_project, "-B", m_build, "-G", generator,
                                       "-Dkelvor_DIR=" KELVOR_CONFIG_DIR });
    QVERIFY2(configured.status == 0, qPrintable(configured.out));
}

Outcome BuildStep::build(const QStringList &settings)
{
    return runIn(m_scratch->path(), "cmake", { "--build", m_build }, settings);
}

void BuildStep::placeTools(const QString &qt, bool scripts)
{
    QDir().mkpath(qt);
    for (const char *tool : { "moc", "uic", "rcc" }) {
        const QString path = qt + '/' + tool;
        QFile::remove(path);
        if (scripts) {
            writeFile(path, "#!/bin/sh\nexec '" + QFile::encodeName(m_bins.path()) + '/' + tool + ".exe' \"$@\"\n");
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        } else {
            QVERIFY(QFile::copy(FAKEGEN_EXE, path));
        }
    }
}

void BuildStep::makeTargetProject(const QString &qt)
{
    m_generator = "Ninja";
    m_project = m_scratch->path() + "/project";
    m_build = m_scratch->path() + "/build";
    writeFile(m_project + "/CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.20)\n"
              "project(tools LANGUAGES CXX)\n"
              "foreach(tool moc uic rcc)\n"
              "    add_executable(Qt6::${tool} IMPORTED)\n"
              "    set_target_properties(Qt6::${tool} PROPERTIES IMPORTED_LOCATION " + QFile::encodeName(qt) + "/${tool})\n"
              "endforeach()\n"
              "find_package(kelvor REQUIRED)\n"
              "add_library(lib STATIC lib.cpp a.h b.h)\n"
              "kelvor_target_sources(lib)\n");
    writeFile(m_project + "/lib.cpp", "#include \"a.h\"\n");
    writeFile(m_project + "/a.h", withMarker);
    writeFile(m_project + "/b.h", withMarker);
    const Outcome configured = runIn(m_scratch->path(), "cmake",
                                     { "-S", m_project, "-B", m_build, "-G", m_generator,
                                       "-Dkelvor_DIR=" KELVOR_CONFIG_DIR });
    QVERIFY2(configured.status == 0, qPrintable(configured.out));
}

Outcome BuildStep::buildStep(const QStringList &settings)
{
    return runIn(m_scratch->path(), "cmake", { "--build", m_build, "--target", "kelvor_generate_sources" }, settings);
}

bool BuildStep::ranStep(const Outcome &built)
{
    return built.out.contains("Bringing moc, uic and rcc outputs up to date");
}

void BuildStep::settle()
{
    for (int builds = 0; builds < 50; ++builds) {
        const Outcome built = build();
        QVERIFY2(built.status == 0, qPrintable(built.out));
        if (!ranStep(built))
            return;
    }
    QFAIL("the step runs on every build");
}

QString BuildStep::staleOutputs()
{
    const Outcome plain = runIn(m_project, KELVOR_EXE, {});
    return plain.status == 0 ? QString::fromUtf8(contentOf(m_project + "/kelvor-log.txt")) : plain.out;
}

void BuildStep::noOpBuildStartsNoKelvor_data()
{
    QTest::addColumn<QString>("generator");
    QTest::addColumn<bool>("buildInside");
    QTest::addColumn<bool>("stepApart"); // added by a subdirectory's CMakeLists, for the whole tree
    for (const char *generator : { "Ninja", "Unix Makefiles" }) {
        QTest::addRow("%s, build outside the tree", generator) << QString(generator) << false << false;
        QTest::addRow("%s, build inside the tree", generator) << QString(generator) << true << false;
        QTest::addRow("%s, build inside the tree, the step from a subdirectory", generator)
            << QString(generator) << true << true;
    }
}

// The first build makes every output and the product; then builds that
// change nothing start no kelvor, wherever the build directory lies.
void BuildStep::noOpBuildStartsNoKelvor()
{
    QFETCH(QString, generator);
    QFETCH(bool, buildInside);
    QFETCH(bool, stepApart);
    makeProject(generator, buildInside, stepApart);
    const Outcome first = build();
    QVERIFY2(first.status == 0 && ranStep(first), qPrintable(first.out));
    for (const QString &output : outputs)
        QVERIFY2(QFileInfo(m_project + '/' + output).size() > 0, qPrintable(output));
    QVERIFY(QFileInfo::exists(m_build + "/product.txt"));
    settle();
    QCOMPARE(staleOutputs(), QString());
    for (int i = 0; i < 2; ++i) {
        const Outcome again = build();
        QVERIFY2(again.status == 0 && !ranStep(again), qPrintable(again.out));
    }
}

void BuildStep::changeStartsKelvor_data()
{
    QTest::addColumn<QString>("generator");
    QTest::addColumn<QString>("change"); // what a row does to the project
    QTest::addColumn<QString>("made");   // an output the build makes then
    const QList<QPair<QString, QString>> changes{
        { "a header touched", "moc_a.cpp" },
        { "the marker added to a header", "moc_b.cpp" },
        { "a new header in a directory there", "moc_c.cpp" },
        { "a new header in a new directory", "new/moc_d.cpp" },
        { "a listed file edited", "res/qrc_r.cpp" },
        { "a file added to a listed directory", "res/qrc_r.cpp" },
        { "a plugin's metadata edited", "moc_p.cpp" },
        { "an output deleted", "sub/ui_f.h" },
        { "a generator put earlier on PATH", "" },
    };
    for (const char *generator : { "Ninja", "Unix Makefiles" }) {
        for (const auto &change : changes)
            QTest::addRow("%s, %s", generator, qPrintable(change.first)) << QString(generator) << change.first
                                                                          << change.second;
    }
}

void BuildStep::changeStartsKelvor()
{
    QFETCH(QString, generator);
    QFETCH(QString, change);
    QFETCH(QString, made);
    makeProject(generator, true);
    QVERIFY(build().status == 0);
    settle();

    const QString p = m_project + '/';
    if (change == "a header touched")
        writeFile(p + "a.h", withMarker + "// edited\n");
    else if (change == "the marker added to a header")
        writeFile(p + "b.h", withMarker);
    else if (change == "a new header in a directory there")
        writeFile(p + "c.h", withMarker);
    else if (change == "a new header in a new directory")
        writeFile(p + "new/d.h", withMarker);
    else if (change == "a listed file edited")
        writeFile(p + "res/data/one.txt", "one, edited\n");
    else if (change == "a file added to a listed directory")
        writeFile(p + "res/listed/three.txt", "three\n");
    else if (change == "a plugin's metadata edited")
        writeFile(p + "p.json", "{ \"edited\": true }\n");
    else if (change == "an output deleted")
        QVERIFY(QFile::remove(p + "sub/ui_f.h"));
    else if (change == "a generator put earlier on PATH")
        QVERIFY(QFile::copy(m_bins.path() + "/moc.exe", m_scratch->path() + "/early/moc.exe"));

    const Outcome built = build();
    QVERIFY2(built.status == 0, qPrintable(built.out));
    QVERIFY2(ranStep(built), "the change does not start kelvor");
    if (!made.isEmpty()) {
        QVERIFY2(contentOf(p + "kelvor-log.txt").contains(QFile::encodeName(p + made)), qPrintable(built.out));
        QVERIFY(QFileInfo::exists(p + made));
    }
    settle();
    QCOMPARE(staleOutputs(), QString());
}

void BuildStep::editDuringTheRunIsSeen_data()
{
    QTest::addColumn<QString>("generator");
    QTest::newRow("Ninja") << QString("Ninja");
    QTest::newRow("Unix Makefiles") << QString("Unix Makefiles");
}

// The form's generator edits a.h, which the run judged before: that build
// cannot have seen the edit, and the next one makes moc_a.cpp again.
void BuildStep::editDuringTheRunIsSeen()
{
    QFETCH(QString, generator);
    makeProject(generator, false);
    QVERIFY(build().status == 0);
    settle();

    QVERIFY(QFile::remove(m_project + "/sub/ui_f.h"));
    const Outcome editing = build({ "FAKEGEN_UIC=edit", "FAKEGEN_EDIT=" + m_project + "/a.h" });
    QVERIFY2(editing.status == 0, qPrintable(editing.out));
    QVERIFY(contentOf(m_project + "/a.h").endsWith("<!-- edited -->\n"));
    const Outcome next = build();
    QVERIFY2(next.status == 0, qPrintable(next.out));
    QVERIFY2(ranStep(next), "an edit made while kelvor ran goes unseen");
    QVERIFY2(contentOf(m_project + "/kelvor-log.txt").contains("moc_a.cpp"), qPrintable(next.out));
    settle();
    QCOMPARE(staleOutputs(), QString());
}

void BuildStep::failedRunRunsAgain_data()
{
    editDuringTheRunIsSeen_data();
}

// A generator that fails fails the build, leaves no stamp, and the next
// build starts kelvor again, also when nothing changed in between.
void BuildStep::failedRunRunsAgain()
{
    QFETCH(QString, generator);
    makeProject(generator, false);
    QVERIFY(build().status == 0);
    settle();

    writeFile(m_project + "/a.h", withMarker + "// edited\n");
    const Outcome failed = build({ "FAKEGEN_MOC=refuse" });
    QVERIFY2(failed.status != 0, qPrintable(failed.out));
    QVERIFY(!QFileInfo::exists(m_build + "/.kelvor-step/generate.stamp"));
    const Outcome again = build();
    QVERIFY2(again.status == 0 && ranStep(again), qPrintable(again.out));
    settle();
    QCOMPARE(staleOutputs(), QString());
}

// The README's recipe for a plain Makefile: kelvor-depfile in a make of its
// own, its depfile included. A header deleted runs the step instead of
// stopping make, for each prerequisite has an empty rule.
void BuildStep::plainMakeRecipe()
{
    m_project = m_scratch->path() + "/project";
    const QString build = m_scratch->path() + "/build";
    writeFile(m_project + "/a.h", withMarker);
    writeFile(m_project + "/b.h", "struct B {};\n");
    writeFile(build + "/Makefile", "SRCDIR := " + QFile::encodeName(m_project) + "\n"
                                   "STAMP := $(CURDIR)/kelvor.stamp\n"
                                   "\n"
                                   "all:\n"
                                   "\t$(MAKE) $(STAMP)\n"
                                   "\n"
                                   "$(STAMP):\n"
                                   "\tcd $(SRCDIR) && " KELVOR_DEPFILE_EXE " $(STAMP) $(CURDIR)/kelvor.d\n"
                                   "\n"
                                   "-include kelvor.d\n");
    const auto make = [&] { return runIn(build, "make", {}); };
    const auto ran = [](const Outcome &made) { return made.out.contains("kelvor : running"); };
    const Outcome first = make();
    QVERIFY2(first.status == 0 && ran(first), qPrintable(first.out));
    QVERIFY(QFileInfo::exists(m_project + "/moc_a.cpp"));
    Outcome again;
    for (int makes = 0; makes < 50 && ran(again = make()); ++makes)
        QVERIFY2(again.status == 0, qPrintable(again.out));
    QVERIFY2(!ran(again), "the step runs on every make");

    QVERIFY(QFile::remove(m_project + "/b.h"));
    const Outcome deleted = make();
    QVERIFY2(deleted.status == 0 && ran(deleted), qPrintable(deleted.out));
    writeFile(m_project + "/a.h", withMarker + "// edited\n");
    const Outcome edited = make();
    QVERIFY2(edited.status == 0 && ran(edited), qPrintable(edited.out));
    QVERIFY(contentOf(m_project + "/kelvor-log.txt").contains("moc_a.cpp"));
}

void BuildStep::oddNames_data()
{
    QTest::addColumn<QString>("generator");
    QTest::addColumn<QString>("dir"); // a directory holding a new header
    QTest::addColumn<bool>("carried");
    for (const char *generator : { "Ninja", "Unix Makefiles" }) {
        QTest::addRow("%s, a space", generator) << QString(generator) << "a b" << true;
        QTest::addRow("%s, a dollar", generator) << QString(generator) << "a$b" << false;
        QTest::addRow("%s, a hash", generator) << QString(generator) << "a#b" << false;
        QTest::addRow("%s, a colon", generator) << QString(generator) << "a:b" << false;
        QTest::addRow("%s, a newline", generator) << QString(generator) << "a\nb" << false;
    }
}

// A name the depfile carries is watched like any other: a build that
// changes nothing starts no kelvor, and an edit below it does. One it
// cannot carry is said once, and every build starts kelvor.
void BuildStep::oddNames()
{
    QFETCH(QString, generator);
    QFETCH(QString, dir);
    QFETCH(bool, carried);
    makeProject(generator, false);
    writeFile(m_project + '/' + dir + "/w.h", withMarker);
    const Outcome first = build();
    QVERIFY2(first.status == 0, qPrintable(first.out));
    QVERIFY(QFileInfo::exists(m_project + '/' + dir + "/moc_w.cpp"));
    if (!carried) {
        QCOMPARE(first.out.count("cannot be written in a depfile: every build runs kelvor"), 1);
        for (int i = 0; i < 2; ++i) {
            const Outcome again = build();
            QVERIFY2(again.status == 0 && ranStep(again), qPrintable(again.out));
            QCOMPARE(again.out.count("cannot be written in a depfile"), 1);
        }
        return;
    }
    QVERIFY2(!first.out.contains("cannot be written"), qPrintable(first.out));
    settle();
    writeFile(m_project + '/' + dir + "/w.h", withMarker + "// edited\n");
    const Outcome edited = build();
    QVERIFY2(edited.status == 0 && ranStep(edited), "an edit below an odd name goes unseen");
    QVERIFY(contentOf(m_project + "/kelvor-log.txt").contains("moc_w.cpp"));
    settle();
    QCOMPARE(staleOutputs(), QString());
}

void BuildStep::treeAndBuildInOnePlace_data()
{
    QTest::addColumn<QString>("generator");
    QTest::addColumn<QString>("project"); // below the scratch directory
    QTest::addColumn<QString>("buildIn");
    QTest::addColumn<QString>("inputs"); // where a header is edited and a new one added
    QTest::addColumn<QString>("why");    // what a run that builds there says, once
    const QString extraRuns = "kelvor : warning: the build directory %1 holds inputs: a build that adds or removes "
                              "a file where kelvor watches there runs kelvor again";
    for (const char *generator : { "Ninja", "Unix Makefiles" }) {
        QTest::addRow("%s, in-source (cmake -S . -B .)", generator)
            << QString(generator) << "project" << "project" << "" << extraRuns.arg(".");
        QTest::addRow("%s, sources in the build directory (cmake -S src -B .)", generator)
            << QString(generator) << "build/src" << "build" << "" << QString();
        QTest::addRow("%s, a build directory that holds inputs (cmake -B sub)", generator)
            << QString(generator) << "project" << "project/sub" << "sub/" << extraRuns.arg("sub");
    }
}

// The tree and the build share a directory: an edited header and a new one
// there start kelvor at the next build, and a build that changes nothing
// starts none.
void BuildStep::treeAndBuildInOnePlace()
{
    QFETCH(QString, generator);
    QFETCH(QString, project);
    QFETCH(QString, buildIn);
    QFETCH(QString, inputs);
    QFETCH(QString, why);
    const QString scratch = m_scratch->path() + '/';
    if (!inputs.isEmpty())
        writeFile(scratch + project + '/' + inputs + "x.h", withMarker);
    makeProjectIn(generator, scratch + project, scratch + buildIn);
    const Outcome first = build();
    QVERIFY2(first.status == 0 && ranStep(first), qPrintable(first.out));
    QCOMPARE(first.out.count("kelvor : warning: "), why.isEmpty() ? 0 : 1);
    QVERIFY2(why.isEmpty() || first.out.contains(why), qPrintable(first.out));
    settle();
    for (int i = 0; i < 2; ++i) {
        const Outcome again = build();
        QVERIFY2(again.status == 0 && !ranStep(again), qPrintable(again.out));
    }

    const QString p = m_project + '/' + inputs;
    writeFile(p + "x.h", withMarker + "// edited\n");
    Outcome edited = build();
    QVERIFY2(edited.status == 0 && ranStep(edited), "an edited header does not start kelvor");
    QVERIFY(contentOf(m_project + "/kelvor-log.txt").contains("moc_x.cpp"));
    settle();
    writeFile(p + "n.h", withMarker);
    const Outcome added = build();
    QVERIFY2(added.status == 0 && ranStep(added), "a new header does not start kelvor");
    QVERIFY(QFileInfo::exists(p + "moc_n.cpp"));
    settle();
    QCOMPARE(staleOutputs(), QString());
}

// The README's recipe for a plain Makefile, kept in the project's root:
// the step's stamp and depfile in a hidden directory of their own there.
void BuildStep::plainMakeRecipeInTheRoot()
{
    m_project = m_scratch->path() + "/project";
    writeFile(m_project + "/a.h", withMarker);
    writeFile(m_project + "/Makefile", "STAMP := $(CURDIR)/.kelvor-step/kelvor.stamp\n"
                                       "\n"
                                       "all:\n"
                                       "\t$(MAKE) $(STAMP)\n"
                                       "\t$(MAKE) app\n"
                                       "\n"
                                       "$(STAMP):\n"
                                       "\tcd $(CURDIR) && " KELVOR_DEPFILE_EXE " --build-dir $(CURDIR) $(STAMP) $(CURDIR)/.kelvor-step/kelvor.d\n"
                                       "\n"
                                       "app: moc_a.cpp\n"
                                       "\tcat moc_a.cpp > app\n"
                                       "\n"
                                       "-include .kelvor-step/kelvor.d\n");
    const auto make = [&] { return runIn(m_project, "make", {}); };
    const auto ran = [](const Outcome &made) { return made.out.contains("kelvor : running"); };
    const Outcome first = make();
    QVERIFY2(first.status == 0 && ran(first), qPrintable(first.out));
    Outcome again;
    for (int makes = 0; makes < 50 && ran(again = make()); ++makes)
        QVERIFY2(again.status == 0, qPrintable(again.out));
    QVERIFY2(!ran(again), "the step runs on every make");
    QVERIFY2(!ran(make()), "the step runs on every make");

    writeFile(m_project + "/a.h", withMarker + "// edited\n");
    const Outcome edited = make();
    QVERIFY2(edited.status == 0 && ran(edited), qPrintable(edited.out));
    QVERIFY(contentOf(m_project + "/kelvor-log.txt").contains("moc_a.cpp"));
    writeFile(m_project + "/n.h", withMarker);
    const Outcome added = make();
    QVERIFY2(added.status == 0 && ran(added), qPrintable(added.out));
    QVERIFY(QFileInfo::exists(m_project + "/moc_n.cpp"));
    QVERIFY2(!ran(make()), "the step runs on every make");
}

// A stamp kept in a directory kelvor watches would change it on every run:
// the step says so, and leaves no stamp, so that every build runs it and
// nothing is missed.
void BuildStep::stampWhereKelvorWatches()
{
    m_project = m_scratch->path() + "/project";
    writeFile(m_project + "/a.h", withMarker);
    for (int run = 0; run < 2; ++run) {
        const Outcome step = runIn(m_project, KELVOR_DEPFILE_EXE, { "kelvor.stamp", "kelvor.d" });
        QCOMPARE(step.status, 0);
        QVERIFY2(step.out.contains("kelvor : warning: . holds the step's stamp, and kelvor watches it: every build runs "
                                   "kelvor; keep the stamp and the depfile in a hidden directory, or outside the tree\n"),
                 qPrintable(step.out));
        QVERIFY(!QFileInfo::exists(m_project + "/kelvor.stamp"));
        QVERIFY(contentOf(m_project + "/kelvor.d").contains(QFile::encodeName(m_project + "/a.h")));
    }
}

void BuildStep::saveRightBeforeTheBuild_data()
{
    editDuringTheRunIsSeen_data();
}

// A header saved right before the build (an IDE's "save all, then build"):
// that build starts kelvor, and the next, with nothing changed, does not.
void BuildStep::saveRightBeforeTheBuild()
{
    QFETCH(QString, generator);
    makeProject(generator, false);
    QVERIFY(build().status == 0);
    settle();
    for (int round = 0; round < 3; ++round) {
        writeFile(m_project + "/a.h", withMarker + "// edited " + QByteArray::number(round) + "\n");
        writeFile(m_project + "/sub/f.ui", "<ui>" + QByteArray::number(round) + "</ui>\n");
        const Outcome saved = build();
        QVERIFY2(saved.status == 0 && ranStep(saved), qPrintable(saved.out));
        const Outcome next = build();
        QVERIFY2(next.status == 0 && !ranStep(next), "the build after a save's build starts kelvor again");
    }
}

void BuildStep::writeRightAfterTheBuild_data()
{
    QTest::addColumn<QString>("generator");
    QTest::addColumn<QString>("kind"); // of the file system the project lies on; the scratch's own when empty
    QTest::addColumn<int>("rounds");
    for (const char *generator : { "Ninja", "Unix Makefiles" }) {
        QTest::addRow("%s", generator) << QString(generator) << QString() << 10;
        QTest::addRow("%s, a file system of whole seconds", generator) << QString(generator) << "seconds" << 3;
    }
}

// A header written as soon as a build that ran kelvor has ended bears a
// time later than the stamp's and than its output's, however coarse the
// file system's clock: the next build runs kelvor, which makes the output
// again.
void BuildStep::writeRightAfterTheBuild()
{
    QFETCH(QString, generator);
    QFETCH(QString, kind);
    QFETCH(int, rounds);
    const QString project = m_scratch->path() + "/project";
    if (!kind.isEmpty()) {
        const QString image = m_scratch->path() + "/seconds.img";
        QDir().mkpath(project);
        if (QProcess::execute("truncate", { "-s", "16M", image }) != 0
            || QProcess::execute("mkfs.ext4", { "-q", "-F", "-I", "128", image }) != 0
            || QProcess::execute("mount", { "-o", "loop", image, project }) != 0)
            QSKIP("no file system can be mounted here: that takes root and a loop device");
    }
    const auto unmount = qScopeGuard([&] {
        if (!kind.isEmpty())
            QProcess::execute("umount", { project });
    });
    makeProjectIn(generator, project, project + "/build");
    QVERIFY(build().status == 0);
    settle();
    QStringList missed;
    for (int round = 0; round < rounds; ++round) {
        writeFile(m_project + "/a.h", withMarker + "// " + QByteArray::number(round) + "\n");
        // A build made at the start of a second, so that it ends in it.
        while (!kind.isEmpty() && QDateTime::currentMSecsSinceEpoch() % 1000 > 100)
            QThread::msleep(5);
        const Outcome saved = build();
        QVERIFY2(saved.status == 0 && ranStep(saved), qPrintable(saved.out));
        writeFile(m_project + "/a.h", withMarker + "// " + QByteArray::number(round) + " again\n");
        const Outcome next = build();
        QVERIFY2(next.status == 0, qPrintable(next.out));
        if (!ranStep(next) || !contentOf(m_project + "/kelvor-log.txt").contains(QFile::encodeName(m_project + "/moc_a.cpp")))
            missed << QString::number(round);
    }
    QVERIFY2(missed.isEmpty(), qPrintable("edits missed in rounds " + missed.join(' ')));
}

void BuildStep::projectToolsAskedTheirVersion_data()
{
    QTest::addColumn<QString>("tools"); // what the project's Qt's tools are
    QTest::addColumn<bool>("askedAgain");
    QTest::newRow("programs") << "programs" << false;
    QTest::newRow("programs, replaced by another Qt's") << "replaced" << true;
    QTest::newRow("scripts that start the programs") << "scripts" << true;
}

// The project's own generators run through scripts the step writes; what
// such a script answers to -v is its program's answer, remembered as that
// program's: a build that runs the step again asks it nothing, unless the
// program is another file now, or is a script itself, whose answer may
// change with what it reads.
void BuildStep::projectToolsAskedTheirVersion()
{
    QFETCH(QString, tools);
    QFETCH(bool, askedAgain);
    const QString qt = m_scratch->path() + "/qt";
    placeTools(qt, tools == "scripts");
    makeTargetProject(qt);
    const QString record = m_scratch->path() + "/calls";
    const auto stepRun = [&](const QString &version) {
        QFile::remove(record);
        const Outcome built = buildStep({ "FAKEGEN_RECORD=" + record, "FAKEGEN_VERSION=" + version, "FAKEGEN_STAMP=" + version });
        QVERIFY2(built.status == 0 && ranStep(built), qPrintable(built.out.right(800)));
    };
    const auto questions = [&] {
        QStringList asked;
        for (const QByteArray &call : contentOf(record).split('\n')) {
            if (call.endsWith("\t-v"))
                asked << QString::fromUtf8(call);
        }
        return asked;
    };
    stepRun("6.4.2");
    QVERIFY(contentOf(m_project + "/moc_a.cpp").contains("6.4.2"));

    // Another Qt's tools in the same place, or the same once more.
    QString version = "6.4.2";
    if (tools == "replaced") {
        placeTools(qt, false);
        version = "6.5.0";
    }
    // A source the step reads edited: the step runs, and judges each
    // output by its stamp.
    writeFile(m_project + "/lib.cpp", "#include \"a.h\"\n#include \"b.h\"\n");
    stepRun(version);
    if (askedAgain)
        QVERIFY2(questions().contains("moc\t-v"), qPrintable(questions().join(' ')));
    else
        QCOMPARE(questions(), QStringList());
    for (const char *output : { "/moc_a.cpp", "/moc_b.cpp" })
        QVERIFY2(contentOf(m_project + output).contains(version.toUtf8()), output);
}

void BuildStep::sourceEditedBehindARecord_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("in place, its size and modification time kept") << "in place";
    QTest::newRow("replaced by a file of its size and times") << "replaced";
}

// The step keeps what each source includes, and believes it while the
// source is the file it read, untouched: an include added to a source that
// keeps its size and its modification time is still seen, and the form it
// includes is made. The clock runs ahead, so that every file looks settled.
void BuildStep::sourceEditedBehindARecord()
{
    QFETCH(QString, how);
    const QString qt = m_scratch->path() + "/qt";
    placeTools(qt, false);
    makeTargetProject(qt);
    const QString source = m_project + "/lib.cpp";
    const QByteArray before = "#include \"a.h\"\n// no form here!!\n";
    const QByteArray after = "#include \"a.h\"\n#include \"ui_f.h\"\n";
    QCOMPARE(before.size(), after.size());
    writeFile(source, before);
    writeFile(m_project + "/f.ui", "<ui/>\n");
    const QDateTime modified = QDateTime::currentDateTime().addSecs(-100);
    const auto setModified = [&](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime);
    };
    QVERIFY(setModified(source));
    const QStringList ahead{ "LD_PRELOAD=" FAKECLOCK_LIBRARY, "FAKECLOCK_SECONDS=1000" };
    for (int run = 0; run < 2; ++run) {
        const Outcome built = buildStep(ahead);
        QVERIFY2(built.status == 0, qPrintable(built.out.right(800)));
        writeFile(m_project + "/a.h", withMarker + "// " + QByteArray::number(run) + "\n");
    }
    QVERIFY(!QFileInfo::exists(m_project + "/ui_f.h"));
    const QStringList records = QDir(m_scratch->path() + "/cache/kelvor").entryList({ "includes-*" }, QDir::Files);
    QCOMPARE(records.size(), 1);
    QVERIFY(contentOf(m_scratch->path() + "/cache/kelvor/" + records.first()).contains(QFile::encodeName(source)));

    if (how == "in place") {
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.write(after) == after.size() && file.flush());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    } else {
        writeFile(source + ".new", after);
        QVERIFY(setModified(source + ".new"));
        QVERIFY(QFile::remove(source) && QFile::rename(source + ".new", source));
    }
    QCOMPARE(QFileInfo(source).size(), qint64(before.size()));
    QCOMPARE(QFileInfo(source).lastModified(), modified);
    const Outcome built = buildStep(ahead);
    QVERIFY2(built.status == 0 && ranStep(built), qPrintable(built.out.right(800)));
    QVERIFY2(QFileInfo::exists(m_project + "/ui_f.h"), qPrintable(built.out.right(800)));
}

QTEST_GUILESS_MAIN(BuildStep)
#include "tst_buildstep.moc"
