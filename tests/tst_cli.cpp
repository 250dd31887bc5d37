// kelvor as its users meet it: the built program run in temporary trees, with
// fake generators first on PATH.
#include "widetext.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using Files = QVector<QPair<QString, QByteArray>>;
// Registered so that QTest data columns can hold a list of relative paths and their contents.
Q_DECLARE_METATYPE(Files)

namespace {

// A header body with Q_OBJECT in it, which makes a .h file an input for moc.
const QByteArray withMarker = "#include <QObject>\nclass W : public QObject\n{\n    Q_OBJECT\n};\n";
const QByteArray noResources = "<RCC/>\n"; // a collection must be well-formed to be up to date

// Expectations take Windows forms when the program under test is the Windows
// build, run under wine: KELVOR_TEST_WINDOWS set, KELVOR_EXE and FAKEGEN_EXE
// naming the .exe files and KELVOR_RUNNER the program that starts them.
bool windowsForms()
{
    return qEnvironmentVariableIsSet("KELVOR_TEST_WINDOWS");
}

QString eol()
{
    // The Windows build writes CRLF line ends, so every expected message line ends in the form the
    // build under test uses.
    return windowsForms() ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

// A path below the root as messages show it.
QString shown(const QString &relative)
{
    // Example: "sub/widget.h" becomes "sub\widget.h" under wine and stays as it is otherwise.
    return windowsForms() ? QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\')) : relative;
}

// An absolute path as the program hands it to a generator and logs it.
QString native(const QString &absolute)
{
    // Example: "/t/a.ui" becomes "Z:\t\a.ui", the path wine's Z: drive gives to a Unix absolute
    // path.
    return windowsForms() ? QLatin1String("Z:") + shown(absolute) : absolute;
}

// Console bytes as text: UTF-8 here; on Windows the ANSI code page, which
// wine makes Windows-1252 (Latin-1 for every character the tests use).
QString consoleText(const QByteArray &bytes)
{
    return windowsForms() ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

// Text as the console shows it: on Windows a character outside the ANSI code
// page becomes a question mark.
QString onConsole(const QString &text)
{
    if (!windowsForms())
        return text;
    QString shown = text;
    for (QChar &c : shown) {
        if (c.unicode() > 0xFF)
            c = QLatin1Char('?');
    }
    return shown;
}

// Message lines as standard output holds them.
QString messages(const QStringList &texts)
{
    QString out;
    for (const QString &text : texts)
        out += QLatin1String("kelvor : ") + text + eol();
    return out;
}

QString reminder(const QString &output)
{
    // The message kelvor prints when it makes an output that did not exist before.
    return QLatin1String("you have to add ") + shown(output) + QLatin1String(" to your project");
}

void writeFile(const QString &path, const QByteArray &content = QByteArray())
{
    // Parent directories are made first, so nested paths such as "a/b/c.ui" can be written in one
    // call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed check here returns from this helper only and marks the test failed; the caller goes
    // on.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadWrite), qPrintable(path));
    // ReadWrite opens the file without truncating it, and setFileTime needs an open file.
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// To the nanosecond where the system keeps it so.
void setModifiedPrecisely(const QString &path, qint64 nanosecondsSinceEpoch)
{
#ifdef Q_OS_UNIX
    // The first entry is the access time, left unchanged by UTIME_OMIT; the second is the
    // modification time, split into seconds and nanoseconds, e.g. 5123900000 gives 5 s and
    // 123900000 ns.
    const timespec times[2] = { { 0, UTIME_OMIT },
                                { time_t(nanosecondsSinceEpoch / 1000000000), long(nanosecondsSinceEpoch % 1000000000) } };
    QVERIFY2(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0, qPrintable(path));
#else
    // Elsewhere the time is set to the millisecond, and anything finer is dropped.
    setModified(path, QDateTime::fromMSecsSinceEpoch(nanosecondsSinceEpoch / 1000000));
#endif
}

QByteArray contentOf(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return QByteArray(); // a FIFO would block the reader
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits for a file that another process makes, and returns its content.
QByteArray waitForFile(const QString &path)
{
    // Polls every 10 ms for at most 60 s; if the file never appears, contentOf returns an empty
    // array, which callers check.
    QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(path) && !deadline.hasExpired())
        QThread::msleep(10);
    return contentOf(path);
}

// What one run of kelvor left behind: its exit status, both console streams decoded, the log in
// the tree root and the generator calls the fakes recorded.
struct Result {
    int status = -1; // -1 also when it was killed
    QString out;
    QString err;
    QString log;
    QList<QStringList> calls; // each: generator name, then its arguments
    QByteArray rawLog;        // the same two as bytes, for names that are not text
    QByteArray rawCalls;
};

// Lines of standard output that report found inputs.
QStringList foundLines(const QString &out)
{
    QStringList found;
    // Split on the platform line end, so CRLF output under wine yields the same lines as LF
    // output.
    for (const QString &line : out.split(eol(), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("kelvor : found ")))
            found << line.mid(int(qstrlen("kelvor : ")));
    }
    return found;
}

} // namespace

// Each test builds a fresh tree, runs the built kelvor in it with fake generators first on PATH,
// and checks its console output, its log, the calls the fakes recorded and the files left in the
// tree.
class Cli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void runFrame_data();
    void runFrame();
    void logHoldsOnlyThisRun();
    void walk_data();
    void walk();
    void commands_data();
    void commands();
    void outOfDate_data();
    void outOfDate();
    void namesReachNoShell_data();
    void namesReachNoShell();
    void failures_data();
    void failures();
    void generatorOutputKeepsItsPlace();
    void generatorInTheTreeIsNotRun_data();
    void generatorInTheTreeIsNotRun();
    void linksBackUpAreNotWalkedAgain();
    void pathsKeepTheirCharacters_data();
    void pathsKeepTheirCharacters();
    void logThatCannotBeWritten();
    void logKeepsWhatRanWhenKilled();
    void clashingOutputs();
    void deepTree();
    void manyFilesInOneDirectory();
    void specialFilesNamedLikeInputs();
    void hugeHeaderWithoutMarker();
    void namesOfAnyBytes_data();
    void namesOfAnyBytes();
    void longAndDeepPaths_data();
    void longAndDeepPaths();
    void unreadableEntriesAreNamed();
    void workingDirectoryThatCannotBeRead_data();
    void workingDirectoryThatCannotBeRead();
    void closedStandardStreams_data();
    void closedStandardStreams();
    void headerReplacedByAFifo();
    void listedResources_data();
    void listedResources();
    void pluginMetadata_data();
    void pluginMetadata();
    void interruptedRunLeavesNothingFresh_data();
    void interruptedRunLeavesNothingFresh();
    void secondRunWaitsForTheFirst();
    void outputsThatAreNotRegularFiles_data();
    void outputsThatAreNotRegularFiles();
    void logThatIsNotARegularFile_data();
    void logThatIsNotARegularFile();

private:
    // wrapper: a program that starts kelvor, with its arguments before
    // kelvor's path (a lower limit, another user, a closed stream).
    Result run(const QStringList &arguments = {}, const QString &pathDir = QString(),
               const QStringList &settings = {}, const QStringList &wrapper = {});
    // The same in two steps, for runs that must be met while they run.
    void start(QProcess &process, const QStringList &arguments = {}, const QString &pathDir = QString(),
               const QStringList &settings = {}, const QStringList &wrapper = {});
    // errSoFar holds standard error the caller has already read from the process, so none of it is
    // lost.
    Result finish(QProcess &process, const QByteArray &errSoFar = QByteArray());
    QString root() const { return m_root; }
    // Example: with the root at "/t/r", at("sub/a.ui") gives "/t/r/sub/a.ui".
    QString at(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    // The argument vector a fake is expected to record for one generator run.
    QStringList call(const QString &name, const QString &input, const QString &output) const;
    void makeTree(const Files &files);

    QTemporaryDir m_bins;    // all/ holds the three fakes, nomoc/ lacks moc.exe
    QString m_record;        // where the fakes write their argument vectors
    // Replaced in init, so each test function starts with an empty tree.
    QScopedPointer<QTemporaryDir> m_tree;
    QString m_root;
    QString m_program; // the kelvor under test
#ifdef Q_OS_UNIX
    QStringList asAnotherUser();
#endif
};

// The same fake program is copied under the three generator names into all/, and under uic and rcc
// only into nomoc/, so a run given nomoc/ finds no moc.exe.
void Cli::initTestCase()
{
    QVERIFY(m_bins.isValid());
    // The environment may name the fake to use, e.g. the Windows build, instead of the one the
    // test was built with.
    const QString fake = qEnvironmentVariable("FAKEGEN_EXE", QStringLiteral(FAKEGEN_EXE));
    for (const char *dir : { "all", "nomoc" }) {
        QVERIFY(QDir(m_bins.path()).mkpath(QLatin1String(dir)));
        for (const char *tool : { "moc", "uic", "rcc" }) {
            if (qstrcmp(dir, "nomoc") == 0 && qstrcmp(tool, "moc") == 0)
                continue;
            QVERIFY(QFile::copy(fake, m_bins.path() + QLatin1Char('/') + QLatin1String(dir)
                                          + QLatin1Char('/') + QLatin1String(tool) + QLatin1String(".exe")));
        }
    }
    m_record = m_bins.path() + QStringLiteral("/calls.txt");
}

void Cli::init()
{
    // Read again for every test because asAnotherUser points m_program at a copy.
    m_program = qEnvironmentVariable("KELVOR_EXE", QStringLiteral(KELVOR_EXE));
    // The record and the .held marker are removed, so a test sees only the calls and the pid
    // written by its own runs.
    QFile::remove(m_record);
    QFile::remove(m_record + ".held");
    m_tree.reset(new QTemporaryDir);
    QVERIFY(m_tree->isValid());
    // Canonical, so at() builds the same absolute paths whether or not the temporary location runs
    // through links.
    m_root = QFileInfo(m_tree->path()).canonicalFilePath();
}

// Trees deeper than PATH_MAX, or with entries only their owner may enter,
// are beyond QDir's own removal.
void Cli::cleanup()
{
#ifdef Q_OS_UNIX
    // Permissions are restored first, because rm cannot enter the directories that tests make
    // unreadable.
    QProcess::execute(QStringLiteral("chmod"), { QStringLiteral("-R"), QStringLiteral("u+rwx"), m_root });
    QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), m_root });
