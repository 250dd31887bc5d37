// The bundled Greeter example with the real moc, uic and rcc: kelvor generates
// its sources, the example compiles, links and passes its self-check, and a
// second run regenerates nothing.
#include <QtTest>

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

namespace {

// The files kelvor generates for the example, one a line: the one list the
// tests and scripts share.
QStringList readOutputs()
{
    QFile list(EXAMPLE_DIR "/outputs.txt");
    return list.open(QIODevice::ReadOnly) ? QString::fromUtf8(list.readAll()).split('\n', Qt::SkipEmptyParts)
                                          : QStringList();
}

const QStringList generated = readOutputs();

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

Outcome runIn(const QString &dir, const QString &program, const QStringList &arguments,
              const QProcessEnvironment &env, int timeoutMs = 300000)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return outcome;
    outcome.status = process.exitCode();
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

// Replaces text in a file as an editor saves it; false where the file
// cannot be read or written, or does not hold the text.
bool replaceInFile(const QString &path, const QByteArray &from, const QByteArray &to)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    if (!text.contains(from) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    text.replace(from, to);
    return file.write(text) == text.size();
}

QString logOf(const QString &dir)
{
    QFile log(dir + "/kelvor-log.txt");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QStringLiteral("<no log>");
}

} // namespace

class Example : public QObject
{
    Q_OBJECT

private slots:
    void outputsAreTheStepsByproducts();
    void adopterBuildsWithoutPath_data();
    void adopterBuildsWithoutPath();
    void editorSwitchesAsItIs();
    void generatesBuildsAndRuns();
    void killedRealRccIsRemade();
    void outputsOfAnotherQtAreRemade();
    void linkToolsWithoutQt();
};

// The README shows the example's build as it is, and every output kelvor
// makes for it is a byproduct of its step: no list of them is written by
// hand.
void Example::outputsAreTheStepsByproducts()
{
    QVERIFY(!generated.isEmpty());
    QFile cmake(EXAMPLE_DIR "/CMakeLists.txt");
    QFile readme(README);
    QVERIFY(cmake.open(QIODevice::ReadOnly) && readme.open(QIODevice::ReadOnly));
    const QString build = QString::fromUtf8(cmake.readAll());
    const QString shown = build.mid(build.indexOf("find_package(Qt6"));
    QVERIFY2(QString::fromUtf8(readme.readAll()).contains(shown), "the README's copy of the example's build differs");

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString project = scratch.path() + "/greeter";
    QVERIFY(copyTree(EXAMPLE_DIR, project));
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const Outcome configured = runIn(scratch.path(), "cmake",
                                     { "-S", project, "-B", project + "/build", "-G", "Ninja",
                                       "-Dkelvor_DIR=" KELVOR_CONFIG_DIR }, env);
    QVERIFY2(configured.status == 0, qPrintable(configured.out + configured.err));
    const Outcome targets = runIn(project + "/build", "ninja", { "-t", "targets", "all" }, env);
    QCOMPARE(targets.status, 0);
    for (const QString &output : generated)
        QVERIFY2(targets.out.contains(project + '/' + output + ": CUSTOM_COMMAND"), qPrintable(output));
}

void Example::adopterBuildsWithoutPath_data()
{
    QTest::addColumn<QString>("generator");
    QTest::newRow("Ninja") << QString("Ninja");
    QTest::newRow("Unix Makefiles") << QString("Unix Makefiles");
}

