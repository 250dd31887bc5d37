#include "app/buildstep.h"

#include "app/run.h"
#include "app/stepoptions.h"
#include "find/inputs.h"
#include "find/rules.h"
#include "os/files.h"
#include "os/process.h"
#include "paths/paths.h"
#include "report/bundles.h"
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
        if (prerequisites.isOutput(path))
            continue; // made by this run, and named only to be missed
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

// A file's whole content, read through a path; false where it cannot be.
bool readWhole(const Dir &workingDir, const QByteArray &path, QByteArray &content, OsError &error)
{
    File file;
    FileStatus status;
    content.clear();
    if ((error = openFileAt(workingDir, path.constData(), file)) || (error = fileStatusOf(file, status)))
        return false;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 got = 0;
    while (!(error = readFile(file, chunk.data(), chunk.size(), got)) && got > 0)
        content.append(chunk.constData(), int(got));
    return !error;
}

// Puts content in the file's place where it differs from what the file
// holds: a source written again only when its text changes compiles
// nothing.
OsError writeIfChanged(const Dir &workingDir, const QByteArray &path, const QByteArray &content)
{
    QByteArray now;
    OsError error;
    if (readWhole(workingDir, path, now, error) && now == content)
        return {};
    // Its directory is made where it is missing, one level, as the stamp's.
    const StepFile file = stepFile(path, directoryOf(path), workingDir);
    return file.error ? file.error : replaceFileAt(file.dir, file.name.constData(), content, nullptr);
}

// The moc_ files the step makes, held against those the build knows as its
// outputs (the list CMake wrote as it last configured): one it does not
// know is named in the depfile, so that deleting it runs the step again;
// one it knows that the step can no longer make (its class lost Q_OBJECT)
// and that is gone is taken off the list, which CMake then reads again,
// for a build would otherwise wait for it for ever.
bool noteMocOutputs(Console &console, Prerequisites &prerequisites, const Dir &workingDir, const QByteArray &listPath,
                    const QList<QByteArray> &made)
{
    if (listPath.isEmpty())
        return true;
    QByteArray text;
    OsError error;
    readWhole(workingDir, listPath, text, error);
    QList<QByteArray> known;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty())
            known << line;
    }
    const QSet<QByteArray> knownSet(known.begin(), known.end());
    const QSet<QByteArray> madeSet(made.begin(), made.end());
    for (const QByteArray &file : made) {
        if (!knownSet.contains(file))
            prerequisites.noteOutput(file);
    }
    QList<QByteArray> kept;
    for (const QByteArray &file : known) {
        FileStatus status;
        if (madeSet.contains(file) || (!statAt(workingDir, file.constData(), status) && status.type != FileType::Missing))
            kept << file;
    }
    if (kept.size() != known.size() && (error = writeIfChanged(workingDir, listPath, outputsListText(kept)))) {
        cannotWrite(console, listPath, error);
        return false;
    }
    return true;
}

// For each target of the manifest, the sources that include the moc_ files
// of its classes: the headers among its own that hold the marker now, but
// those whose moc_ file one of its sources includes itself; and the list of
// every moc_ file of theirs the step makes. What they are made from decides
// a later run too.
bool writeBundles(Console &console, Prerequisites &prerequisites, const Dir &workingDir, const QByteArray &manifestPath)
{
    QByteArray text;
    OsError error;
    BundleManifest manifest;
    QString wrong;
    if (!readWhole(workingDir, manifestPath, text, error)) {
        console.printError(QLatin1String("cannot read ") + displayText(manifestPath) + QLatin1String(": ")
                           + errorText(error));
        return false;
    }
    if (!parseBundleManifest(text, manifest, wrong)) {
        console.printError(displayText(manifestPath) + QLatin1String(": ") + wrong);
        return false;
    }
    prerequisites.noteDependency(manifestPath);
    const GeneratorRule &moc = ruleFor(GeneratorKind::Moc);
    QList<QByteArray> everyMoc;
    for (const BundleTarget &target : manifest.targets) {
        QSet<QByteArray> includedBySources;
        for (const QByteArray &source : target.sources) {
            QByteArray sourceText;
            if (readWhole(workingDir, source, sourceText, error))
                includedBySources += mocFilesIncluded(sourceText);
            prerequisites.noteDependency(source);
        }
        QSet<QByteArray> bundled; // once a target, though two headers give it
        for (const Bundle &bundle : target.bundles) {
            QList<QByteArray> mocFiles;
            for (const QByteArray &header : bundle.headers) {
                const QByteArray real = realPath(header);
                const QByteArray name = real.mid(real.lastIndexOf('/') + 1);
                const QByteArray mocName = outputFileName(moc, name);
                const QByteArray mocFile = joinPath(directoryOf(real), mocName);
                if (!prerequisites.inputs().contains(real))
                    continue;
                everyMoc << mocFile; // made by the step, wherever it is compiled
                if (!includedBySources.contains(mocName) && !bundled.contains(mocFile)) {
                    bundled.insert(mocFile);
                    mocFiles << mocFile;
                }
            }
            if ((error = writeIfChanged(workingDir, bundle.path, bundleText(mocFiles)))) {
                cannotWrite(console, bundle.path, error);
                return false;
            }
        }
    }
    return noteMocOutputs(console, prerequisites, workingDir, manifest.outputsList, everyMoc);
}