#endif
}

void Cli::start(QProcess &process, const QStringList &arguments, const QString &pathDir,
                const QStringList &settings, const QStringList &wrapper)
{
    // PATH entries, given with ':' between them; relative ones stay as they are.
    QStringList entries = (pathDir.isEmpty() ? m_bins.path() + QStringLiteral("/all") : pathDir).split(QLatin1Char(':'));
    // Absolute entries become Z: paths and relative ones only take backslashes, e.g. ".:/b/nomoc"
    // gives ".;Z:\b\nomoc".
    if (windowsForms()) {
        for (QString &entry : entries)
            entry = entry.startsWith(QLatin1Char('/')) ? native(entry) : shown(entry);
    }
    const QString generators = entries.join(windowsForms() ? QLatin1Char(';') : QLatin1Char(':'));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (windowsForms()) {
        env.insert(QStringLiteral("WINEPATH"), generators); // wine's own PATH stays
        env.insert(QStringLiteral("FAKEGEN_RECORD"), native(m_record));
        // Keeps wine's own diagnostic messages out of the standard error the tests compare.
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    } else {
        env.insert(QStringLiteral("PATH"), generators);
        env.insert(QStringLiteral("FAKEGEN_RECORD"), m_record);
    }
    // A fixed UTF-8 locale, so the console bytes kelvor writes match what consoleText decodes on
    // Unix.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Each setting is split at its first '=', and the value keeps any later ones, e.g.
    // "FAKEGEN_FIFO=/t/b.h" sets FAKEGEN_FIFO to "/t/b.h".
    for (const QString &setting : settings)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));

    QString program = m_program;
    QStringList programArguments = arguments;
    const QString runner = qEnvironmentVariable("KELVOR_RUNNER");
    // A runner such as wine becomes the program, with kelvor's path as its first argument.
    if (!runner.isEmpty()) {
        programArguments.prepend(program);
        program = runner;
    }
    // The wrapper goes outermost: {"sh", "-c", script} gives sh -c script kelvor, so the script
    // sees kelvor as $0.
    if (!wrapper.isEmpty()) {
        programArguments = wrapper.mid(1) + QStringList{ program } + programArguments;
        program = wrapper.first();
    }
    process.setProcessEnvironment(env);
    // kelvor scans its working directory, which is the root of the tree.
    process.setWorkingDirectory(m_root);
    process.start(program, programArguments);
}

Result Cli::run(const QStringList &arguments, const QString &pathDir, const QStringList &settings,
                const QStringList &wrapper)
{
    QProcess process;
    start(process, arguments, pathDir, settings, wrapper);
    return finish(process);
}

Result Cli::finish(QProcess &process, const QByteArray &errSoFar)
{
    Result result;
    // A process already waited for is read as it stands; one that runs past 120 s leaves the
    // result at its defaults, with status -1.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(120000)) {
        qWarning("kelvor did not finish: %s", qPrintable(process.errorString()));
        return result;
    }
    // Only a normal exit sets the status, so a run ended by a signal keeps -1.
    if (process.exitStatus() == QProcess::NormalExit)
        result.status = process.exitCode();
    result.out = consoleText(process.readAllStandardOutput());
    result.err = consoleText(errSoFar + process.readAllStandardError());
    // The log is read from the tree root; a run started in another directory leaves its log there
    // instead.
    result.rawLog = contentOf(at(QStringLiteral("kelvor-log.txt")));
    result.log = QString::fromUtf8(result.rawLog);
    result.rawCalls = contentOf(m_record);
    // Each record line holds one call, its fields separated by tabs: generator name first, then
    // its arguments.
    for (const QString &line : QString::fromUtf8(contentOf(m_record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        result.calls << line.split(QLatin1Char('\t'));
    return result;
}

QStringList Cli::call(const QString &name, const QString &input, const QString &output) const
{
    QStringList call{ name };
    // rcc is called with "-name resources" ahead of its input.
    if (name == QLatin1String("rcc"))
        call << QStringLiteral("-name") << QStringLiteral("resources");
    // Example: call("uic", "a.ui", "ui_a.h") gives {"uic", root/a.ui, "-o", root/ui_a.h}, with the
    // paths in native form.
    return call << native(at(input)) << QStringLiteral("-o") << native(at(output));
}

void Cli::makeTree(const Files &files)
{
    for (const auto &file : files)
        writeFile(at(file.first), file.second);
}

void Cli::runFrame_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    // Options and stray words change nothing: the run in the empty tree looks the same as with no
    // arguments.
    QTest::newRow("arguments are ignored")
        << QStringList{ QStringLiteral("--help"), QStringLiteral("-o"), QStringLiteral("elsewhere") };
}

// In an empty tree the run prints only its frame, leaves an empty log and calls no generator.
void Cli::runFrame()
{
    QFETCH(QStringList, arguments);
    const Result result = run(arguments);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, messages({ QStringLiteral("running"), QStringLiteral("scan started"),
                                    QStringLiteral("scan completed") }));
    QCOMPARE(result.err, QString());
    QVERIFY(QFileInfo::exists(at(QStringLiteral("kelvor-log.txt"))));
    QCOMPARE(result.log, QString());
    QVERIFY(result.calls.isEmpty());
}

// The first run makes both outputs and logs two commands; the second finds both fresh and leaves
// an empty log, so the log is written anew each run; after ui_form.h is aged 100 s only uic runs
// again.
void Cli::logHoldsOnlyThisRun()
{
    writeFile(at(QStringLiteral("form.ui")));
    // A well-formed collection, so its output counts as up to date on the second run.
    writeFile(at(QStringLiteral("icons.qrc")), noResources);
    const QString formCommand = QLatin1String("uic.exe \"") + native(at(QStringLiteral("form.ui")))
        + QLatin1String("\" -o \"") + native(at(QStringLiteral("ui_form.h"))) + QLatin1Char('"') + eol();
    QCOMPARE(run().log.count(eol()), 2);

    QCOMPARE(run().log, QString());

    setModified(at(QStringLiteral("ui_form.h")), QDateTime::currentDateTime().addSecs(-100));
    QCOMPARE(run().log, formCommand);
}

