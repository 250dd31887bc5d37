/*
 * The Windows side of the os interface holds a directory by its path rather than by a handle, so
 * opening, closing and identifying one only builds, clears or canonicalizes a string. Each name
 * inside it is joined to that path by pathOf and passed as wide text to the Win32 and CRT calls.
 * Files are CRT descriptors; fileStatusOf accepts only disk files that are not directories, and
 * openForWriting also refuses reparse points. Errors are returned as errno-style codes, or as
 * notRegularFile for the wrong kind of file, and errorText reads both. No signal is caught here,
 * so interruption always reports none.
 */
#include "os/os.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

const int notRegularFile = -1;

namespace {

// Inside the tool a name is UTF-8; Windows takes wide text.
QString pathOf(const Dir &dir, const char *name)
{
    const QString relative = QString::fromUtf8(name);
    // An absolute name is used as it stands; cleanPath then drops "." parts and doubled slashes,
    // so "C:/src" with "a/./b" gives "C:/src/a/b".
    return QDir::cleanPath(QDir::isAbsolutePath(relative) ? relative : dir.path + QLatin1Char('/') + relative);
}

const wchar_t *wide(const QString &path)
{
    // The pointer is valid only while path lives unchanged; each caller here passes it straight
    // into the Win32 or CRT call.
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

// FILETIME counts 100-nanosecond ticks.
FileTime timeOf(const FILETIME &time)
{
    const qint64 ticks = (qint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Splits the ticks into seconds and nanoseconds: 15,000,000 ticks give 1 second and 5,000,000
    // × 100 = 500,000,000 nanoseconds.
    return { ticks / 10000000, (ticks % 10000000) * 100 };
}

bool isLink(const QFileInfo &info)
{
    // Junctions count as links, so a walk that does not follow links refuses them just as it
    // refuses symbolic links.
    return info.isSymLink() || info.isJunction();
}

} // namespace

bool operator==(const DirId &a, const DirId &b)
{
    // Two names for one directory compare equal once both resolve to the same canonical path.
    return a.canonicalPath == b.canonicalPath;
}

int openWorkingDir(Dir &dir)
{
    dir.path = QDir::currentPath();
    // Fails with ENOENT, as a failed open would, unless the current path is still a directory.
    return QFileInfo(dir.path).isDir() ? 0 : ENOENT;
}

int workingDirPath(QByteArray &path)
{
    path = QDir::currentPath().toUtf8();
    return path.isEmpty() ? ENOENT : 0;
}

int openSubdir(const Dir &parent, const char *name, bool followLink, Dir &dir)
{
    const QString path = pathOf(parent, name);
    const QFileInfo info(path);
    if (!info.exists())
        return ENOENT;
    // Checks run in a fixed order: a missing path, then a refused link, then a non-directory.
    // Nothing is held open, so the directory can vanish after this returns.
    if (!followLink && isLink(info))
        return ELOOP;
    if (!info.isDir())
        return ENOTDIR;
    dir.path = path;
    return 0;
}

bool isOpen(const Dir &dir)
{
    return !dir.path.isEmpty();
}

void closeDir(Dir &dir)
{
    dir.path.clear();
}

int dirIdOf(const Dir &dir, DirId &id)
{
    // canonicalFilePath resolves links and comes back empty for a directory that is gone.
    id.canonicalPath = QFileInfo(dir.path).canonicalFilePath();
    return id.canonicalPath.isEmpty() ? ENOENT : 0;
}

int maxOpenDirs()
{
    return INT_MAX; // a directory held by its path costs no handle
}

// Qt's listing, which knows the platform's hidden and system entries.
int listDir(const Dir &dir, const std::function<void(const DirEntry &)> &visit,
            const std::function<void(const char *, int)> &)
{
    // entryError is never called here. Without QDir::Hidden, hidden entries are not listed.
    // entry.name points into name, which dies after each step, so visit must copy whatever it
    // keeps.
    QDirIterator entries(dir.path, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        const QByteArray name = info.fileName().toUtf8();
        DirEntry entry{ name.constData(), int(name.size()), FileType::Other, isLink(info), {} };
        if (info.isDir()) {
            entry.type = FileType::Directory;
            // Only a link to a directory gets a target, in the form DirId compares.
            if (entry.isLink)
                entry.target.canonicalPath = info.canonicalFilePath();
        } else if (info.isFile()) {
            entry.type = FileType::Regular;
        }
        visit(entry);
    }
    return 0;
}

int openFileAt(const Dir &dir, const char *name, int &fd)
{
    // _O_NOINHERIT keeps the descriptor from programs this process starts. A missing file returns
    // 0 with fd negative, so callers must check fd.
    fd = _wopen(wide(pathOf(dir, name)), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    return fd < 0 && errno != ENOENT ? errno : 0;
}

int fileStatusOf(int fd, FileStatus &status)
{
    BY_HANDLE_FILE_INFORMATION info;
    const HANDLE handle = HANDLE(_get_osfhandle(fd));
    // Pipes, consoles and directories, and any failure to read the information, all count as
    // notRegularFile.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return notRegularFile;
    status = { FileType::Regular, timeOf(info.ftLastWriteTime) };
    return 0;
}

qint64 readFile(int fd, char *buffer, qint64 size)
{
    // Returns -1 on failure and 0 at the end of the file.
    return _read(fd, buffer, unsigned(size));
}

void closeFile(int fd)
{
    _close(fd);
}

int statAt(const Dir &dir, const char *name, FileStatus &status, bool followLinks)
{
    status = {};
    const QString path = pathOf(dir, name);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        // A missing file or path is no error: status stays zeroed. Any other failure is reported
        // as EACCES.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : EACCES;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!followLinks) {
            status = { FileType::Other, timeOf(data.ftLastWriteTime) };
            return 0;
        }
        // What the link leads to: the attributes of the file opened through it.
        const HANDLE handle = CreateFileW(wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info);
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        if (!known)
            return 0; // a dangling link leads to nothing
        data.dwFileAttributes = info.dwFileAttributes;
        data.ftLastWriteTime = info.ftLastWriteTime;
    }
    // Anything other than a directory counts as regular here.
    status.type = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory : FileType::Regular;
    status.modified = timeOf(data.ftLastWriteTime);
    return 0;
}

int removeAt(const Dir &dir, const char *name)
{
    // Every failure, including a missing file, is reported as EACCES.
    return QFile::remove(pathOf(dir, name)) ? 0 : EACCES;
}

int openForWriting(const char *name, int &fd)
{
    fd = -1;
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as itself, never followed.
    const HANDLE handle = CreateFileW(wide(QString::fromUtf8(name)), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // OPEN_ALWAYS creates a missing file and keeps an existing file's content; truncateFile
    // empties it.
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        return notRegularFile;
    }
    // Once this succeeds, fd owns the handle and closing fd closes it; on failure the handle is
    // closed here.
    fd = _open_osfhandle(intptr_t(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return EMFILE;
    }
    return 0;
}

namespace {

bool lockWhole(int fd, DWORD flags)
{
    OVERLAPPED whole{};
    // MAXDWORD in both halves covers the whole range, including bytes past the current end, so the
    // lock does not depend on the file's size.
    return LockFileEx(HANDLE(_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &whole);
}

} // namespace

bool tryLockFile(int fd)
{
    return lockWhole(fd, LOCKFILE_FAIL_IMMEDIATELY);
}

int lockFile(int fd)
{
    return lockWhole(fd, 0) ? 0 : EIO;
}

int truncateFile(int fd)
{
    return _chsize_s(fd, 0) == 0 ? 0 : EIO;
}

int writeFile(int fd, const QByteArray &bytes)
{
    // A single write is attempted; a short write counts as EIO.
    return _write(fd, bytes.constData(), unsigned(bytes.size())) == bytes.size() ? 0 : EIO;
}

QByteArray findOnPath(const QByteArray &name)
{
    // Only absolute entries: a relative one (".", "tools") would resolve
    // against the project being scanned.
    QStringList absolute;
    for (const QString &entry : qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(entry))
            absolute << entry;
    }
    if (absolute.isEmpty())
        return QByteArray();
    // Empty when nothing matches; on Windows the search also tries the PATHEXT suffixes.
    return QStandardPaths::findExecutable(QString::fromUtf8(name), absolute).toUtf8();
}

int runProgram(const QByteArray &program, const QList<QByteArray> &arguments, ProgramEnd &end)
{
    QStringList wideArguments;
    // arguments[0] is skipped because QProcess takes the program separately.
    for (int i = 1; i < arguments.size(); ++i)
        wideArguments << QString::fromUtf8(arguments[i]);
    QProcess process;
    // The child reads and writes this process's own standard streams.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(QString::fromUtf8(program), wideArguments);
    if (!process.waitForStarted(-1))
        return ENOEXEC;
    process.waitForFinished(-1);
    end.crashed = process.exitStatus() == QProcess::CrashExit;
    end.exitCode = process.exitCode();
    return 0;
}

QString errorText(int error)
{
    if (error == notRegularFile)
        return QStringLiteral("it is not a regular file");
    return QString::fromLocal8Bit(std::strerror(error));
}

// A windowed program gets no console signals; it is ended from outside.
void catchInterrupts()
{
}

int interruption()
{
    return 0;
}

void endByInterruption(int signal)
{
    // No signal is raised, so only the exit code, 128 plus the signal, reports the interruption.
    _exit(128 + signal);
}

void guardStandardStreams()
{
    // A windowed program's standard handles are either given or absent; the
    // log is opened by handle and never takes a standard stream's place.
}
