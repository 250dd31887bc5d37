#include "app/buildstep.h"

#include "app/run.h"
#include "generate/inputs.h"
#include "generate/rules.h"
#include "os/files.h"
#include "os/process.h"
#include "paths/paths.h"
#include "report/console.h"
#include "report/depfile.h"

#include <QDir>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

#ifdef Q_OS_WIN
constexpr PathForms nativeForms = PathForms::Windows;
#else
constexpr PathForms nativeForms = PathForms::Unix;
#endif

// A file the step writes, the stamp or the depfile: its absolute path, and
// its directory, held open.
struct StepFile {
    QByteArray path; // '/' between names
    QByteArray name;
    Dir dir;
    OsError error; // why its directory could not be opened
};

QByteArray absoluteFrom(const QByteArray &given, const QByteArray &workingPath)
{
#ifdef Q_OS_WIN
    const QString text = QDir::fromNativeSeparators(pathText(given));
    return pathBytes(QDir::cleanPath(QDir(pathText(workingPath)).absoluteFilePath(text)));
#else
    return given.startsWith('/') ? given : joinPath(workingPath, given);
#endif
}

StepFile stepFile(const QByteArray &given, const QByteArray &workingPath, const Dir &workingDir)
{
    StepFile file;
    const QByteArray absolute = absoluteFrom(given, workingPath);
    const int slash = absolute.lastIndexOf('/');
    file.name = absolute.mid(slash + 1);
    const QByteArray dir = slash == 0 ? QByteArray("/") : absolute.left(slash);
    // Where it lies in truth, links resolved: the walk knows the tree so.
    const QByteArray real = realPath(dir);
    file.path = joinPath(real, file.name);
    file.error = openSubdir(workingDir, real.constData(), true, file.dir);
    // Its directory is made where it is missing (the step's own hidden
    // one, on a first build), one level, never through a link.
    const int parentSlash = real.lastIndexOf('/');
    if (isMissing(file.error) && parentSlash > 0) {
        Dir parent;
        const QByteArray above = real.left(parentSlash);
        if (!openSubdir(workingDir, above.constData(), true, parent)) {
            const OsError made = makeDirAt(parent, real.mid(parentSlash + 1).constData());
            if (!made || alreadyExists(made))
                file.error = openSubdir(parent, real.mid(parentSlash + 1).constData(), false, file.dir);
        }
    }
    return file;
}

QByteArray directoryOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The directory of PATH, or the nearest one above it that is there: a
// generator put in one made later changes that one's time.
QByteArray nearestThere(const Dir &workingDir, QByteArray dir)
{
    for (;;) {
        FileStatus status;
        const int slash = dir.lastIndexOf('/');
        if ((!statAt(workingDir, dir.constData(), status) && status.type != FileType::Missing) || slash <= 0
            || (slash == 2 && dir.at(1) == ':'))
            return dir;
        dir = dir.left(slash);
    }
}

// The generators as found on PATH, and every directory of PATH searched
// before each: a generator put earlier on PATH changes what a run does.
void noteGenerators(Prerequisites &prerequisites, const Dir &workingDir)
{
    for (const GeneratorRule &rule : generatorRules()) {
        const QByteArray program(rule.program.data(), int(rule.program.size()));
        for (const QByteArray &dir : pathSearchedFor(program))
            prerequisites.note(nearestThere(workingDir, dir));
        const QByteArray found = findOnPath(program);
        if (!found.isEmpty())
            prerequisites.note(pathBytes(QDir::fromNativeSeparators(pathText(found))));
    }
}