void Cli::walk_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("found");

    // Inputs are found by name tail and, for headers, by the marker: plain.h lacks it, and
    // notes.txt holds it but is no header; the found lines come in name order, form, icons,
    // widget.
    QTest::newRow("inputs by kind")
        << Files{ { "widget.h", withMarker }, { "plain.h", "class P {};\n" }, { "form.ui", "" },
                  { "icons.qrc", "" }, { "notes.txt", "Q_OBJECT" } }
        << QStringList{ "found UICable file form.ui", "found RCCable file icons.qrc",
                        "found MOCable file widget.h" };
    // Case is ignored in the order, so alpha.ui comes before Beta.ui, and the apps directory
    // before Zeta.
    QTest::newRow("name order without regard to case")
        << Files{ { "Beta.ui", "" }, { "alpha.ui", "" }, { "Zeta/z.ui", "" }, { "apps/a.ui", "" } }
        << QStringList{ "found UICable file alpha.ui", "found UICable file Beta.ui",
                        "found UICable file " + shown("apps/a.ui"), "found UICable file " + shown("Zeta/z.ui") };
    // Within a, the file z.ui comes before the subdirectory b, whose c.ui follows before the walk
    // moves on to the top-level b.
    QTest::newRow("files before subdirectories, depth first")
        << Files{ { "a/b/c.ui", "" }, { "a/z.ui", "" }, { "b/y.ui", "" }, { "x.ui", "" } }
        << QStringList{ "found UICable file x.ui", "found UICable file " + shown("a/z.ui"),
                        "found UICable file " + shown("a/b/c.ui"), "found UICable file " + shown("b/y.ui") };
    QTest::newRow("hidden entries are skipped")
        << Files{ { ".hidden/x.ui", "" }, { ".x.ui", "" }, { "shown.ui", "" } }
        << QStringList{ "found UICable file shown.ui" };
    // The marker is matched as plain text: inside a comment, as part of a longer word and after
    // CRLF it counts, while a cut-off or lower-case one does not.
    QTest::newRow("marker anywhere in the text, case respected")
        << Files{ { "comment.h", "// Q_OBJECT\n" }, { "longer.h", "#define Q_OBJECTS\n" },
                  { "partial.h", "Q_OBJEC" }, { "lower.h", "q_object\n" }, { "crlf.h", "a\r\nQ_OBJECT\r\n" } }
        << QStringList{ "found MOCable file comment.h", "found MOCable file crlf.h", "found MOCable file longer.h" };
    // Only the lower-case tails .h, .ui and .qrc count; .hpp, .cpp, upper-case tails, a trailing
    // .bak and a bare "ui" do not.
    QTest::newRow("only the exact tail of the name counts")
        << Files{ { "form.ui.bak", "" }, { "upper.H", withMarker }, { "w.hpp", withMarker },
                  { "w.cpp", withMarker }, { "x.UI", "" }, { "r.QRC", "" }, { "ui", "" } }
        << QStringList{};
    // Headers in widened text from wide() and one with a UTF-8 byte-order mark are still searched
    // for the marker.
    QTest::newRow("wide text with a byte-order mark")
        << Files{ { "u16le.h", wide(withMarker, 2, false) }, { "u16be.h", wide(withMarker, 2, true) },
                  { "u32le.h", wide(withMarker, 4, false) }, { "u32be.h", wide(withMarker, 4, true) },
                  { "u8bom.h", "\xEF\xBB\xBF" + withMarker }, { "u16plain.h", wide("class P {};", 2, false) } }
        << QStringList{ "found MOCable file u16be.h", "found MOCable file u16le.h", "found MOCable file u32be.h",
                        "found MOCable file u32le.h", "found MOCable file u8bom.h" };
}

void Cli::walk()
{
    QFETCH(Files, files);
    QFETCH(QStringList, found);
    makeTree(files);
    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), found);
    // No outputs exist yet, so each found input causes exactly one generator call.
    QCOMPARE(result.calls.size(), found.size());
    QCOMPARE(result.err, QString());
}

void Cli::commands_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("generator");

    QTest::newRow("moc") << "sub/widget.h" << "sub/moc_widget.cpp" << "moc";
    QTest::newRow("uic") << "mainwindow.ui" << "ui_mainwindow.h" << "uic";
    QTest::newRow("rcc") << "icons.qrc" << "qrc_icons.cpp" << "rcc";
    // Example: my.widget.h gives the base name "my" and so moc_my.cpp.
    QTest::newRow("base name ends at the first dot") << "my.widget.h" << "moc_my.cpp" << "moc";
    QTest::newRow("spaces in the path") << "my dir/main window.ui" << "my dir/ui_main window.h" << "uic";
}

void Cli::commands()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, generator);
    writeFile(at(input), withMarker);

    const Result result = run();
    QCOMPARE(result.status, 0);
    const QString kind = generator.toUpper();
    // The kind is the generator's name in capitals, e.g. "moc" gives "found MOCable file".
    QCOMPARE(result.out, messages({ "running", "scan started", "found " + kind + "able file " + shown(input),
                                    reminder(output), "scan completed" }));
    QCOMPARE(result.calls, QList<QStringList>{ call(generator, input, output) });
    // Each log line names the generator with .exe and quotes both paths, with rcc's name option
    // ahead of them.
    const QString prefix = generator == "rcc" ? "rcc.exe -name resources " : generator + ".exe ";
    QCOMPARE(result.log, prefix + '"' + native(at(input)) + "\" -o \"" + native(at(output)) + '"' + eol());
    QVERIFY(QFileInfo::exists(at(output)));
}

void Cli::outOfDate_data()
{
    QTest::addColumn<qint64>("outputAge"); // nanoseconds older than the input; 0 same time; no output when absent
    QTest::addColumn<bool>("hasOutput");
    QTest::addColumn<QStringList>("said");

    // One second in nanoseconds.
    const qint64 second = 1000000000;
    QTest::newRow("missing") << qint64(0) << false << QStringList{ reminder("ui_form.h") };
    QTest::newRow("older") << 100 * second << true << QStringList{ "updating file ui_form.h" };
    QTest::newRow("a second older") << second << true << QStringList{ "updating file ui_form.h" };
    // 0.6 ms older still counts as out of date, while the same time and 0.6 ms newer do not.
    QTest::newRow("0.6 ms older") << qint64(600000) << true << QStringList{ "updating file ui_form.h" };
    QTest::newRow("same time") << qint64(0) << true << QStringList{};
    QTest::newRow("0.6 ms newer") << qint64(-600000) << true << QStringList{};
    QTest::newRow("newer") << -100 * second << true << QStringList{};
}

void Cli::outOfDate()
{
    QFETCH(qint64, outputAge);
    QFETCH(bool, hasOutput);
    QFETCH(QStringList, said);
    // 0.6 ms either side of it stays within one millisecond.
    const qint64 inputTime = (QDateTime::currentSecsSinceEpoch() - 1000) * 1000000000 + 123900000;
    writeFile(at("form.ui"));
    setModifiedPrecisely(at("form.ui"), inputTime);
    if (hasOutput) {
        writeFile(at("ui_form.h"), "old");
        setModifiedPrecisely(at("ui_form.h"), inputTime - outputAge);
    }

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, messages(QStringList{ "running", "scan started", "found UICable file form.ui" } + said
                                  + QStringList{ "scan completed" }));
    const bool ran = !said.isEmpty();
    QCOMPARE(result.calls.size(), ran ? 1 : 0);
    QCOMPARE(result.log.count(eol()), ran ? 1 : 0);
    // The old content survives only where an output existed and no generator ran.
    QCOMPARE(contentOf(at("ui_form.h")) == "old", hasOutput && !ran);
}

void Cli::namesReachNoShell_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    // Each name holds shell syntax that would create INJECTED in the root if the name ever passed
    // through a shell.
    QTest::newRow("command substitution") << "$(touch INJECTED).h" << "moc_$(touch INJECTED).cpp";
    QTest::newRow("quotes and a separator") << "\"; touch INJECTED; \".h" << "moc_\"; touch INJECTED; \".cpp";
    QTest::newRow("backticks") << "`touch INJECTED`.h" << "moc_`touch INJECTED`.cpp";
    QTest::newRow("ampersand and variable") << "a & touch INJECTED %PATH%.ui" << "ui_a & touch INJECTED %PATH%.h";
}

