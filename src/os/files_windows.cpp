#include "os/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <windows.h>

namespace {

// Inside the tool a name is UTF-8; Windows takes wide text.
QString pathOf(const Dir &dir, const char *name)
{
    const QString relative = QString::fromUtf8(name);
    return QDir::cleanPath(QDir::isAbsolutePath(relative) ? relative : dir.native() + QLatin1Char('/') + relative);
}

const wchar_t *wide(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

OsError lastError()
{
    const DWORD code = GetLastError();
    return OsError{ int(code ? code : ERROR_GEN_FAILURE) };
}

// FILETIME counts 100-nanosecond ticks.
FileTime timeOf(const FILETIME &time)
{
    const qint64 ticks = (qint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return { ticks / 10000000, (ticks % 10000000) * 100 };
}

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

} // namespace

NativeDir DirTraits::closed()
{
    return QString();
}

void DirTraits::close(NativeDir &dir)
{
    dir.clear(); // a directory held by its path costs no handle
}

NativeFile FileTraits::closed()
{
    return INVALID_HANDLE_VALUE;
}

void FileTraits::close(NativeFile &file)
{
    CloseHandle(file);
}

bool operator==(const DirId &a, const DirId &b)
{
    return a.canonicalPath == b.canonicalPath;
}

OsError openWorkingDir(Dir &dir)
{
    const QString path = QDir::currentPath();
    if (!QFileInfo(path).isDir())
        return OsError{ ERROR_PATH_NOT_FOUND };
    dir = Dir(path);
    return {};
}

OsError workingDirPath(QByteArray &path)
{
    path = QDir::currentPath().toUtf8();
    return path.isEmpty() ? OsError{ ERROR_PATH_NOT_FOUND } : OsError{};
}

OsError openSubdir(const Dir &parent, const char *name, bool followLink, Dir &dir)
{
    const QString path = pathOf(parent, name);
    const QFileInfo info(path);
    if (!info.exists())
        return OsError{ ERROR_PATH_NOT_FOUND };
    if (!followLink && isLink(info))
        return OsError{ ERROR_CANT_ACCESS_FILE };
    if (!info.isDir())
        return OsError{ ERROR_DIRECTORY };
    dir = Dir(path);
    return {};
}

OsError dirIdOf(const Dir &dir, DirId &id)
{
    id.canonicalPath = QFileInfo(dir.native()).canonicalFilePath();
    return id.canonicalPath.isEmpty() ? OsError{ ERROR_PATH_NOT_FOUND } : OsError{};
}

int descriptorLimit()
{
    return -1; // a directory held by its path costs no handle
}

// Qt's listing, which knows the platform's hidden and system entries.
OsError listDir(const Dir &dir, const std::function<void(const DirEntry &)> &visit,
                const std::function<void(const char *, OsError)> &)
{
    QDirIterator entries(dir.native(), QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        const QByteArray name = info.fileName().toUtf8();
        DirEntry entry{ name.constData(), int(name.size()), FileType::Other, isLink(info), false, {} };
        if (info.isDir()) {
            entry.type = FileType::Directory;
            if (entry.isLink)
                entry.target.canonicalPath = info.canonicalFilePath();
        } else if (info.isFile()) {
            entry.type = FileType::Regular;
        }
        visit(entry);
    }
    return {};
}

OsError openFileAt(const Dir &dir, const char *name, File &file)
{
    const HANDLE handle = CreateFileW(wide(pathOf(dir, name)), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    file = File(handle);
    return {};
}

OsError fileStatusOf(const File &file, FileStatus &status)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file.native()) != FILE_TYPE_DISK)
        return notRegularFile;
    if (!GetFileInformationByHandle(file.native(), &info))
        return lastError();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return notRegularFile;
    status = { FileType::Regular, timeOf(info.ftLastWriteTime) };
    return {};
}

OsError readFile(const File &file, char *buffer, qint64 size, qint64 &got)
{
    DWORD read = 0;
    got = 0;
    if (!ReadFile(file.native(), buffer, DWORD(size), &read, nullptr))
        return lastError();
    got = read;
    return {};
}

OsError statAt(const Dir &dir, const char *name, FileStatus &status, bool followLinks)
{
    status = {};
    const QString path = pathOf(dir, name);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path), GetFileExInfoStandard, &data)) {
        const OsError error = lastError();
        return isMissing(error) ? OsError{} : error;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!followLinks) {
            status = { FileType::Other, timeOf(data.ftLastWriteTime) };
            return {};
        }
        // What the link leads to: the attributes of the file opened through it.
        const HANDLE handle = CreateFileW(wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info);
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        if (!known)
            return {}; // a dangling link leads to nothing
        data.dwFileAttributes = info.dwFileAttributes;
        data.ftLastWriteTime = info.ftLastWriteTime;
    }
    status.type = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory : FileType::Regular;
    status.modified = timeOf(data.ftLastWriteTime);
    return {};
}

OsError removeAt(const Dir &dir, const char *name)
{
    return DeleteFileW(wide(pathOf(dir, name))) ? OsError{} : lastError();
}

OsError openForWriting(const char *name, File &file)
{
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as itself, never followed.
    const HANDLE handle = CreateFileW(wide(QString::fromUtf8(name)), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    File opened(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return notRegularFile;
    file = std::move(opened);
    return {};
}

OsError truncateFile(const File &file)
{
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.native(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.native()))
        return lastError();
    return {};
}

OsError writeFile(const File &file, const QByteArray &bytes)
{
    for (qint64 written = 0; written < bytes.size();) {
        DWORD wrote = 0;
        if (!WriteFile(file.native(), bytes.constData() + written, DWORD(bytes.size() - written), &wrote, nullptr))
            return lastError();
        written += wrote;
    }
    return {};
}