// Whether the directory holds the inputs by name and the subdirectories
// the walk found in it.
bool stillAsListed(const Dir &workingDir, const QByteArray &path, const Prerequisites::ListedDir &listed)
{
    Dir dir;
    if (openSubdir(workingDir, path.constData(), true, dir))
        return false;
    QList<QByteArray> inputs;
    QList<QByteArray> subdirs;
    bool unreadable = false;
    const OsError error = listDir(
        dir,
        [&](const DirEntry &entry) {
            const QByteArray name(entry.name, entry.nameLength);
            if (entry.type == FileType::Directory) {
                if (!entry.hidden)
                    subdirs << name;
            } else if (isInputName(entry)) {
                inputs << name;
            }
        },
        [&](const char *, OsError) { unreadable = true; });
    inputs = withoutOutputs(inputs);
    QList<QByteArray> wereInputs = listed.inputs;
    QList<QByteArray> wereSubdirs = listed.subdirs;
    for (QList<QByteArray> *names : { &inputs, &subdirs, &wereInputs, &wereSubdirs })
        std::sort(names->begin(), names->end());
    return !error && !unreadable && inputs == wereInputs && subdirs == wereSubdirs;
}

// Whether anything that decides a later run changed after the run started
// (started: the file system's time then, passed before the walk began), or
// is not there. A file counts once its change time, or its modification
// time, is later than that moment: a file saved just before the run does
// not. A directory counts once it changed after that moment and no longer
// holds what the walk found in it (the run's own outputs and markers do not
// count).
bool changedDuringRun(const QHash<QByteArray, Prerequisites::ListedDir> &dirs, const std::vector<QByteArray> &paths,
                      const Dir &workingDir, const FileTime &started)
{
    for (const QByteArray &path : paths) {
        FileStatus status;
        if (statAt(workingDir, path.constData(), status) || status.type == FileType::Missing)
            return true;
        const bool changed = started < status.modified || started < status.changed;
        const auto dir = dirs.find(path);
        if (changed && (dir == dirs.end() || !stillAsListed(workingDir, path, *dir)))
            return true;
    }
    return false;
}