void Cli::namesReachNoShell()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    // The quote rows are skipped under wine; the others still run there.
    if (windowsForms() && input.contains('"'))
        QSKIP("Windows allows no double quote in a file name");
    writeFile(at(input), withMarker);

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    QVERIFY(QFileInfo::exists(at(output)));
    // A .h name is a moc input, the .ui one a uic input.
    QCOMPARE(result.calls, QList<QStringList>{ call(input.endsWith(".h") ? "moc" : "uic", input, output) });
    QVERIFY2(!QFileInfo::exists(at("INJECTED")), "a file name was run as a command");
}

void Cli::failures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("hadOutput");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("outputLeft");

    // The fake's modes: fail exits 2 and leaves no output, even where an older one lay; refuse
    // exits 2 and leaves an older output as it was; crash ends abnormally; silent exits 0 and
    // writes nothing.
    QTest::newRow("fails after writing") << "fail" << false << "uic.exe exited with status 2" << false;
    QTest::newRow("fails, replacing an older output") << "fail" << true << "uic.exe exited with status 2" << false;
    QTest::newRow("fails, older output untouched") << "refuse" << true << "uic.exe exited with status 2" << true;
    QTest::newRow("crashes") << "crash" << false << "uic.exe crashed" << false;
    QTest::newRow("writes nothing") << "silent" << false << "uic.exe wrote no ui_a.h" << false;
    QTest::newRow("exits 0, older output untouched") << "silent" << true << "uic.exe wrote no ui_a.h" << true;
}

void Cli::failures()
{
    QFETCH(QString, mode);
    QFETCH(bool, hadOutput);
    QFETCH(QString, error);
    QFETCH(bool, outputLeft);
    writeFile(at("a.ui"));
    writeFile(at("b.qrc"), noResources);
    // The input is 100 s old and any older output 200 s old, so a.ui is out of date whether or not
    // ui_a.h exists.
    setModified(at("a.ui"), QDateTime::currentDateTime().addSecs(-100));
    if (hadOutput) {
        writeFile(at("ui_a.h"), "old");
        setModified(at("ui_a.h"), QDateTime::currentDateTime().addSecs(-200));
    }

    const QStringList settings{ "FAKEGEN_UIC=" + mode };
    const Result result = run({}, QString(), settings);
    // One failed input makes the exit status 1, and its error names the input.
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err, "kelvor : error: a.ui: " + error + eol());
    const QString said = hadOutput ? "updating file ui_a.h" : reminder("ui_a.h");
    QCOMPARE(result.out, messages({ "running", "scan started", "found UICable file a.ui", said,
                                    "found RCCable file b.qrc", reminder("qrc_b.cpp"), "scan completed" }));
    QCOMPARE(result.log.count(eol()), 2); // the failed command was run, so it is logged
    QCOMPARE(QFileInfo::exists(at("ui_a.h")), outputLeft);
    QVERIFY(QFileInfo::exists(at("qrc_b.cpp"))); // the walk went on

    const Result again = run({}, QString(), settings);
    QCOMPARE(again.status, 1);
    // An output left behind is still older than its input, so the next run updates it; one that is
    // gone is made again.
    const QString saidAgain = outputLeft ? "updating file ui_a.h" : reminder("ui_a.h");
    QVERIFY2(again.out.contains(messages({ saidAgain })), "the next run must try again");
}

void Cli::generatorOutputKeepsItsPlace()
{
    writeFile(at("a.ui"));
    const Result result = run({}, QString(), { "FAKEGEN_UIC=print" });
    QCOMPARE(result.status, 0);
    // The generator's own output reaches standard output in its place, between kelvor's messages
    // and without their prefix.
    QCOMPARE(result.out, messages({ "running", "scan started", "found UICable file a.ui", reminder("ui_a.h") })
                             + "uic says hello" + eol() + messages({ "scan completed" }));
}

void Cli::generatorInTheTreeIsNotRun_data()
{
    QTest::addColumn<QString>("entriesBefore"); // PATH entries ahead of the directory without moc.exe
    QTest::newRow("not on PATH") << "";
    QTest::newRow("relative entry .") << ".:";
    QTest::newRow("relative entry tools") << "tools:";
}

void Cli::generatorInTheTreeIsNotRun()
{
    QFETCH(QString, entriesBefore);
    writeFile(at("widget.h"), withMarker);
    QDir().mkpath(at("tools"));
    // A moc.exe that would record a call lies in the root and in tools/, both reachable through
    // the relative PATH entries.
    QVERIFY(QFile::copy(m_bins.path() + "/all/uic.exe", at("moc.exe")));
    QVERIFY(QFile::copy(m_bins.path() + "/all/uic.exe", at("tools/moc.exe")));

    const Result result = run({}, entriesBefore + m_bins.path() + "/nomoc");
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err, "kelvor : error: widget.h: moc.exe not found on PATH" + eol());
    QVERIFY2(result.calls.isEmpty(), "a generator from the scanned tree was run");
    // The moc command is still written to the log, as one line, though no moc.exe was found.
    QCOMPARE(result.log.count(eol()), 1);
}

void Cli::linksBackUpAreNotWalkedAgain()
{
    if (windowsForms())
        QSKIP("links are made with Unix calls");
    QTemporaryDir outside;
    writeFile(outside.path() + "/c.ui");
    writeFile(at("a.ui"));
    writeFile(at("sub/b.ui"));
    // ext leads outside the tree, up and self lead back to directories already on the way down,
    // and peer reaches the outside directory a second time from elsewhere.
    QVERIFY(QFile::link(outside.path(), at("ext")));
    QVERIFY(QFile::link("..", at("sub/up")));
    QVERIFY(QFile::link(".", at("sub/self")));
    QVERIFY(QFile::link("../ext", at("sub/peer"))); // elsewhere: still walked

    const Result result = run();
    QCOMPARE(result.status, 0);
    // The outside directory is walked through both ext and sub/peer, while up and self are not
    // followed.
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file a.ui", "found UICable file ext/c.ui",
                                                   "found UICable file sub/b.ui",
                                                   "found UICable file sub/peer/c.ui" }));
}

void Cli::pathsKeepTheirCharacters_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("latin") << QString::fromUtf8("ñandú/wïdget.ui") << QString::fromUtf8("ñandú/ui_wïdget.h");
    QTest::newRow("cyrillic") << QString::fromUtf8("окна/виджет.ui") << QString::fromUtf8("окна/ui_виджет.h");
}

void Cli::pathsKeepTheirCharacters()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    writeFile(at(input));

    const Result result = run();
    QCOMPARE(result.status, 0);
    const QString said = messages({ "found UICable file " + shown(input), reminder(output) });
    // Matched within the output, and in the form the console shows, since under wine Cyrillic
    // letters print as question marks.
    QVERIFY2(result.out.contains(onConsole(said)), qPrintable(result.out));
    QCOMPARE(result.calls, QList<QStringList>{ call("uic", input, output) });
    QCOMPARE(result.log, "uic.exe \"" + native(at(input)) + "\" -o \"" + native(at(output)) + '"' + eol());
}

void Cli::logThatCannotBeWritten()
{
    // A directory under the log's name makes the log impossible to write.
    QVERIFY(QDir(root()).mkdir("kelvor-log.txt"));
    writeFile(at("a.ui"));

    const Result result = run();
    QCOMPARE(result.status, 0);
    // The run still succeeds with a single warning line, and the generator is still called.
    QVERIFY2(result.err.startsWith("kelvor : warning: cannot write kelvor-log.txt"), qPrintable(result.err));
    QCOMPARE(result.err.count(eol()), 1);
    QCOMPARE(result.out, messages({ "running", "scan started", "found UICable file a.ui", reminder("ui_a.h"),
                                    "scan completed" }));
    QCOMPARE(result.calls.size(), 1);
}