// Writes the depfile, then the stamp, once the run ended without an error.
void finishStep(Console &console, Prerequisites &prerequisites, const QByteArray &root, const Dir &workingDir,
                const StepFile &stamp, const StepFile &depfile, const FileTime &started, const StepOptions &options)
{
    for (const StepFile *file : { &stamp, &depfile }) {
        if (file->error) {
            cannotWrite(console, file->path, file->error);
            return;
        }
    }
    if (!options.bundles.isEmpty()
        && !writeBundles(console, prerequisites, workingDir, realPath(absoluteFrom(options.bundles, root))))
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
    QList<QByteArray> cannotCarry;
    const QByteArray target = options.target.isEmpty() ? nativeForm(stamp.path) : options.target;
    const QByteArray text = depfileText(target, native, nativeForms, cannotCarry);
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
// kelvor runs them by, for this run alone: links to them in a directory
// beside the stamp, or, where the system has no links for the user
// (Windows), their own directory when they bear those names already.
bool placeTools(Console &console, const StepOptions &options, const StepFile &stamp, const QByteArray &workingPath)
{
    if (options.tools.isEmpty())
        return true;
    QList<QByteArray> first;
    Dir tools;
    const QByteArray toolsPath = joinPath(directoryOf(stamp.path), "tools");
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
    StepOptions options;
    QString wrong;
    if (!parseStepOptions(arguments, options, wrong)) {
        Console console;
        console.printError(wrong);
        console.flush();
        return 2;
    }
    QByteArray workingPath;
    Dir workingDir;
    if (workingDirPath(workingPath) || openWorkingDir(workingDir))
        return runKelvor(); // which says what is wrong with the working directory
    const StepFile stamp = stepFile(options.stamp, workingPath, workingDir);
    const StepFile depfile = stepFile(options.depfile, workingPath, workingDir);

    // The old stamp goes first: a run that fails, or is killed, leaves none,
    // and the next build runs the step again.
    if (!stamp.error)
        removeAt(stamp.dir, stamp.name.constData());
    if (!stamp.error) {
        Console console;
        const bool placed = placeTools(console, options, stamp, workingPath);
        console.flush();
        if (!placed)
            return 1;
    }
    // What changes from here on is stamped later than started: a file saved
    // before the run is not taken as changed while it ran.
    FileTime started;
    if (stamp.error || fileSystemNow(stamp.dir, (stamp.name + ".clock").constData(), started)
        || waitPast(stamp, started))
        started = clockNow();

    Prerequisites prerequisites;
    const QByteArray buildDir = buildDirOf(options, stamp, workingPath);
    DirId buildId;
    const bool buildKnown = !dirIdAt(workingDir, buildDir.constData(), buildId);
    QList<QByteArray> buildFiles;
    for (const QByteArray &file : options.buildFiles)
        buildFiles << realPath(absoluteFrom(file, workingPath));
    prerequisites.setBuild(workingPath, buildKnown ? buildDir : QByteArray(), buildKnown ? &buildId : nullptr, buildFiles);
    return runKelvor(&prerequisites, [&](Console &console) {
        finishStep(console, prerequisites, workingPath, workingDir, stamp, depfile, started, options);
    });
}