// The file system's time now, once it has moved on from since: what changes
// after this moment is stamped later than since.
OsError waitPast(const StepFile &stamp, const FileTime &since)
{
    const QByteArray probe = stamp.name + ".clock";
    for (int tries = 0; tries < 5000; ++tries) {
        FileTime now;
        if (const OsError error = fileSystemNow(stamp.dir, probe.constData(), now))
            return error;
        if (since < now)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

void cannotWrite(Console &console, const QByteArray &path, OsError error)
{
    console.printError(QLatin1String("cannot write ") + displayText(path) + QLatin1String(": ") + errorText(error));
}

// A path as messages show it: below the root where it lies there.
QString shownFrom(const QByteArray &root, const QByteArray &path)
{
    if (path == root)
        return QStringLiteral(".");
    if (path.startsWith(root + '/'))
        return displayText(path.mid(root.size() + 1));
    return displayText(path);
}

// Writes the depfile, then the stamp, once the run ended without an error.
void finishStep(Console &console, Prerequisites &prerequisites, const QByteArray &root, const Dir &workingDir,
                const StepFile &stamp, const StepFile &depfile, const FileTime &started)
{
    for (const StepFile *file : { &stamp, &depfile }) {
        if (file->error) {
            cannotWrite(console, file->path, file->error);
            return;
        }
    }
    noteGenerators(prerequisites, workingDir);
    const std::vector<QByteArray> paths = prerequisites.paths();

    // The stamp bears the moment the check below starts: anything changed
    // after it is newer than the stamp, and anything changed before it,
    // while the run went on, is found by the check.
    FileTime stampTime;
    OsError error = fileSystemNow(stamp.dir, (stamp.name + ".clock").constData(), stampTime);
    if (!error)
        error = waitPast(stamp, stampTime);
    if (error) {
        cannotWrite(console, stamp.path, error);
        return;
    }
    const bool changed = changedDuringRun(prerequisites.dirs(), paths, workingDir, started);

    std::vector<QByteArray> native;
    native.reserve(paths.size());
    for (const QByteArray &path : paths)
        native.push_back(nativeForm(path));
    QList<QByteArray> cannotCarry;
    const QByteArray text = depfileText(nativeForm(stamp.path), native, nativeForms, cannotCarry);
    if (!cannotCarry.isEmpty()) {
        const int more = int(cannotCarry.size()) - 1;
        console.printWarning(displayText(cannotCarry.first())
                             + (more > 0 ? QStringLiteral(" and %1 more names").arg(more) : QString())
                             + QLatin1String(" cannot be written in a depfile: every build runs kelvor"));
    }
    // The stamp and the depfile are written on every run: where their
    // directory is watched, it changes after the stamp on every run.
    QByteArray watchedStepDir;
    for (const StepFile *file : { &stamp, &depfile }) {
        if (watchedStepDir.isEmpty() && prerequisites.names(directoryOf(file->path)))
            watchedStepDir = directoryOf(file->path);
    }
    if (!watchedStepDir.isEmpty())
        console.printWarning(shownFrom(root, watchedStepDir) + QLatin1String(" holds the step's stamp, and kelvor watches it: "
                                                                          "every build runs kelvor; keep the stamp and "
                                                                          "the depfile in a hidden directory, or "
                                                                          "outside the tree"));
    const QByteArray buildDir = prerequisites.watchedBuildDir();
    if (!buildDir.isEmpty())
        console.printWarning(QLatin1String("the build directory ") + shownFrom(root, buildDir)
                             + QLatin1String(" holds inputs: a build that adds or removes a file where kelvor "
                                             "watches there runs kelvor again"));
    if (const OsError error = replaceFileAt(depfile.dir, depfile.name.constData(), text, nullptr)) {
        cannotWrite(console, depfile.path, error);
        return;
    }
    // Without a stamp the next build runs the step again: what changed
    // while this run went on is then seen, and what the depfile cannot name
    // is never missed.
    if (changed || !cannotCarry.isEmpty() || !watchedStepDir.isEmpty())
        return;
    if (const OsError error = replaceFileAt(stamp.dir, stamp.name.constData(), QByteArray(), &stampTime))
        cannotWrite(console, stamp.path, error);
}

// The build directory: as given, or else where the stamp lies (above it,
// where that is the step's own hidden directory).
QByteArray buildDirOf(const QList<QByteArray> &arguments, const StepFile &stamp, const QByteArray &workingPath)
{
    if (arguments.size() > 3)
        return realPath(absoluteFrom(arguments[3], workingPath));
    const QByteArray dir = directoryOf(stamp.path);
    return dir.mid(dir.lastIndexOf('/') + 1).startsWith('.') ? directoryOf(dir) : dir;
}

} // namespace

int runBuildStep(const QList<QByteArray> &arguments)
{
    if (arguments.size() < 3) {
        Console console;
        console.printError(QStringLiteral("usage: kelvor-depfile STAMP DEPFILE [BUILD_DIR [BUILD_FILE...]]"));
        console.flush();
        return 2;
    }
    QByteArray workingPath;
    Dir workingDir;
    if (workingDirPath(workingPath) || openWorkingDir(workingDir))
        return runKelvor(); // which says what is wrong with the working directory
    const StepFile stamp = stepFile(arguments[1], workingPath, workingDir);
    const StepFile depfile = stepFile(arguments[2], workingPath, workingDir);

    // The old stamp goes first: a run that fails, or is killed, leaves none,
    // and the next build runs the step again.
    if (!stamp.error)
        removeAt(stamp.dir, stamp.name.constData());
    // What changes from here on is stamped later than started: a file saved
    // before the run is not taken as changed while it ran.
    FileTime started;
    if (stamp.error || fileSystemNow(stamp.dir, (stamp.name + ".clock").constData(), started)
        || waitPast(stamp, started))
        started = clockNow();

    Prerequisites prerequisites;
    const QByteArray buildDir = buildDirOf(arguments, stamp, workingPath);
    DirId buildId;
    const bool buildKnown = !dirIdAt(workingDir, buildDir.constData(), buildId);
    QList<QByteArray> buildFiles;
    for (const QByteArray &file : arguments.mid(4))
        buildFiles << realPath(absoluteFrom(file, workingPath));
    prerequisites.setBuild(workingPath, buildKnown ? buildDir : QByteArray(), buildKnown ? &buildId : nullptr, buildFiles);
    return runKelvor(&prerequisites, [&](Console &console) {
        finishStep(console, prerequisites, workingPath, workingDir, stamp, depfile, started);
    });
}