void Cli::logKeepsWhatRanWhenKilled()
{
    if (windowsForms())
        QSKIP("the fake generator kills its parent with a Unix signal");
    writeFile(at("a.qrc"));
    writeFile(at("b.ui"));

    // The fake uic ends kelvor itself; a.qrc comes first in name order, so rcc has finished before
    // uic starts.
    const Result result = run({}, QString(), { "FAKEGEN_UIC=killparent" });
    QCOMPARE(result.status, -1);
    // Both generators ran and recorded their calls, yet the log keeps only the rcc command that
    // had finished.
    QCOMPARE(result.calls.size(), 2);
    QCOMPARE(result.log, "rcc.exe -name resources \"" + native(at("a.qrc")) + "\" -o \"" + native(at("qrc_a.cpp"))
                             + '"' + eol());
}

void Cli::clashingOutputs()
{
    writeFile(at("my.widget.h"), withMarker);
    writeFile(at("my.dialog.h"), withMarker);

    const Result result = run();
    QCOMPARE(result.status, 0);
    // Both headers map to moc_my.cpp; kelvor warns, naming them in name order, and still reports
    // both as found.
    QCOMPARE(result.err, "kelvor : warning: my.dialog.h and my.widget.h both generate moc_my.cpp" + eol());
    QCOMPARE(foundLines(result.out), QStringList({ "found MOCable file my.dialog.h", "found MOCable file my.widget.h" }));
}

void Cli::deepTree()
{
    QString deepest = root();
    QString shownDir;
    // 300 levels of "d" give a path 600 characters longer than the root.
    for (int level = 0; level < 300; ++level) {
        deepest += "/d";
        shownDir += "d/";
    }
    writeFile(deepest + "/deep.ui");
    writeFile(at("top.ui"));

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file top.ui",
                                                   "found UICable file " + shown(shownDir + "deep.ui") }));
    // The output is made beside its input at the deepest level.
    QVERIFY(QFileInfo::exists(deepest + "/ui_deep.h"));
}

void Cli::manyFilesInOneDirectory()
{
    QDir().mkpath(at("many"));
    // 50000 empty files that are no input, to check that a large directory is still listed in full
    // and in order.
    for (int i = 0; i < 50000; ++i) {
        QFile file(at(QString::asprintf("many/f%05d.txt", i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    writeFile(at("many/Zz.ui"));
    writeFile(at("many/aa.ui"));

    const Result result = run();
    QCOMPARE(result.status, 0);
    // Case is ignored in the order, so aa.ui comes before Zz.ui, though 'Z' sorts before 'a' as a
    // byte.
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file " + shown("many/aa.ui"),
                                                   "found UICable file " + shown("many/Zz.ui") }));
}

void Cli::specialFilesNamedLikeInputs()
{
#ifdef Q_OS_UNIX
    if (windowsForms())
        QSKIP("special files are made with Unix calls");
    // Input-like names for a FIFO, a socket, a dangling link and a link to a directory; none of
    // these is reported as an input file.
    QVERIFY(mkfifo(QFile::encodeName(at("fifo.h")).constData(), 0644) == 0); // opening it would block
    QVERIFY(mkfifo(QFile::encodeName(at("pipe.ui")).constData(), 0644) == 0);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(at("sock.h"));
    // sun_path has a fixed size, and the path has to fit with its terminating zero.
    QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
    qstrcpy(address.sun_path, socketPath.constData());
    QVERIFY(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(QFile::link(at("missing.h"), at("dangling.h")));
    writeFile(at("real/inner.ui"));
    QVERIFY(QFile::link(at("real"), at("dir.h")));
    writeFile(at("x.ui"));

    const Result result = run();
    ::close(fd);
    QCOMPARE(result.status, 0);
    // dir.h is walked as a directory, so inner.ui is found through it and again through real.
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file x.ui", "found UICable file dir.h/inner.ui",
                                                   "found UICable file real/inner.ui" }));
#else
    QSKIP("special files are made with Unix calls");
#endif
}

