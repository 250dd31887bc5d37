#include "app/buildstep.h"

#include "app/run.h"
#include "app/stepfiles.h"
#include "app/stepgenerator.h"
#include "app/stepproject.h"
#include "app/stepoptions.h"
#include "find/inputs.h"
#include "find/rules.h"
#include "os/files.h"
#include "os/process.h"
#include "paths/paths.h"
#include "report/console.h"
#include "report/depfile.h"

#include <QDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {

#ifdef Q_OS_WIN
constexpr PathForms nativeForms = PathForms::Windows;
#else
constexpr PathForms nativeForms = PathForms::Unix;
#endif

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
            prerequisites.noteDependency(nearestThere(workingDir, dir));
        const QByteArray found = findOnPath(program);
        if (!found.isEmpty())
            prerequisites.noteDependency(pathBytes(QDir::fromNativeSeparators(pathText(found))));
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
// holds what the walk found in it (the run's own outputs and sentinels do not
// count).
bool changedDuringRun(const Prerequisites &prerequisites, const std::vector<QByteArray> &paths, const Dir &workingDir,
                      const FileTime &started)
{
    const QHash<QByteArray, Prerequisites::ListedDir> dirs = prerequisites.dirs();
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

// Writes the depfile, then the stamp, once the run ended without an error.
void finishStep(Console &console, Prerequisites &prerequisites, const QByteArray &root, const Dir &workingDir,
                const StepFile &stamp, const StepFile &depfile, const FileTime &started, const StepOptions &options,
                const StepProject *project)
{
    for (const StepFile *file : { &stamp, &depfile }) {
        if (file->error) {
            cannotWrite(console, file->path, file->error);
            return;
        }
    }
    if (project && !finishProject(console, prerequisites, *project, workingDir))
        return;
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
    const bool changed = changedDuringRun(prerequisites, paths, workingDir, started);

    std::vector<QByteArray> native;
    native.reserve(paths.size());
    for (const QByteArray &path : paths)
        native.push_back(nativeForm(path));
    // Ninja's depfiles (a target as ninja names it) need no empty rules.
    // Watchers, where there are, name the files the step's own would; the
    // directories stay with it, for the run changes them itself (a
    // sentinel made and gone), and so do the files of the step's own
    // directory (the generators' scripts, written as it starts): the build
    // tool takes its step's inputs as they are once the step is done, a
    // watcher's as they were before.
    QList<QByteArray> cannotCarry;
    const bool forNinja = !options.target.isEmpty();
    const QByteArray target = forNinja ? options.target : nativeForm(stamp.path);
    std::vector<QByteArray> ownNames = native;
    std::vector<QByteArray> watched;
    if (!options.watchers.isEmpty()) {
        ownNames.clear();
        const QByteArray stepDir = directoryOf(stamp.path) + '/';
        for (size_t i = 0; i < paths.size(); ++i) {
            FileStatus status;
            const bool isDir = !statAt(workingDir, paths[i].constData(), status) && status.type == FileType::Directory;
            (isDir || paths[i].startsWith(stepDir) ? ownNames : watched).push_back(native[i]);
        }
    }
    const std::vector<std::vector<QByteArray>> shares = dealtOut(watched, int(options.watchers.size()));
    const QByteArray text = depfileText(target, ownNames, nativeForms, cannotCarry, !forNinja);
    std::vector<QByteArray> watcherTexts;
    for (int i = 0; i < options.watchers.size(); ++i)
        watcherTexts.push_back(depfileText(options.watchers[i].second, shares[size_t(i)], nativeForms, cannotCarry, !forNinja));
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
    // Dated as the stamp is: ninja takes the newest of a step's inputs and
    // its depfile as the time the step saw them, and a depfile dated now
    // would pass a file written right after the build for one seen.
    if (const OsError error = replaceFileAt(depfile.dir, depfile.name.constData(), text, &stampTime)) {
        cannotWrite(console, depfile.path, error);
        return;
    }
    for (int i = 0; i < options.watchers.size(); ++i) {
        const StepFile watcher = stepFile(options.watchers[i].first, root, workingDir);
        const OsError error = watcher.error ? watcher.error
                                            : replaceFileAt(watcher.dir, watcher.name.constData(), watcherTexts[size_t(i)], &stampTime);
        if (error) {
            cannotWrite(console, watcher.path, error);
            return;
        }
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
QByteArray buildDirOf(const StepOptions &options, const StepFile &stamp, const QByteArray &workingPath)
{
    if (!options.buildDir.isEmpty())
        return realPath(absoluteFrom(options.buildDir, workingPath));
    const QByteArray dir = directoryOf(stamp.path);
    return dir.mid(dir.lastIndexOf('/') + 1).startsWith('.') ? directoryOf(dir) : dir;
}

// The generators given by path are found first on PATH, under the names
// kelvor runs them by, for this run alone: for a CMake project, scripts
// that give each input its target's options; else links to them in a
// directory beside the stamp, or, where the system has no links for the
// user (Windows), their own directory when they bear those names already.
bool placeTools(Console &console, const StepOptions &options, const StepFile &stamp, const QByteArray &workingPath,
                const Dir &workingDir, const StepProject *project, QHash<QByteArray, QByteArray> &answeredBy)
{
    if (options.tools.isEmpty())
        return true;
    QList<QByteArray> first;
    const QByteArray toolsPath = joinPath(directoryOf(stamp.path), "tools");
    if (project && scriptsRunByTheirLine()) {
        if (!placeProjectTools(console, *project, toolsPath, workingDir, first, answeredBy))
            return false;
    } else {
        Dir tools;
        OsError error = openSubdir(stamp.dir, "tools", false, tools);
        if (isMissing(error) && !(error = makeDirAt(stamp.dir, "tools")))
            error = openSubdir(stamp.dir, "tools", false, tools);
        for (const auto &tool : options.tools) {
            const QByteArray target = absoluteFrom(tool.second, workingPath);
            const QByteArray named = target.mid(target.lastIndexOf('/') + 1);
            OsError linked = error ? error : linkToAt(tools, tool.first.constData(), nativeForm(target));
            if (!linked) {
                if (!first.contains(toolsPath))
                    first << toolsPath;
            } else if (QString::fromUtf8(named).compare(QString::fromUtf8(tool.first), Qt::CaseInsensitive) == 0) {
                if (!first.contains(directoryOf(target)))
                    first << directoryOf(target);
            } else {
                console.printError(QLatin1String("cannot run ") + displayText(target) + QLatin1String(" as ")
                                   + QString::fromUtf8(tool.first) + QLatin1String(": ") + errorText(linked));
                return false;
            }
        }
    }
    QList<QByteArray> native;
    for (const QByteArray &dir : first)
        native << nativeForm(dir);
    const char listSeparator = QDir::listSeparator().toLatin1();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", native.join(listSeparator) + (path.isEmpty() ? QByteArray() : listSeparator + path));
    return true;
}

} // namespace

int runBuildStep(const QList<QByteArray> &arguments)
{
    if (arguments.size() > 1 && arguments[1] == "--generate")
        return runGenerator(arguments);
    StepOptions options;
    QString wrong;
    if (!parseStepOptions(arguments, options, wrong)) {
        Console console;
        console.printError(wrong);
        console.flush();
        return 2;
    }
    if (options.survey)
        return runSurvey(options);
    QByteArray workingPath;
    Dir workingDir;
    if (workingDirPath(workingPath) || openWorkingDir(workingDir))
        return runKelvor(); // which says what is wrong with the working directory
    const StepFile stamp = stepFile(options.stamp, workingPath, workingDir);
    const StepFile depfile = stepFile(options.depfile, workingPath, workingDir);
    const QByteArray buildDir = buildDirOf(options, stamp, workingPath);

    // The old stamp goes first: a run that fails, or is killed, leaves none,
    // and the next build runs the step again.
    if (!stamp.error)
        removeAt(stamp.dir, stamp.name.constData());
    std::unique_ptr<StepProject> project;
    QHash<QByteArray, QByteArray> answeredBy; // the tools' scripts' versions
    if (!stamp.error) {
        Console console;
        if (!options.manifest.isEmpty()) {
            project = std::make_unique<StepProject>();
            if (!readProject(console, options, workingPath, workingDir, buildDir, *project)) {
                console.flush();
                return 1;
            }
        }
        const bool placed = placeTools(console, options, stamp, workingPath, workingDir, project.get(), answeredBy);
        console.flush();
        if (!placed)
            return 1;
        if (project)
            remakeUnderOtherOptions(*project, workingDir);
    }
    // What changes from here on is stamped later than started: a file saved
    // before the run is not taken as changed while it ran.
    FileTime started;
    if (stamp.error || fileSystemNow(stamp.dir, (stamp.name + ".clock").constData(), started)
        || waitPast(stamp, started))
        started = clockNow();

    Prerequisites prerequisites;
    DirId buildId;
    const bool buildKnown = !dirIdAt(workingDir, buildDir.constData(), buildId);
    QList<QByteArray> buildFiles;
    for (const QByteArray &file : options.buildFiles)
        buildFiles << realPath(absoluteFrom(file, workingPath));
    prerequisites.setBuild(workingPath, buildKnown ? buildDir : QByteArray(), buildKnown ? &buildId : nullptr, buildFiles);
    StepHooks hooks;
    hooks.prerequisites = &prerequisites;
    hooks.leftOut = project ? &project->leftOut : nullptr;
    hooks.versionsAnsweredBy = answeredBy;
    hooks.whenDone = [&](Console &console) {
        finishStep(console, prerequisites, workingPath, workingDir, stamp, depfile, started, options, project.get());
    };
    return runKelvor(hooks);
}
