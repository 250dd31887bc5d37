/*
 * Turns the paths the step is given into absolute ones and opens the directory of each file it
 * writes, making missing directories one level at a time from the nearest one that is there. Files
 * are read whole in fixed pieces, and a file is replaced only when its new text differs from what
 * it holds, so nothing that depends on it is made again. writeIfChanged reads first and goes
 * through stepFile only once a difference is seen.
 */
#include "app/stepfiles.h"

#include "paths/paths.h"

#include <QDir>

QByteArray absoluteFrom(const QByteArray &given, const QByteArray &workingPath)
{
#ifdef Q_OS_WIN
    // On Windows the separators become '/' first, then the path is resolved from workingPath and
    // cleaned: "sub\..\x" from "C:/b" gives "C:/b/x".
    const QString text = QDir::fromNativeSeparators(pathText(given));
    return pathBytes(QDir::cleanPath(QDir(pathText(workingPath)).absoluteFilePath(text)));
#else
    // Elsewhere a path starting with '/' is kept as given, uncleaned; "out/stamp" from "/b"
    // becomes "/b/out/stamp".
    return given.startsWith('/') ? given : joinPath(workingPath, given);
#endif
}

namespace {

// The directory at real, made where it is missing with any missing above
// it up to one that is there: each made new, never through a link.
OsError openMadeDir(const Dir &workingDir, const QByteArray &real, Dir &dir)
{
    // The whole path is tried first; only a missing directory leads further up.
    OsError error = openSubdir(workingDir, real.constData(), true, dir);
    const int slash = real.lastIndexOf('/');
    // At the top nothing above can be made: for "/x" (slash 0) the missing error is returned as it
    // is.
    if (!isMissing(error) || slash <= 0)
        return error;
    Dir parent;
    // Each level is made only once the one above is open: for "/b/out/gen" with only "/b" there,
    // "out" is made in "/b", then "gen" in "out".
    if (const OsError above = openMadeDir(workingDir, real.left(slash), parent))
        return above;
    const QByteArray name = real.mid(slash + 1);
    const OsError made = makeDirAt(parent, name.constData());
    // A directory that already exists, made by another between the open and the make, is opened
    // all the same.
    if (made && !alreadyExists(made))
        return made;
    return openSubdir(parent, name.constData(), false, dir);
}

// The rest of the file, read to its end.
bool readRest(const File &file, QByteArray &content, OsError &error)
{
    // Read in 64 KiB pieces until a read gives 0 bytes, the end of the file; an error ends the
    // loop with what came before it still in content.
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 got = 0;
    while (!(error = readFile(file, chunk.data(), chunk.size(), got)) && got > 0)
        content.append(chunk.constData(), int(got));
    return !error;
}

} // namespace

StepFile stepFile(const QByteArray &given, const QByteArray &workingPath, const Dir &workingDir)
{
    StepFile file;
    const QByteArray absolute = absoluteFrom(given, workingPath);
    const int slash = absolute.lastIndexOf('/');
    file.name = absolute.mid(slash + 1);
    // A file right under the root, "/stamp", gets "/" as its directory rather than an empty path.
    const QByteArray dir = slash == 0 ? QByteArray("/") : absolute.left(slash);
    // Where it lies in truth, links resolved: the walk knows the tree so.
    const QByteArray real = realPath(dir);
    // Only the directory is resolved; the name is joined as given.
    file.path = joinPath(real, file.name);
    file.error = openMadeDir(workingDir, real, file.dir);
    return file;
}

QByteArray directoryOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

bool readWhole(const Dir &workingDir, const QByteArray &path, QByteArray &content, OsError &error)
{
    File file;
    FileStatus status;
    content.clear();
    if ((error = openFileAt(workingDir, path.constData(), file)) || (error = fileStatusOf(file, status)))
        return false;
    return readRest(file, content, error);
}

bool readWholeNoting(const Dir &workingDir, const QByteArray &path, QByteArray &content, FileStatus &status,
                     bool &mappedWritesMove, OsError &error)
{
    File file;
    content.clear();
    if ((error = openFileAt(workingDir, path.constData(), file)) || (error = fileStatusOf(file, status)))
        return false;
    // Asked of the open file after its facts are taken and before its text is read.
    mappedWritesMove = mappedWritesMoveTimes(file);
    return readRest(file, content, error);
}

OsError writeIfChanged(const Dir &workingDir, const QByteArray &path, const QByteArray &content, bool program)
{
    QByteArray now;
    OsError error;
    // A file that cannot be read, a missing one say, counts as different and is written; an equal
    // one is left alone, its times untouched.
    if (readWhole(workingDir, path, now, error) && now == content)
        return {};
    const StepFile file = stepFile(path, directoryOf(path), workingDir);
    if (file.error)
        return file.error;
    // A program is replaced by replaceProgramAt; anything else by replaceFileAt.
    return program ? replaceProgramAt(file.dir, file.name.constData(), content)
                   : replaceFileAt(file.dir, file.name.constData(), content, nullptr);
}

void cannotWrite(Console &console, const QByteArray &path, OsError error)
{
    console.printError(QLatin1String("cannot write ") + displayText(path) + QLatin1String(": ") + errorText(error));
}

QString shownFrom(const QByteArray &root, const QByteArray &path)
{
    if (path == root)
        return QStringLiteral(".");
    // The '/' keeps "/srcx/y" from passing for a path below "/src"; "/src/app/x.h" shows as
    // "app/x.h".
    if (path.startsWith(root + '/'))
        return displayText(path.mid(root.size() + 1));
    return displayText(path);
}