void Cli::hugeHeaderWithoutMarker()
{
    QFile huge(at("huge.h"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(qint64(1) << 30)); // sparse: a gibibyte of zeros that costs no disk
    huge.close();
    writeFile(at("a.ui"));

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file a.ui" }));
}


#ifdef Q_OS_UNIX
namespace {

// How messages show each byte of a name that is not valid UTF-8.
const QString unreadable = QString(QChar::ReplacementCharacter);

// A file below base named by raw bytes, with the directories on its way.
void makeRaw(const QByteArray &base, const QByteArray &relative, const QByteArray &content)
{
    const QList<QByteArray> names = relative.split('/');
    QByteArray path = base;
    for (int i = 0; i + 1 < names.size(); ++i) {
        path += '/' + names[i];
        // EEXIST is accepted, so rows whose inputs share a directory can make it more than once.
        QVERIFY2(mkdir(path.constData(), 0755) == 0 || errno == EEXIST, path.constData());
    }
    const int fd = open((path + '/' + names.last()).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    close(fd);
}

QByteArray rawContentOf(const QByteArray &path)
{
    QByteArray content;
    const int fd = open(path.constData(), O_RDONLY);
    char buffer[4096];
    // Reads until end of file or an error; a file that cannot be opened gives an empty array.
    for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, int(got));
    if (fd >= 0)
        close(fd);
    return content;
}

// A chain of levels directories named name, made relative to each other so
// that it can reach past PATH_MAX; returns a descriptor of the deepest.
int makeChain(const QByteArray &base, const QByteArray &name, int levels)
{
    // Each level is made and opened relative to the one above, so no path longer than one name is
    // ever passed and only one descriptor is held at a time; a failure at any level gives -1.
    int fd = open(base.constData(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < levels && fd >= 0; ++level) {
        mkdirat(fd, name.constData(), 0755);
        const int next = openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    return fd;
}

void writeAt(int dirFd, const char *name, const QByteArray &content, qint64 secondsAgo)
{
    const int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    // The access time is left as it is; the modification time is set secondsAgo seconds before
    // now, through the open descriptor.
    const timespec times[2] = { { 0, UTIME_OMIT }, { time(nullptr) - secondsAgo, 0 } };
    QVERIFY(futimens(fd, times) == 0);
    close(fd);
}

// A shell command that enters a directory named by raw bytes and starts
// kelvor there ($0).
QString enterAndRun(const QByteArray &dir)
{
    QString octal;
    // Each byte becomes a three-digit octal escape for printf, e.g. "r" gives "\162" and 0xE9
    // gives "\351", so the name needs no valid text.
    for (char c : dir)
        octal += QString::asprintf("\\%03o", uint(uchar(c)));
    return "cd \"$(printf '" + octal + "')\" && exec \"$0\"";
}

} // namespace

// Where the test runs as root, the unprivileged user; kelvor is copied where
// that user can run it.
QStringList Cli::asAnotherUser()
{
    // Only a run as root gets a wrapper, since root's access would ignore the permissions the
    // tests set; otherwise the run stays as the current user.
    if (geteuid() != 0)
        return {};
    const QString copy = m_bins.path() + "/kelvor";
    QFile::remove(copy);
    if (!QFile::copy(m_program, copy))
        return {};
    // Read and search for group and others, so the other user can reach the copy.
    QFile::setPermissions(m_bins.path(), QFileDevice::Permissions(0x7755));
    m_program = copy;
    // setpriv drops to the given user and group ids and clears the supplementary groups before
    // starting kelvor.
    return { QStandardPaths::findExecutable("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups" };
}
#endif

void Cli::namesOfAnyBytes_data()
{
    QTest::addColumn<QByteArrayList>("inputs");  // below the tree; headers get the marker
    QTest::addColumn<QByteArrayList>("outputs"); // below the tree, in walk order
    QTest::addColumn<QByteArray>("runIn");       // below the tree; empty for the tree itself
    QTest::addColumn<QStringList>("found");      // as messages show them

    // Each stray byte is shown as one replacement character, while the generator gets the bytes
    // unchanged.
    QTest::newRow("header named \\xff\\xfe.h")
        << QByteArrayList{ "\xff\xfe.h" } << QByteArrayList{ "moc_\xff\xfe.cpp" } << QByteArray()
        << QStringList{ "found MOCable file " + unreadable + unreadable + ".h" };
    QTest::newRow("directory named bad\\xe9dir")
        << QByteArrayList{ "bad\xe9" "dir/w.ui" } << QByteArrayList{ "bad\xe9" "dir/ui_w.h" } << QByteArray()
        << QStringList{ "found UICable file bad" + unreadable + "dir/w.ui" };
    QTest::newRow("form named lat\\xe9.ui")
        << QByteArrayList{ "lat\xe9.ui" } << QByteArrayList{ "ui_lat\xe9.h" } << QByteArray()
        << QStringList{ "found UICable file lat" + unreadable + ".ui" };
    // x\xe9.h and the UTF-8 form of the replacement character read alike in messages, yet both get
    // their own output.
    QTest::newRow("two names that read alike stay two")
        << QByteArrayList{ "x\xe9.h", "x\xef\xbf\xbd.h" } << QByteArrayList{ "moc_x\xe9.cpp", "moc_x\xef\xbf\xbd.cpp" }
        << QByteArray() << QStringList{ "found MOCable file x" + unreadable + ".h", "found MOCable file x" + unreadable + ".h" };
    // The run starts inside a directory whose name is not text; messages show paths from there, so
    // only "w.ui".
    QTest::newRow("root path that is not text")
        << QByteArrayList{ "r\xe9oot/w.ui" } << QByteArrayList{ "r\xe9oot/ui_w.h" } << QByteArray("r\xe9oot")
        << QStringList{ "found UICable file w.ui" };
}

void Cli::namesOfAnyBytes()
{
#ifdef Q_OS_UNIX
    if (windowsForms())
        QSKIP("Windows names are wide text, never stray bytes");
    QFETCH(QByteArrayList, inputs);
    QFETCH(QByteArrayList, outputs);
    QFETCH(QByteArray, runIn);
    QFETCH(QStringList, found);
    const QByteArray tree = QFile::encodeName(root());
    for (const QByteArray &input : inputs)
        makeRaw(tree, input, input.endsWith(".h") ? withMarker : QByteArray());

    // The wrapper enters the raw-byte directory and starts kelvor there; otherwise the run starts
    // in the root.
    const QStringList wrapper = runIn.isEmpty() ? QStringList() : QStringList{ "sh", "-c", enterAndRun(runIn) };
    const Result result = run({}, QString(), {}, wrapper);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(foundLines(result.out), found);

    // Each generator got the paths byte for byte, the log holds the same
    // bytes, and each output lies beside its input under the same bytes.
    QByteArray calls;
    QByteArray log;
    for (int i = 0; i < inputs.size(); ++i) {
        const QByteArray input = tree + '/' + inputs[i];
        const QByteArray output = tree + '/' + outputs[i];
        const QByteArray program = inputs[i].endsWith(".h") ? "moc" : "uic";
        // Expected record line: name, input, -o and output separated by tabs.
        calls += program + '\t' + input + "\t-o\t" + output + '\n';
        // Expected log line: name with .exe and both paths quoted, ended by LF since this runs on
        // Unix only.
        log += program + ".exe \"" + input + "\" -o \"" + output + "\"\n";
        struct stat status;
        QVERIFY2(stat(output.constData(), &status) == 0, output.constData());
    }
    QCOMPARE(result.rawCalls, calls);
    // The log is read from the directory the run started in.
    QCOMPARE(rawContentOf(tree + (runIn.isEmpty() ? "" : "/" + runIn) + "/kelvor-log.txt"), log);
#else
    QSKIP("names of raw bytes are made with Unix calls");
#endif
}

void Cli::longAndDeepPaths_data()
{
    QTest::addColumn<QByteArray>("name"); // of each level
    QTest::addColumn<int>("levels");
    // 24 levels of 201 bytes each, slash included, come to 4824 bytes below the root, past the
    // 4096 PATH_MAX common on Linux.
    QTest::newRow("past PATH_MAX: 24 levels of 200-byte names") << QByteArray(200, 'n') << 24;
    QTest::newRow("10,000 levels deep") << QByteArray("d") << 10000;
}

// Reached under a descriptor limit far below the depth. A generator still
// gets absolute paths, too long for the fake to write to, and its failure is
// reported like any other.
void Cli::longAndDeepPaths()
{
#ifdef Q_OS_UNIX
    if (windowsForms())
        QSKIP("a descriptor limit and PATH_MAX are Unix matters");
    QFETCH(QByteArray, name);
    QFETCH(int, levels);
    writeFile(at("top.ui"));
    const int deepest = makeChain(QFile::encodeName(root()), name, levels);
    QVERIFY(deepest >= 0);
    // deep.h has no moc output, so moc must run; form.ui is 100 s older than its output, so uic is
    // not called for it.
    writeAt(deepest, "deep.h", withMarker, 0);
    writeAt(deepest, "form.ui", QByteArray(), 100);
    writeAt(deepest, "ui_form.h", "up to date", 0);
    close(deepest);

    // 32 descriptors cannot hold one per level, so the walk must not keep a descriptor open for
    // each level it enters.
    const Result result = run({}, QString(), {}, { "prlimit", "--nofile=32:32" });
    QString dir;
    for (int level = 0; level < levels; ++level)
        dir += QString::fromLatin1(name) + '/';
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file top.ui", "found MOCable file " + dir + "deep.h",
                                                   "found UICable file " + dir + "form.ui" }));
    // The fake moc cannot write to a path that long, and the error names the missing output.
    QCOMPARE(result.err, "kelvor : error: " + dir + "deep.h: moc.exe wrote no " + dir + "moc_deep.cpp\n");
    QCOMPARE(result.status, 1);
    // The two calls are uic for top.ui and moc for deep.h.
    QCOMPARE(result.calls.size(), 2);
    QCOMPARE(result.calls.last(), call("moc", dir + "deep.h", dir + "moc_deep.cpp"));
#else
    QSKIP("the tree is made with Unix calls");
#endif
}

void Cli::unreadableEntriesAreNamed()
{
#ifdef Q_OS_UNIX
    if (windowsForms())
        QSKIP("permissions are set with Unix calls");
    writeFile(at("open.ui"));
    setModified(at("open.ui"), QDateTime::currentDateTime().addSecs(-100));
    // An output newer than open.ui, so that form needs no generator.
    writeFile(at("ui_open.h"));
    writeFile(at("secret.h"), withMarker);
    writeFile(at("locked/inner.ui"));
    // Both entries lose every permission; the root is opened to all so the other user can enter it
    // and write outputs and the log there.
    QVERIFY(chmod(QFile::encodeName(at("secret.h")).constData(), 0) == 0);
    QVERIFY(chmod(QFile::encodeName(at("locked")).constData(), 0) == 0);
    QVERIFY(chmod(QFile::encodeName(root()).constData(), 0777) == 0);

    const Result result = run({}, QString(), {}, asAnotherUser());
    QCOMPARE(result.err, "kelvor : warning: cannot read secret.h: Permission denied\n"
                         "kelvor : warning: cannot read locked: Permission denied\n");
    // Unreadable entries give warnings, not a failed run.
    QCOMPARE(result.status, 0); // nothing of Qt's was lost for certain
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file open.ui" }));
#else
    QSKIP("permissions are set with Unix calls");
#endif
}

void Cli::workingDirectoryThatCannotBeRead_data()
{
    QTest::addColumn<QString>("script"); // run in the tree, with kelvor as $0
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<QString>("error");
    // PATH holds only the fakes here.
    QTest::newRow("gone") << "/bin/mkdir wd && cd wd && /bin/rmdir \"$PWD\" && exec \"$0\" \"$@\"" << false
                          << "cannot find the working directory: No such file or directory";
    QTest::newRow("unreadable") << "/bin/mkdir wd && /bin/chmod 0333 wd && cd wd && exec \"$0\" \"$@\"" << true
                                << "cannot read the working directory ROOT/wd: Permission denied";
}

void Cli::workingDirectoryThatCannotBeRead()
{
#ifdef Q_OS_UNIX
    if (windowsForms())
        QSKIP("the directory is taken away with Unix calls");
    QFETCH(QString, script);
    QFETCH(bool, otherUser);
    QFETCH(QString, error);
    // Open to all, so kelvor run as the other user can reach wd in the tree.
    QVERIFY(chmod(QFile::encodeName(root()).constData(), 0777) == 0);
    const QStringList user = otherUser ? asAnotherUser() : QStringList();
    const Result result = run({}, QString(), {}, QStringList{ "sh", "-c", script } + user);
    // ROOT in the expected error stands for the tree root.
    error.replace("ROOT", root());
    QVERIFY2(result.err.endsWith("kelvor : error: " + error + "\n"), qPrintable(result.err));
    QCOMPARE(result.status, 1);
    // The run stops after its first message.
    QCOMPARE(result.out, messages({ "running" }));
#else
    QSKIP("the directory is taken away with Unix calls");
#endif
}

void Cli::closedStandardStreams_data()
{
    QTest::addColumn<QString>("script"); // starts kelvor, $0, with a stream closed
    // Closing a standard stream frees its descriptor number for the next file kelvor opens.
    QTest::newRow("stdout closed") << "exec \"$0\" >&-";
    QTest::newRow("stderr closed") << "exec \"$0\" 2>&-";
    QTest::newRow("both closed") << "exec \"$0\" >&- 2>&-";
}

// Messages must never land in the log when a stream's descriptor is free.
void Cli::closedStandardStreams()
{
#ifdef Q_OS_UNIX
    if (windowsForms())
        QSKIP("wine hands a Windows program its own standard handles");
    QFETCH(QString, script);
    writeFile(at("a.ui"));
    const Result result = run({}, QString(), { "FAKEGEN_UIC=fail" }, { "sh", "-c", script });
    QCOMPARE(result.status, 1);
    // With uic failing there is an error message to write, yet the log holds only the command
    // line.
    QCOMPARE(result.log, "uic.exe \"" + native(at("a.ui")) + "\" -o \"" + native(at("ui_a.h")) + "\"\n");
#else
    QSKIP("streams are closed with a Unix shell");
#endif
}

// A header that turns into a FIFO after the listing (the fake generator of
// the form before it does that) must not stall the run.
void Cli::headerReplacedByAFifo()
{
#ifdef Q_OS_UNIX
    if (windowsForms())
        QSKIP("FIFOs are Unix files");
    writeFile(at("a.ui"));
    writeFile(at("b.h"), withMarker);
    // The fake uic turns b.h into a FIFO after the listing; b.h then reports nothing and the run
    // neither stalls nor warns.
    const Result result = run({}, QString(), { "FAKEGEN_UIC=fifo", "FAKEGEN_FIFO=" + at("b.h") });
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file a.ui" }));
#else
    QSKIP("FIFOs are Unix files");
#endif
}

void Cli::listedResources_data()
{
    // The path in a change is relative to the root, or starts with OUTSIDE for the second
    // temporary directory.
    QTest::addColumn<QString>("change"); // "newer PATH", "gone PATH", "added PATH" or nothing
    QTest::addColumn<bool>("made");      // whether qrc_app.cpp is made again
    QTest::addColumn<bool>("wellFormed");

    QTest::newRow("nothing changed") << "" << false << true;
    QTest::newRow("a listed file is newer") << "newer text/hello.txt" << true << true;
    QTest::newRow("a listed file is gone") << "gone text/hello.txt" << true << true;
    QTest::newRow("an alias names a resource, not a file") << "newer hello.txt" << false << true;
    QTest::newRow("a file listed in a comment only") << "newer text/notes.txt" << false << true;
    QTest::newRow("a file in a listed directory is newer") << "newer icons/a.png" << true << true;
    QTest::newRow("a file deeper in a listed directory") << "newer icons/deeper/b.png" << true << true;
    QTest::newRow("an old file added to a listed directory") << "added icons/c.png" << true << true;
    QTest::newRow("a hidden file in a listed directory") << "newer icons/.hidden" << false << true;
    QTest::newRow("a file outside the tree, in a second block") << "newer OUTSIDE/far.txt" << true << true;
    // A collection that is not well-formed makes its output be made again, though no file changed.
    QTest::newRow("a collection that is not well-formed") << "" << true << false;
}

void Cli::listedResources()
{
    QFETCH(QString, change);
    QFETCH(bool, made);
    QFETCH(bool, wellFormed);
    QTemporaryDir outside;
    // Listed are a file under an alias, a file inside a comment, the icons directory and an
    // absolute path in a second block.
    const QByteArray collection = wellFormed
        ? "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n"
          " <qresource prefix=\"/p\" lang=\"en\">\n"
          "  <file alias=\"hello.txt\">text/hello.txt</file>\n"
          "  <!-- <file>text/notes.txt</file> -->\n"
          "  <file>icons</file>\n"
          " </qresource>\n"
          " <qresource>\n  <file>" + QFile::encodeName(outside.path()) + "/far.txt</file>\n </qresource>\n</RCC>\n"
        : QByteArray("<RCC><qresource><file>text/hello.txt</file></qresource>");
    const qint64 now = QDateTime::currentSecsSinceEpoch() * 1000000000;
    // Every listed file, directory and the collection are 1000 s old, and qrc_app.cpp 500 s newer
    // than them, so only the change under test can put the output out of date.
    const qint64 old = now - qint64(1000) * 1000000000;
    const QStringList files{ "hello.txt", "text/hello.txt", "text/notes.txt", "icons/a.png", "icons/.hidden",
                             "icons/deeper/b.png", outside.path() + "/far.txt" };
    for (const QString &file : files) {
        const QString path = file.startsWith('/') ? file : at(file);
        writeFile(path, "content");
        setModifiedPrecisely(path, old);
    }
    // Directory times are aged too; writing a file into a directory sets that directory's time to
    // now.
    for (const char *dir : { "text", "icons", "icons/deeper" })
        setModifiedPrecisely(at(dir), old);
    writeFile(at("app.qrc"), collection);
    setModifiedPrecisely(at("app.qrc"), old);
    writeFile(at("qrc_app.cpp"), "old");
    setModifiedPrecisely(at("qrc_app.cpp"), old + qint64(500) * 1000000000);

    // The path after the first space, with OUTSIDE replaced; empty when there is no change, and
    // then no branch below applies.
    const QString path = change.section(' ', 1).replace("OUTSIDE", outside.path());
    const QString target = path.startsWith('/') ? path : at(path);
    // A newer time goes past the output, a removal leaves a listed path missing, and an added file
    // keeps an old time of its own.
    if (change.startsWith("newer "))
        setModifiedPrecisely(target, now);
    else if (change.startsWith("gone "))
        QVERIFY(QFile::remove(target));
    else if (change.startsWith("added ")) {
        writeFile(target, "old content");
        setModifiedPrecisely(target, old);
    }

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.out, messages(QStringList{ "running", "scan started", "found RCCable file app.qrc" }
                                  + (made ? QStringList{ "updating file qrc_app.cpp" } : QStringList())
                                  + QStringList{ "scan completed" }));
    QCOMPARE(result.calls.size(), made ? 1 : 0);
}