// A project switches from AUTOMOC, AUTOUIC and AUTORCC to kelvor in its
// CMakeLists alone, with no generator on PATH: it builds and passes its
// self-check (what AUTOMOC makes that kelvor does not, options of a target
// and of a form, a collection of what the build makes among it), and a
// build that changes nothing starts no kelvor and compiles nothing. Each
// change reaches the program in the build after it, with no cmake run in
// that build: a source that includes its own moc file, a form's text, a
// class that gains Q_OBJECT, and its class info edited then, a class that
// loses it, a new form, a deleted output; none compiles that source again.
// The build after may run CMake, at the step's request, for the build to
// know an output made for the first time.
void Example::adopterBuildsWithoutPath()
{
    QFETCH(QString, generator);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString project = scratch.path() + "/adopter";
    const QString build = scratch.path() + "/build";
    QVERIFY(copyTree(ADOPTER_DIR, project));
    QVERIFY(copyTree(OUTSIDE_DIR, scratch.path() + "/outside"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList path;
    for (const QString &dir : env.value("PATH").split(':')) {
        if (!QFileInfo::exists(dir + "/moc.exe") && !QFileInfo::exists(dir + "/uic.exe")
            && !QFileInfo::exists(dir + "/rcc.exe"))
            path << dir;
    }
    env.insert("PATH", path.join(':'));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", scratch.path());
    QFile::setPermissions(scratch.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(QStandardPaths::findExecutable("moc.exe", path), QString());

    const Outcome configured = runIn(scratch.path(), "cmake",
                                     { "-S", project, "-B", build, "-G", generator, "-Dkelvor_DIR=" KELVOR_CONFIG_DIR }, env);
    QVERIFY2(configured.status == 0, qPrintable(configured.out + configured.err));
    const auto buildIt = [&] { return runIn(scratch.path(), "cmake", { "--build", build }, env); };
    const auto check = [&] { return runIn(build, build + "/adopter", { "--self-check" }, env); };
    const auto holds = [&](const QByteArray &text) {
        QFile program(build + "/adopter");
        return program.open(QIODevice::ReadOnly) && program.readAll().contains(text);
    };
    // A build that changes nothing: no step, no compiler, no cmake.
    const auto idle = [](const Outcome &built) {
        return built.status == 0 && !built.out.contains("Bringing moc") && !built.out.contains("Building CXX")
            && !built.out.contains("Linking") && !built.out.contains("Re-running CMake");
    };
    // Builds until one is idle, three at most.
    const auto settle = [&](const QString &what) {
        Outcome next;
        for (int builds = 0; builds < 3 && !idle(next = buildIt()); ++builds)
            QVERIFY2(next.status == 0, qPrintable(what + ": " + next.out + next.err));
        QVERIFY2(idle(next), qPrintable(what + ": " + next.out));
    };
    const auto edit = [&](const QString &file, const QByteArray &content) {
        QFile out(project + '/' + file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    };
    const auto later = [](const QByteArray &info) {
        return "#pragma once\n#include <QObject>\nclass Later : public QObject\n{\n    Q_OBJECT\n"
               "    Q_CLASSINFO(\"later\", \"" + info + "\")\n"
               "public:\n    int value() const;\n    void poke();\nsignals:\n    void poked();\n};\n";
    };

    const Outcome first = buildIt();
    QVERIFY2(first.status == 0, qPrintable(first.out + first.err));
    Outcome checked = check();
    QVERIFY2(checked.status == 0 && checked.out == "self-check passed\n", qPrintable(checked.out + checked.err));
    // The build wrote made.txt beside its collection after the step, in a
    // directory the step watches: the next build may run it once more.
    settle("the first build");
    for (int i = 0; i < 2; ++i) {
        const Outcome again = buildIt();
        QVERIFY2(idle(again), qPrintable(again.out + again.err));
    }

    struct Change {
        const char *what;
        std::function<void()> make;
        QByteArray inProgram; // what the program holds after the build
    };
    const QList<Change> changes{
        // Its moc file, made again, is then there as moc reads the source:
        // moc names it among what it read, and it must not count as newer
        // than itself at every later build.
        { "a source with its own moc file edited",
          [&] {
              QVERIFY(replaceInFile(project + "/kinds/inside.cpp", "    Q_OBJECT\n",
                                    "    Q_OBJECT\n    Q_CLASSINFO(\"inside\", \"edited inside\")\n"));
          },
          "edited inside" },
        { "a form's text edited",
          [&] {
              QVERIFY(replaceInFile(project + "/forms/window.ui", "<string>adopted</string>",
                                    "<string>adopted</string></property><property name=\"toolTip\"><string>edited form</string>"));
          },
          "edited form" },
        { "a class gains Q_OBJECT",
          [&] {
              edit("later.h", later("first info"));
              edit("later.cpp", "#include \"later.h\"\nint Later::value() const\n{\n    return 7;\n}\n"
                                "void Later::poke()\n{\n    emit poked();\n}\n");
          },
          "first info" },
        { "and its class info is edited", [&] { edit("later.h", later("second info")); }, "second info" },
        { "and loses it",
          [&] {
              edit("later.h", "#pragma once\nclass Later\n{\npublic:\n    int value() const;\n};\n");
              edit("later.cpp", "#include \"later.h\"\nint Later::value() const\n{\n    return 7;\n}\n");
          },
          QByteArray() },
        { "a new form",
          [&] {
              QFile form(project + "/forms/window.ui");
              QVERIFY(form.open(QIODevice::ReadOnly));
              edit("forms/extra.ui", form.readAll().replace("Window", "Extra"));
              QFile window(project + "/window.cpp");
              QVERIFY(window.open(QIODevice::Append));
              window.write("\n#include \"ui_extra.h\"\nstatic const auto extraForm = sizeof(Ui_Extra);\n");
          },
          QByteArray() },
        { "a deleted output", [&] { QVERIFY(QFile::remove(project + "/shapes/moc_shape.cpp")); }, QByteArray() },
    };
    for (const Change &change : changes) {
        change.make();
        const Outcome built = buildIt();
        QVERIFY2(built.status == 0 && built.out.contains("Bringing moc"), qPrintable(change.what + (": " + built.out + built.err)));
        QVERIFY2(!built.out.contains("Re-running CMake"), qPrintable(change.what + (": " + built.out)));
        QVERIFY2(&change == &changes.front() || !built.out.contains("inside.cpp.o"), qPrintable(change.what + (": " + built.out)));
        checked = check();
        QVERIFY2(checked.status == 0 && checked.out == "self-check passed\n", qPrintable(change.what + (": " + checked.out)));
        QVERIFY2(change.inProgram.isEmpty() || holds(change.inProgram), change.what);
        settle(change.what);
        QVERIFY2(idle(buildIt()), change.what);
    }
}

// A Qt 6 editor's layout, switched as it is: the package found in a
// subdirectory, the program made the Qt 6 way, its forms not among its
// sources. It is built in two build directories inside its tree, beside a
// third that AUTOGEN made: each builds and passes its self-check, the build
// after its first changes nothing, a build in one starts no kelvor in the
// other, what AUTOGEN made in the third draws no warning and nothing is made
// there, and AUTOGEN itself makes nothing for the program; nothing is made
// of a plugin the configuration leaves out, whose header moc cannot read
// without its target. A form's text
// (beside its source, and in a search path), a class that gains Q_OBJECT,
// and then its class info, and a class whose .cpp includes its moc_ file,
// its header in an include directory, each reach the program in the build
// after the change.
void Example::editorSwitchesAsItIs()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString project = scratch.path() + "/editor";
    QVERIFY(copyTree(EDITOR_DIR, project));
    const auto write = [&](const QString &file, const QByteArray &content) {
        QVERIFY(QDir().mkpath(QFileInfo(project + '/' + file).path()));
        QFile out(project + '/' + file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    };
    write("build-autogen/CMakeCache.txt", "# a build of its own\n");
    write("build-autogen/app/editor_autogen/EWIEGA46WW/moc_editor.cpp",
          "/****\n** Meta object code from reading C++ file 'editor.h'\n**\n"
          "** Created by: The Qt Meta Object Compiler version 68 (Qt 6.4.2)\n*****/\n");
    write("build-autogen/app/generated.h", "class G : public QObject\n{\n    Q_OBJECT\n};\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", scratch.path());
    QFile::setPermissions(scratch.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QStringList builds{ "build", "build-second" };
    for (const QString &build : builds) {
        const Outcome configured = runIn(scratch.path(), "cmake",
                                         { "-S", project, "-B", project + '/' + build, "-G", "Ninja",
                                           "-Dkelvor_DIR=" KELVOR_CONFIG_DIR }, env);
        QVERIFY2(configured.status == 0, qPrintable(configured.out + configured.err));
    }
    const auto buildIn = [&](const QString &build) {
        return runIn(scratch.path(), "cmake", { "--build", project + '/' + build }, env);
    };
    const auto idle = [](const Outcome &built) {
        return built.status == 0 && !built.out.contains("Bringing moc") && !built.out.contains("Building CXX")
            && !built.out.contains("Linking") && !built.out.contains("Re-running CMake");
    };
    const auto settle = [&](const QString &build) {
        Outcome next;
        for (int times = 0; times < 3 && !idle(next = buildIn(build)); ++times)
            QVERIFY2(next.status == 0, qPrintable(next.out + next.err));
        QVERIFY2(idle(next), qPrintable(build + ": " + next.out));
    };
    const auto holds = [&](const QString &build, const QByteArray &text) {
        QFile program(project + '/' + build + "/app/editor");
        return program.open(QIODevice::ReadOnly) && program.readAll().contains(text);
    };
    for (const QString &build : builds) {
        const Outcome built = buildIn(build);
        QVERIFY2(built.status == 0, qPrintable(built.out + built.err));
        QVERIFY2(!built.out.contains("warning") && !built.err.contains("warning"), qPrintable(built.out + built.err));
        const Outcome checked = runIn(project, project + '/' + build + "/app/editor", { "--self-check" }, env);
        QVERIFY2(checked.status == 0 && checked.out == "self-check passed\n", qPrintable(checked.out + checked.err));
        QVERIFY2(!QFileInfo::exists(project + '/' + build + "/app/editor_autogen"), "AUTOGEN made something");
        const Outcome second = buildIn(build);
        QVERIFY2(idle(second), qPrintable(build + ", the build after the first: " + second.out));
    }
    QVERIFY(!QFileInfo::exists(project + "/build-autogen/app/moc_generated.cpp"));
    // What no target of this configuration uses is left alone, as AUTOGEN
    // leaves it: moc cannot read the plugin's header without its target.
    for (const char *unused : { "plugins/pdf/moc_pdfviewer.cpp", "plugins/pdf/ui_pdfviewer.h" })
        QVERIFY2(!QFileInfo::exists(project + '/' + unused), unused);
    QVERIFY(QFileInfo::exists(project + "/app/include/moc_status.cpp"));
    for (const QString &build : builds)
        QVERIFY2(idle(buildIn(build)), qPrintable(build + " runs after a build in the other"));

    const auto later = [](const QByteArray &info) {
        return "#pragma once\n#include <QObject>\nclass Later : public QObject\n{\n    Q_OBJECT\n"
               "    Q_CLASSINFO(\"later\", \"" + info + "\")\npublic:\n    int value() const;\n};\n";
    };
    const auto tooltip = [&](const QString &form, const QByteArray &label, const QByteArray &tip) {
        QVERIFY(replaceInFile(project + '/' + form, "<string>" + label + "</string>",
                              "<string>" + label + "</string></property><property name=\"toolTip\"><string>" + tip + "</string>"));
    };
    struct Change {
        const char *what;
        std::function<void()> make;
        QByteArray inProgram;
    };
    const QList<Change> changes{
        { "the form beside its source edited", [&] { tooltip("app/editor.ui", "editing", "beside, edited"); }, "beside, edited" },
        { "the form in the search path edited", [&] { tooltip("app/forms/about.ui", "about", "searched, edited"); },
          "searched, edited" },
        { "a class gains Q_OBJECT", [&] { write("app/later.h", later("first info")); }, "first info" },
        { "and its class info is edited", [&] { write("app/later.h", later("second info")); }, "second info" },
        { "a header whose moc_ file its .cpp includes is edited",
          [&] { QVERIFY(replaceInFile(project + "/app/include/status.h", "first status", "second status")); },
          "second status" },
    };
    for (const Change &change : changes) {
        change.make();
        const Outcome built = buildIn("build");
        QVERIFY2(built.status == 0 && !built.out.contains("Re-running CMake"), qPrintable(change.what + (": " + built.out + built.err)));
        QVERIFY2(!built.out.contains("warning") && !built.err.contains("warning"), qPrintable(change.what + (": " + built.out + built.err)));
        QVERIFY2(holds("build", change.inProgram), change.what);
        settle("build");
    }
}

void Example::generatesBuildsAndRuns()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString project = scratch.path() + "/greeter";
    const QString tools = scratch.path() + "/tools";
    QVERIFY(copyTree(EXAMPLE_DIR, project));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const Outcome linked = runIn(scratch.path(), LINK_TOOLS, { tools }, env);
    QVERIFY2(linked.status == 0, qPrintable(linked.err));
    env.insert("PATH", tools + ':' + env.value("PATH"));
    env.insert("QT_QPA_PLATFORM", "offscreen");

    const Outcome first = runIn(project, KELVOR_EXE, {}, env);
    QVERIFY2(first.status == 0, qPrintable(first.out + first.err));
    for (const QString &file : generated)
        QVERIFY2(QFileInfo(project + '/' + file).size() > 0, qPrintable(file + " is missing or empty"));
    QCOMPARE(logOf(project).count('\n'), generated.size());

    const QString build = scratch.path() + "/build";
    const Outcome configured = runIn(scratch.path(), "cmake",
                                     { "-S", project, "-B", build, "-G", "Ninja", "-Dkelvor_DIR=" KELVOR_CONFIG_DIR }, env);
    QVERIFY2(configured.status == 0, qPrintable(configured.out + configured.err));
    const Outcome built = runIn(scratch.path(), "cmake", { "--build", build }, env);
    QVERIFY2(built.status == 0, qPrintable(built.out + built.err));
    const Outcome checked = runIn(build, build + "/greeter", { "--self-check" }, env);
    QVERIFY2(checked.status == 0 && checked.out.startsWith("self-check passed"), qPrintable(checked.out + checked.err));

    const Outcome again = runIn(project, KELVOR_EXE, {}, env);
    QCOMPARE(again.status, 0);
    QVERIFY2(!again.out.contains("updating file") && !again.out.contains("you have to add"), qPrintable(again.out));
    QCOMPARE(logOf(project), QString());

    const QString form = project + "/ui/mainwindow.ui";
    QFile touched(form);
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    const Outcome afterTouch = runIn(project, KELVOR_EXE, {}, env);
    QCOMPARE(afterTouch.status, 0);
    QVERIFY2(afterTouch.out.contains("kelvor : updating file ui/ui_mainwindow.h\n"), qPrintable(afterTouch.out));
    QCOMPARE(afterTouch.out.count("updating file"), 1);
    QCOMPARE(logOf(project), "uic.exe \"" + form + "\" -o \"" + project + "/ui/ui_mainwindow.h\"\n");

    // An edited resource reaches the built program, though its collection
    // did not change: rcc embeds the files the collection lists.
    QFile greeting(project + "/res/greeting.txt");
    QVERIFY(greeting.open(QIODevice::WriteOnly));
    greeting.write("Hello from the resources, edited since the first build\n");
    QVERIFY(greeting.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    greeting.close();
    const Outcome afterEdit = runIn(project, KELVOR_EXE, {}, env);
    QCOMPARE(afterEdit.status, 0);
    QVERIFY2(afterEdit.out.contains("kelvor : updating file res/qrc_resources.cpp\n"), qPrintable(afterEdit.out));
    const Outcome rebuilt = runIn(scratch.path(), "cmake", { "--build", build }, env);
    QVERIFY2(rebuilt.status == 0, qPrintable(rebuilt.out + rebuilt.err));
    const Outcome rechecked = runIn(build, build + "/greeter", { "--self-check" }, env);
    QVERIFY2(rechecked.status == 0 && rechecked.out.contains("edited since the first build"),
             qPrintable(rechecked.out + rechecked.err));
}

// The real rcc writes its output in place, empty at once and whole at the end:
// killed in between, as an IDE's cancel kills a build, the next run makes it
// again, byte for byte as a clean run does.
void Example::killedRealRccIsRemade()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString project = scratch.path() + "/project";
    const QString tools = scratch.path() + "/tools";
    QVERIFY(QDir().mkpath(project));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QVERIFY(runIn(scratch.path(), LINK_TOOLS, { tools }, env).status == 0);
    env.insert("PATH", tools + ':' + env.value("PATH"));
    QFile resource(project + "/big.bin");
    QVERIFY(resource.open(QIODevice::WriteOnly));
    QRandomGenerator random(42);
    QByteArray bytes(4 << 20, '\0'); // random: rcc works long at compressing it
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    resource.write(bytes);
    resource.close();
    QFile collection(project + "/big.qrc");
    QVERIFY(collection.open(QIODevice::WriteOnly));
    collection.write("<RCC><qresource><file>big.bin</file></qresource></RCC>\n");
    collection.close();
    const QString output = project + "/qrc_big.cpp";

    QProcess killed;
    killed.setWorkingDirectory(project);
    killed.setProcessEnvironment(env);
    killed.start(QStandardPaths::findExecutable("setsid"), { KELVOR_EXE });
    QVERIFY(killed.waitForStarted());
    QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(output) && killed.state() != QProcess::NotRunning && !deadline.hasExpired())
        QThread::msleep(1);
    ::kill(-pid_t(killed.processId()), SIGKILL); // kelvor and rcc, as a terminal's group
    QVERIFY(killed.waitForFinished(60000));

    QVERIFY(runIn(project, KELVOR_EXE, {}, env).status == 0);
    QFile remade(output);
    QVERIFY(remade.open(QIODevice::ReadOnly));
    const QByteArray afterKill = remade.readAll();
    remade.close();
    QVERIFY(QFile::remove(output));
    QVERIFY(runIn(project, KELVOR_EXE, {}, env).status == 0);
    QVERIFY(remade.open(QIODevice::ReadOnly));
    QVERIFY2(remade.readAll() == afterKill, "the output after the killed run differs from a clean run's");
}

namespace {

// moc.exe, uic.exe and rcc.exe in dir, linked to the tools in qtTools.
bool linkTools(const QString &qtTools, const QString &dir)
{
    QDir().mkpath(dir);
    for (const char *tool : { "moc", "uic", "rcc" }) {
        if (!QFile::link(qtTools + '/' + tool, dir + '/' + tool + ".exe"))
            return false;
    }
    return true;
}

// The Qt version each output's stamp names, as "file version" lines.
QStringList stampsIn(const QString &project)
{
    QStringList stamps;
    for (const QString &file : generated) {
        QFile output(project + '/' + file);
        const QString head = output.open(QIODevice::ReadOnly) ? QString::fromUtf8(output.read(1024)) : QString();
        const QRegularExpressionMatch version = QRegularExpression("Created by: .*?(\\d+\\.\\d+\\.\\d+)").match(head);
        stamps << file + ' ' + (version.hasMatch() ? version.captured(1) : QStringLiteral("none"));
    }
    return stamps;
}

QStringList stampsOf(const QString &version)
{
    QStringList stamps;
    for (const QString &file : generated)
        stamps << file + ' ' + version;
    return stamps;
}

} // namespace

// Outputs kept from one Qt to the next ("The moc has changed too much"):
// a run with the other Qt's tools on PATH makes every one again, with its
// stamp, and the run after it is a no-op. Then the example builds.
void Example::outputsOfAnotherQtAreRemade()
{
    const QString qt5 = "/usr/lib/qt5/bin";
    QVERIFY2(QFileInfo::exists(qt5 + "/uic"), "Qt 5's tools are needed: install qtbase5-dev-tools");
    QTemporaryDir scratch;
    const QString project = scratch.path() + "/greeter";
    QVERIFY(copyTree(EXAMPLE_DIR, project));
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert("XDG_CACHE_HOME", scratch.path() + "/cache");
    QVERIFY(runIn(scratch.path(), LINK_TOOLS, { scratch.path() + "/qt6" }, base).status == 0);
    QVERIFY(linkTools(qt5, scratch.path() + "/qt5"));
    const auto onPath = [&](const QString &tools) {
        QProcessEnvironment env = base;
        env.insert("PATH", scratch.path() + '/' + tools + ':' + base.value("PATH"));
        return env;
    };
    const auto versionOf = [&](const QString &tools) {
        const Outcome answer = runIn(scratch.path(), scratch.path() + '/' + tools + "/moc.exe", { "-v" }, base);
        return answer.out.section(' ', 1).trimmed();
    };
    const QString version5 = versionOf("qt5");
    const QString version6 = versionOf("qt6");
    QVERIFY2(version5.startsWith("5.") && version6.startsWith("6."), qPrintable(version5 + ' ' + version6));

    for (const QString &tools : { QStringLiteral("qt5"), QStringLiteral("qt6"), QStringLiteral("qt5") }) {
        const QString version = tools == "qt5" ? version5 : version6;
        const bool first = !QFileInfo::exists(project + "/core/moc_counter.cpp");
        const Outcome made = runIn(project, KELVOR_EXE, {}, onPath(tools));
        QVERIFY2(made.status == 0, qPrintable(made.out + made.err));
        QCOMPARE(made.out.count(first ? "you have to add" : "updating file"), generated.size());
        QCOMPARE(stampsIn(project), stampsOf(version));

        const Outcome again = runIn(project, KELVOR_EXE, {}, onPath(tools));
        QCOMPARE(again.status, 0);
        QVERIFY2(!again.out.contains("updating file") && !again.out.contains("you have to add"), qPrintable(again.out));
        QCOMPARE(logOf(project), QString());

        if (tools == "qt6") {
            const QString build = scratch.path() + "/build";
            const Outcome configured = runIn(scratch.path(), "cmake",
                                             { "-S", project, "-B", build, "-G", "Ninja", "-Dkelvor_DIR=" KELVOR_CONFIG_DIR },
                                             onPath(tools));
            QVERIFY2(configured.status == 0, qPrintable(configured.out + configured.err));
            const Outcome built = runIn(scratch.path(), "cmake", { "--build", build }, onPath(tools));
            QVERIFY2(built.status == 0, qPrintable(built.out + built.err));
            QProcessEnvironment headless = onPath(tools);
            headless.insert("QT_QPA_PLATFORM", "offscreen");
            const Outcome checked = runIn(build, build + "/greeter", { "--self-check" }, headless);
            QVERIFY2(checked.status == 0 && checked.out.startsWith("self-check passed"),
                     qPrintable(checked.out + checked.err));
        }
    }
}

void Example::linkToolsWithoutQt()
{
    QTemporaryDir scratch;
    QVERIFY(QDir(scratch.path()).mkdir("empty"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", scratch.path() + "/empty"); // neither qtpaths6 nor qmake to be found

    const Outcome linked = runIn(scratch.path(), "/bin/sh", { LINK_TOOLS, scratch.path() + "/tools" }, env);
    QCOMPARE(linked.status, 1);
    QVERIFY2(linked.err.startsWith("kelvor-link-tools: no Qt moc found"), qPrintable(linked.err));
    QVERIFY(!QFileInfo::exists(scratch.path() + "/tools"));
}

QTEST_GUILESS_MAIN(Example)
#include "tst_example.moc"
