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

qint64 sizeOf(DWORD high, DWORD low)
{
    return (qint64(high) << 32) | low;
}

FILETIME fileTimeOf(const FileTime &time)
{
    const quint64 ticks = quint64(time.seconds) * 10000000 + quint64(time.nanoseconds / 100);
    FILETIME fileTime;
    fileTime.dwLowDateTime = DWORD(ticks & 0xFFFFFFFF);
    fileTime.dwHighDateTime = DWORD(ticks >> 32);
    return fileTime;
}

// The entry itself, a link not followed, for its attributes or its times.
HANDLE openEntry(const QString &path, DWORD access)
{
    return CreateFileW(wide(path), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

} // namespace

FileTime longAgo()
{
    return { 315532800 + 11644473600, 0 }; // FILETIME counts from 1601
}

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
    status = { FileType::Regular, timeOf(info.ftLastWriteTime), sizeOf(info.nFileSizeHigh, info.nFileSizeLow) };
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

OsError readFileAt(const File &file, qint64 offset, char *buffer, qint64 size, qint64 &got)
{
    // A read at an offset moves a synchronous handle's position: put it back.
    LARGE_INTEGER none{};
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(file.native(), none, &position, FILE_CURRENT))
        return lastError();
    OVERLAPPED at{};
    at.Offset = DWORD(quint64(offset) & 0xFFFFFFFF);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD read = 0;
    got = 0;
    const bool done = ReadFile(file.native(), buffer, DWORD(size), &read, &at);
    const OsError error = done || GetLastError() == ERROR_HANDLE_EOF ? OsError{} : lastError();
    SetFilePointerEx(file.native(), position, nullptr, FILE_BEGIN);
    got = read;
    return error;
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
    status.size = sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
    return {};
}

OsError removeAt(const Dir &dir, const char *name)
{
    return DeleteFileW(wide(pathOf(dir, name))) ? OsError{} : lastError();
}

OsError linkCountAt(const Dir &dir, const char *name, int &links)
{
    const HANDLE handle = openEntry(pathOf(dir, name), FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    const File entry(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return lastError();
    links = int(info.nNumberOfLinks);
    return {};
}

OsError setModifiedAt(const Dir &dir, const char *name, const FileTime &time)
{
    const HANDLE handle = openEntry(pathOf(dir, name), FILE_WRITE_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    const File entry(handle);
    const FILETIME modified = fileTimeOf(time);
    return SetFileTime(handle, nullptr, nullptr, &modified) ? OsError{} : lastError();
}

OsError syncFileAt(const Dir &dir, const char *name)
{
    const HANDLE handle = openEntry(pathOf(dir, name), GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    const File entry(handle);
    return FlushFileBuffers(handle) ? OsError{} : lastError();
}

OsError openForWriting(const char *name, File &file)
{
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as itself, never followed.
    const HANDLE handle = CreateFileW(wide(QString::fromUtf8(name)), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    File opened(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return notRegularFile;
    if (info.nNumberOfLinks > 1)
        return otherNames;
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

OsError syncFile(const File &file)
{
    return FlushFileBuffers(file.native()) ? OsError{} : lastError();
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