void Cli::pluginMetadata_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("metadataAge"); // seconds older than moc's output; no file when -1
    QTest::addColumn<bool>("made");

    const QByteArray plugin = "#include <QObject>\nclass P : public QObject\n{\n    Q_OBJECT\n"
                              "    Q_PLUGIN_METADATA(IID \"org.kelvor.Test\" FILE \"meta.json\")\n};\n";
    // The header is 1000 s old and moc's output 500 s old; meta.json lies 100 s after the output,
    // 100 s before it, or does not exist.
    QTest::newRow("metadata newer than the output") << plugin << -100 << true;
    QTest::newRow("metadata older") << plugin << 100 << false;
    QTest::newRow("metadata missing") << plugin << -1 << true;
    // Without FILE, a newer meta.json beside the header does not matter.
    QTest::newRow("no FILE named") << QByteArray(withMarker).replace("};", "    Q_PLUGIN_METADATA(IID \"x\")\n};")
                                   << -100 << false;
}

void Cli::pluginMetadata()
{
    QFETCH(QByteArray, header);
    QFETCH(int, metadataAge);
    QFETCH(bool, made);
    const QDateTime outputTime = QDateTime::currentDateTime().addSecs(-500);
    writeFile(at("plugin.h"), header);
    setModified(at("plugin.h"), outputTime.addSecs(-500));
    writeFile(at("moc_plugin.cpp"), "old");
    setModified(at("moc_plugin.cpp"), outputTime);
    // meta.json is written for every age except -1.
    if (metadataAge >= 0 || metadataAge < -1) {
        writeFile(at("meta.json"), "{}");
        setModified(at("meta.json"), outputTime.addSecs(-metadataAge));
    }

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), QStringList({ "found MOCable file plugin.h" }));
    QCOMPARE(result.out.contains("updating file moc_plugin.cpp"), made);
    QCOMPARE(result.calls.size(), made ? 1 : 0);
}

void Cli::interruptedRunLeavesNothingFresh_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("toGroup"); // as Ctrl-C sends it, or to kelvor alone
#ifdef Q_OS_UNIX
    QTest::newRow("SIGINT to the process group") << int(SIGINT) << true;
    QTest::newRow("SIGTERM to kelvor alone") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP to kelvor alone") << int(SIGHUP) << false;
#endif
}

void Cli::interruptedRunLeavesNothingFresh()
{
#ifdef Q_OS_UNIX
    if (windowsForms())
        QSKIP("signals are Unix ones");
    QFETCH(int, signal);
    QFETCH(bool, toGroup);
    writeFile(at("a.ui"));
    writeFile(at("b.ui"));

    // setsid: a process group of kelvor's own, as a terminal gives a command.
    QProcess process;
    // setsid starts kelvor as leader of a process group of its own, whose id is kelvor's pid, so
    // -kelvor reaches kelvor and the generator it started.
    start(process, {}, QString(), { "FAKEGEN_UIC=hold" }, { QStandardPaths::findExecutable("setsid") });
    // The held fake writes its pid into the .held file and waits; toInt gives 0 if nothing came.
    const pid_t generator = pid_t(waitForFile(m_record + ".held").toInt());
    QVERIFY2(generator > 0, "the generator never started");
    const pid_t kelvor = pid_t(process.processId());
    QVERIFY(::kill(toGroup ? -kelvor : kelvor, signal) == 0);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit); // ended by the signal itself

    // Signal 0 only probes the pid; ESRCH means no such process remains.
    QVERIFY2(::kill(generator, 0) != 0 && errno == ESRCH, "the generator was left running");
    QVERIFY2(!QFileInfo::exists(at("ui_a.h")), "a half-made output was left behind");
    // ui_b.h would exist if kelvor had gone on to b.ui after the signal.
    QVERIFY2(!QFileInfo::exists(at("ui_b.h")), "the walk went on");
    // finish reads what the already finished process left.
    const Result result = finish(process);
    QCOMPARE(result.err, "kelvor : error: a.ui: uic.exe was interrupted by signal " + QString::number(signal) + "\n");
    QCOMPARE(result.log, "uic.exe \"" + at("a.ui") + "\" -o \"" + at("ui_a.h") + "\"\n");

    // The next run treats ui_a.h as missing and makes it.
    const Result again = run();
    QCOMPARE(again.status, 0);
    QVERIFY2(again.out.contains(messages({ "found UICable file a.ui", reminder("ui_a.h") })), qPrintable(again.out));
#else
    QSKIP("signals are Unix ones");
#endif
}

void Cli::secondRunWaitsForTheFirst()
{
    writeFile(at("a.ui"));
    const QString release = m_bins.path() + "/release";
    QFile::remove(release);
    QProcess first;
    // The first run's fake uic waits until the release file exists.
    start(first, {}, QString(), { "FAKEGEN_UIC=hold", "FAKEGEN_RELEASE=" + native(release) });
    QVERIFY2(!waitForFile(m_record + ".held").isEmpty(), "the first run's generator never started");

    QProcess second;
    start(second);
    const QByteArray waiting = "kelvor : warning: another kelvor run is working in this directory; waiting for it to end";
    QByteArray secondErr;
    QDeadlineTimer deadline(60000);
    // Standard error is read in 100 ms slices until the waiting warning comes, the second run
    // ends, or 60 s pass.
    while (!secondErr.contains(waiting) && second.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        second.waitForReadyRead(100);
        secondErr += second.readAllStandardError();
    }
    QVERIFY2(secondErr.contains(waiting), secondErr.constData());
    QCOMPARE(second.state(), QProcess::Running);
    // Releasing the first run only after the second is seen waiting shows the second did not go
    // ahead while the first held the directory.
    writeFile(release);

    const Result firstResult = finish(first);
    const Result secondResult = finish(second, secondErr);
    QCOMPARE(firstResult.status, 0);
    QVERIFY(firstResult.out.contains(reminder("ui_a.h")));
    QCOMPARE(secondResult.status, 0);
    QCOMPARE(secondResult.err, QString::fromLatin1(waiting) + eol());
    // The second run finds the ui_a.h the first made and calls no generator, so its log is empty.
    QCOMPARE(secondResult.out, messages({ "running", "scan started", "found UICable file a.ui", "scan completed" }));
    QCOMPARE(contentOf(at("ui_a.h")), "// made by fake uic\n"); // complete, not the half
    QCOMPARE(secondResult.log, QString());
    // Hidden files are listed too, so a lock file of any name would show.
    QCOMPARE(QDir(root()).entryList(QDir::Files | QDir::Hidden),
             QStringList({ "a.ui", "kelvor-log.txt", "ui_a.h" })); // no lock file left behind
}

void Cli::outputsThatAreNotRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a file outside the tree") << "link";
    QTest::newRow("a dangling link to a new file outside") << "dangling";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("a FIFO") << "fifo";
}

// A cloned repository can hold moc_x.cpp as a link to ~/.bashrc.
void Cli::outputsThatAreNotRegularFiles()
{
    QFETCH(QString, kind);
    // Only the directory row runs under wine.
    if (windowsForms() && kind != "directory")
        QSKIP("links and FIFOs are made with Unix calls");
    QTemporaryDir outside;
    const QString target = outside.path() + "/bashrc";
    writeFile(at("a.ui"));
    if (kind == "link") {
        writeFile(target, "precious");
        QVERIFY(QFile::link(target, at("ui_a.h")));
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(target, at("ui_a.h")));
    } else if (kind == "directory") {
        QVERIFY(QDir(root()).mkdir("ui_a.h"));
#ifdef Q_OS_UNIX
    } else {
        QVERIFY(mkfifo(QFile::encodeName(at("ui_a.h")).constData(), 0644) == 0);
#endif
    }

    const Result result = run();
    QCOMPARE(result.status, 1);
    // The output path is refused before any generator runs, so nothing is called or logged.
    QCOMPARE(result.err, "kelvor : error: a.ui: ui_a.h is not a regular file" + eol());
    QVERIFY(result.calls.isEmpty());
    QCOMPARE(result.log, QString());
    // A linked file keeps its content, and a dangling link's target is not created.
    QCOMPARE(contentOf(target), kind == "link" ? QByteArray("precious") : QByteArray());
    QCOMPARE(QFileInfo::exists(target), kind == "link");
}

void Cli::logThatIsNotARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a file outside the tree") << "link";
    QTest::newRow("a dangling link") << "dangling";
    QTest::newRow("a FIFO") << "fifo";
}

void Cli::logThatIsNotARegularFile()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    if (windowsForms())
        QSKIP("links and FIFOs are made with Unix calls");
    QTemporaryDir outside;
    const QString target = outside.path() + "/precious.txt";
    if (kind == "link")
        writeFile(target, "precious");
    if (kind == "fifo")
        QVERIFY(mkfifo(QFile::encodeName(at("kelvor-log.txt")).constData(), 0644) == 0);
    else
        QVERIFY(QFile::link(target, at("kelvor-log.txt")));
    writeFile(at("a.ui"));

    const Result result = run();
    QCOMPARE(result.status, 0);
    // The log is refused, the run goes on without it, and the generator is still called.
    QCOMPARE(result.err, "kelvor : warning: cannot write kelvor-log.txt: it is not a regular file; commands are not "
                         "logged\n");
    QCOMPARE(result.calls.size(), 1);
    // The linked file keeps its content, and a dangling link's target is not created.
    QCOMPARE(contentOf(target), kind == "link" ? QByteArray("precious") : QByteArray());
    QCOMPARE(QFileInfo::exists(target), kind == "link");
#else
    QSKIP("links and FIFOs are made with Unix calls");
#endif
}

QTEST_GUILESS_MAIN(Cli)
#include "tst_cli.moc"
