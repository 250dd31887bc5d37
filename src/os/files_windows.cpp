#include "os/files.h"

#include "os/windows.h"
#include "paths/paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A name of the tool's (UTF-8; relative to dir, or absolute) as Win32 takes
// it: the long form, past 260 characters too. A directory is held by its
// path in that form already.
QString pathOf(const Dir &dir, const char *name)
{
    const QString relative = QString::fromUtf8(name);
    const bool plain = !relative.isEmpty() && !relative.contains(QLatin1Char('/'))
        && !relative.contains(QLatin1Char('\\')) && relative != QLatin1String(".") && relative != QLatin1String("..");
    if (plain) // nearly every call: one name in dir
        return dir.native() + (dir.native().endsWith(QLatin1Char('\\')) ? QString() : QStringLiteral("\\")) + relative;
    if (QDir::isAbsolutePath(relative))
        return win32LongPath(QDir::fromNativeSeparators(QDir(relative).absolutePath()));
    return win32LongPath(dir.native() + QLatin1Char('\\') + relative);
}

// Windows counts 100-nanosecond ticks since 1601.
FileTime timeOfTicks(qint64 ticks)
{
    return { ticks / 10000000, (ticks % 10000000) * 100 };
}

FileTime timeOf(const FILETIME &time)
{
    return timeOfTicks((qint64(time.dwHighDateTime) << 32) | time.dwLowDateTime);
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

// A handle on the entry for its attributes or times: the entry itself, or
// with followLinks what a link leads to.
HANDLE openEntry(const QString &path, DWORD access, bool followLinks = false)
{
    return CreateFileW(wide(path), access, shareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

// A symbolic link or a junction; other reparse points of files (a cloud
// file's placeholder, a deduplicated file) are the files they stand for. A
// directory that is any reparse point is taken for a link, and known by where
// it leads: wine shows a Unix link to a directory with the tag 0, and a walk
// that trusted the tag would go round a loop.
bool isLink(DWORD attributes, DWORD tag)
{
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) || tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// What the system knows of the entry, or of what it leads to.
OsError informationOf(const QString &path, bool followLinks, BY_HANDLE_FILE_INFORMATION &info)
{
    const HANDLE handle = openEntry(path, FILE_READ_ATTRIBUTES, followLinks);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    const File entry(handle);
    return GetFileInformationByHandle(handle, &info) ? OsError{} : lastError();
}

// What an open handle holds. GetFileInformationByHandle would also ask the
// volume its serial number, which under wine costs a millisecond a file.
struct HandleFacts {
    DWORD attributes = 0;
    FileTime modified;
    FileTime changed;
    qint64 size = 0;
    DWORD links = 0;
};

OsError factsOf(HANDLE handle, HandleFacts &facts)
{
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
        || !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return lastError();
    facts = { basic.FileAttributes, timeOfTicks(basic.LastWriteTime.QuadPart), timeOfTicks(basic.ChangeTime.QuadPart),
              qint64(standard.EndOfFile.QuadPart), standard.NumberOfLinks };
    return {};
}

// What a link leads to: its type and identity.
OsError followLink(const QString &path, FileType &type, DirId &id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (const OsError error = informationOf(path, true, info))
        return error;
    type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory : FileType::Regular;
    id = { info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow };
    return {};
}

// Where the system says the file open behind handle is: its final path.
QString finalPathOf(HANDLE handle)
{
    std::vector<wchar_t> path(32768);
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    return length > 0 && length < path.size() ? QString::fromWCharArray(path.data(), int(length)) : QString();
}

// The directory's final path, kept for the directory asked last: a pure
// cache, for the names of one directory are checked one after another.
QString finalPathOfDir(const Dir &dir)
{
    static QString asked;
    static QString final;
    if (asked != dir.native()) {
        const File handle(openEntry(dir.native(), FILE_READ_ATTRIBUTES, true));
        final = handle.isOpen() ? finalPathOf(handle.native()) : QString();
        asked = dir.native();
    }
    return final;
}

// Whether the file open behind handle is the entry name in dir itself, and
// not what a link there leads to: wine, and some shares, show a link as a
// plain file and open its target even when asked for the link. A file
// system that cannot tell leaves the name to be believed.
bool isNamed(HANDLE handle, const Dir &dir, const char *name)
{
    const QString final = finalPathOf(handle);
    const QString where = finalPathOfDir(dir);
    if (final.isEmpty() || where.isEmpty())
        return true;
    const QString expected = where + (where.endsWith(QLatin1Char('\\')) ? QString() : QStringLiteral("\\"))
        + QString::fromUtf8(name);
    return final.compare(expected, Qt::CaseInsensitive) == 0;
}

// The entry name in dir opened as itself with access: a link the system
// shows as one is opened as the link; one it shows as a plain file, which
// opens what it leads to, is refused.
// What open() opens: another program that holds it and shares nothing with
// us (an indexer, a virus scanner) is waited for, a while. Not open, with
// the system's last error, where it never lets go.
template<typename Open>
File openOnceLetGo(const Open &open)
{
    File opened(open());
    const ULONGLONG giveUpAt = GetTickCount64() + ULONGLONG(heldFileWaitSeconds) * 1000;
    while (!opened.isOpen() && heldByAnother(lastError()) && GetTickCount64() < giveUpAt) {
        Sleep(20);
        opened = File(open());
    }
    return opened;
}

OsError openItself(const Dir &dir, const char *name, DWORD access, File &file)
{
    const QString path = pathOf(dir, name);
    File opened = openOnceLetGo([&] { return openEntry(path, access); });
    if (!opened.isOpen())
        return lastError();
    if (!isNamed(opened.native(), dir, name))
        return notRegularFile;
    file = std::move(opened);
    return {};
}

} // namespace

FileTime longAgo()
{
    return { 315532800 + 11644473600, 0 }; // FILETIME counts from 1601
}

qint64 stampTickNanoseconds()
{
    // The system time's increment, in 100 ns units.
    DWORD adjustment = 0;
    DWORD increment = 0;
    BOOL disabled = FALSE;
    if (GetSystemTimeAdjustment(&adjustment, &increment, &disabled) && increment > 0 && increment < 10 * 1000 * 1000)
        return qint64(increment) * 100;
    return 20 * 1000 * 1000;
}

qint64 mappedWriteWindow()
{
    // Windows may never move the last-write time for a write through a
    // mapped view (its documentation asks the writer to set it): no window
    // covers that, and none is waited for.
    return 0;
}

bool mappedWritesMoveTimes(const Dir &)
{
    return true; // as much as Windows ever does: see mappedWriteWindow()
}

bool mappedWritesMoveTimes(const File &)
{
    return true;
}

FileTime clockNow()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return timeOf(now);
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
    return a.volume == b.volume && a.index == b.index;
}

bool onOneFileSystem(const DirId &a, const DirId &b)
{
    return a.volume == b.volume;
}

OsError openWorkingDir(Dir &dir)
{
    QByteArray path;
    if (const OsError error = workingDirPath(path))
        return error;
    const QString longPath = win32LongPath(QString::fromUtf8(path));
    // A working directory that is gone, or cannot be read, says so here.
    const HANDLE handle = openEntry(longPath, FILE_LIST_DIRECTORY, true);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    CloseHandle(handle);
    dir = Dir(longPath);
    return {};
}

OsError workingDirPath(QByteArray &path)
{
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(length, L'\0');
    const DWORD got = length ? GetCurrentDirectoryW(length, buffer.data()) : 0;
    if (got == 0 || got >= length)
        return lastError();
    path = windowsRoot(QString::fromWCharArray(buffer.data(), int(got))).toUtf8();
    return {};
}

OsError openSubdir(const Dir &parent, const char *name, bool followLink, Dir &dir)
{
    const QString path = pathOf(parent, name);
    const DWORD attributes = GetFileAttributesW(wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    if (!followLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileExW(wide(path), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
        if (search == INVALID_HANDLE_VALUE || isLink(attributes, found.dwReserved0))
            return OsError{ ERROR_CANT_ACCESS_FILE };
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return OsError{ ERROR_DIRECTORY };
    dir = Dir(path);
    return {};
}

OsError duplicateDir(const Dir &dir, Dir &copy)
{
    copy = Dir(dir.native()); // held by its path: a copy of the path
    return {};
}

OsError dirIdOf(const Dir &dir, DirId &id)
{
    FileType type = FileType::Missing;
    return followLink(dir.native(), type, id);
}

OsError dirIdAt(const Dir &dir, const char *name, DirId &id)
{
    FileType type = FileType::Missing;
    if (const OsError error = followLink(pathOf(dir, name), type, id))
        return error;
    return type == FileType::Directory ? OsError{} : OsError{ ERROR_DIRECTORY };
}

int descriptorLimit()
{
    return -1; // a directory held by its path costs no handle
}

int descriptorsOpen()
{
    return 0;
}

// The directory's entries come in batches, each with its attributes, its
// reparse tag, its size and its times, the change time among them (which
// moves on every write and rename, as Unix's ctime does): a header
// remembered unchanged costs no call more. Only a link costs more, to learn
// where it leads.
OsError listDir(const Dir &dir, const std::function<void(const DirEntry &)> &visit,
                const std::function<void(const char *, OsError)> &entryError)
{
    const File listed(CreateFileW(wide(dir.native()), FILE_LIST_DIRECTORY, shareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!listed.isOpen())
        return lastError();
    std::vector<char> batch(64 * 1024);
    for (bool first = true;; first = false) {
        if (!GetFileInformationByHandleEx(listed.native(), first ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo,
                                          batch.data(), DWORD(batch.size()))) {
            const OsError error = lastError();
            return error.code == ERROR_NO_MORE_FILES || (first && error.code == ERROR_FILE_NOT_FOUND) ? OsError{}
                                                                                                     : error;
        }
        for (size_t at = 0;;) {
            const auto *found = reinterpret_cast<const FILE_FULL_DIR_INFO *>(batch.data() + at);
            const QString name = QString::fromWCharArray(found->FileName, int(found->FileNameLength / sizeof(wchar_t)));
            if (name != QLatin1String(".") && name != QLatin1String("..")) {
                const QByteArray bytes = name.toUtf8();
                const DWORD attributes = found->FileAttributes;
                DirEntry entry{ bytes.constData(), int(bytes.size()), FileType::Regular, false,
                                (attributes & FILE_ATTRIBUTE_HIDDEN) != 0, {}, {} };
                if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    entry.type = FileType::Directory;
                else if (attributes & FILE_ATTRIBUTE_DEVICE)
                    entry.type = FileType::Other;
                // A reparse point's tag stands where its extended
                // attributes' size would.
                entry.isLink = isLink(attributes, found->EaSize);
                if (entry.type == FileType::Regular && !entry.isLink)
                    entry.listed = { FileType::Regular, timeOfTicks(found->LastWriteTime.QuadPart),
                                     qint64(found->EndOfFile.QuadPart), timeOfTicks(found->ChangeTime.QuadPart) };
                bool skip = false;
                if (entry.isLink && !entry.hidden) {
                    const OsError error = followLink(dir.native() + QLatin1Char('\\') + name, entry.type, entry.target);
                    // A dangling link leads to nothing; one that cannot be
                    // followed for any other reason hides something.
                    if (error && !isMissing(error)) {
                        entryError(bytes.constData(), error);
                        skip = true;
                    } else if (error) {
                        entry.type = FileType::Other;
                    }
                }
                if (!skip)
                    visit(entry);
            }
            if (found->NextEntryOffset == 0)
                break;
            at += found->NextEntryOffset;
        }
    }
}

OsError openFileAt(const Dir &dir, const char *name, File &file)
{
    const HANDLE handle = CreateFileW(wide(pathOf(dir, name)), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    file = File(handle);
    return {};
}

OsError fileStatusOf(const File &file, FileStatus &status)
{
    HandleFacts facts;
    if (GetFileType(file.native()) != FILE_TYPE_DISK)
        return notRegularFile;
    if (const OsError error = factsOf(file.native(), facts))
        return error;
    if (facts.attributes & FILE_ATTRIBUTE_DIRECTORY)
        return notRegularFile;
    status = { FileType::Regular, facts.modified, facts.size, facts.changed };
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
            status = { FileType::Other, timeOf(data.ftLastWriteTime), 0, timeOf(data.ftCreationTime) };
            return {};
        }
        // What the link leads to: the attributes of the file opened through it.
        BY_HANDLE_FILE_INFORMATION info;
        if (const OsError error = informationOf(path, true, info))
            return isMissing(error) ? OsError{} : error; // a dangling link leads to nothing
        data.dwFileAttributes = info.dwFileAttributes;
        data.ftLastWriteTime = info.ftLastWriteTime;
        data.nFileSizeHigh = info.nFileSizeHigh;
        data.nFileSizeLow = info.nFileSizeLow;
    }
    status.type = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory : FileType::Regular;
    status.modified = timeOf(data.ftLastWriteTime);
    status.size = sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
    status.changed = timeOf(data.ftCreationTime);
    return {};
}

OsError openItselfAt(const Dir &dir, const char *name, File &file, FileStatus &status)
{
    status = {};
    File opened;
    OsError error = openItself(dir, name, GENERIC_READ | FILE_READ_ATTRIBUTES, opened);
    if (error.code == ERROR_ACCESS_DENIED) // one that may not be read is still what it is
        error = openItself(dir, name, FILE_READ_ATTRIBUTES, opened);
    if (isMissing(error))
        return {};
    if (error)
        return error;
    HandleFacts facts;
    if (const OsError error = factsOf(opened.native(), facts))
        return error;
    status = { FileType::Other, facts.modified, facts.size, facts.changed };
    if (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return {}; // a link the system shows as one
    if (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        status.type = FileType::Directory;
        return {};
    }
    if (GetFileType(opened.native()) != FILE_TYPE_DISK)
        return {};
    status.type = FileType::Regular;
    file = std::move(opened);
    return {};
}

bool statShowsLinks()
{
    return false;
}

bool statSeesEveryChange()
{
    return false;
}

OsError placeIsFree(const Dir &dir, const char *name, bool &free)
{
    const QString path = pathOf(dir, name);
    free = GetFileAttributesW(wide(path)) == INVALID_FILE_ATTRIBUTES;
    if (!free)
        return {};
    // Wine shows a link that leads nowhere as nothing at all, and a file
    // made under its name would be made where it leads: a probe made anew
    // (never through a link) and gone again when closed tells.
    const HANDLE probe = CreateFileW(wide(path), GENERIC_WRITE | DELETE, shareAll, nullptr, CREATE_NEW,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN,
                                     nullptr);
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);
    else
        free = !alreadyExists(lastError()); // one that cannot be made here is for the generator to say
    return {};
}

OsError removeAt(const Dir &dir, const char *name)
{
    // The name itself, never what a link leads to, and never a directory.
    File entry;
    if (const OsError error = openItself(dir, name, DELETE | FILE_READ_ATTRIBUTES, entry))
        return error;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(entry.native(), FileAttributeTagInfo, &tag, sizeof tag)
        && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return OsError{ ERROR_ACCESS_DENIED }; // as DeleteFileW says
    // POSIX semantics, where the file system has them (NTFS since Windows
    // 10 1709): the name goes at once, though another program holds the
    // file; else it would linger, pending, until the last handle closes, and
    // a new file of that name could not be made meanwhile.
    // FileDispositionInfoEx, which older headers leave out.
    constexpr auto dispositionEx = FILE_INFO_BY_HANDLE_CLASS(21);
    FILE_DISPOSITION_INFO_EX posix{ FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS };
    if (SetFileInformationByHandle(entry.native(), dispositionEx, &posix, sizeof posix))
        return {};
    FILE_DISPOSITION_INFO classic{ TRUE };
    return SetFileInformationByHandle(entry.native(), FileDispositionInfo, &classic, sizeof classic) ? OsError{}
                                                                                                    : lastError();
}

OsError renameAt(const Dir &dir, const char *from, const char *to)
{
    File entry;
    if (const OsError error = openItself(dir, from, DELETE | SYNCHRONIZE, entry))
        return error;
    // Renamed through the handle checked to be the name.
    return renameByHandle(entry.native(), pathOf(dir, to));
}

OsError linkAt(const Dir &, const char *, const char *)
{
    return OsError{ ERROR_NOT_SUPPORTED }; // each file is made anew there
}

OsError linkCountAt(const Dir &dir, const char *name, int &links)
{
    File entry;
    if (const OsError error = openItself(dir, name, FILE_READ_ATTRIBUTES, entry))
        return error;
    HandleFacts facts;
    if (const OsError error = factsOf(entry.native(), facts))
        return error;
    links = int(facts.links);
    return {};
}

OsError setModifiedAt(const Dir &dir, const char *name, const FileTime &time)
{
    File entry;
    if (const OsError error = openItself(dir, name, FILE_WRITE_ATTRIBUTES, entry))
        return error;
    const FILETIME modified = fileTimeOf(time);
    return SetFileTime(entry.native(), nullptr, nullptr, &modified) ? OsError{} : lastError();
}

OsError syncFileAt(const Dir &dir, const char *name)
{
    File entry;
    if (const OsError error = openItself(dir, name, GENERIC_WRITE, entry))
        return error;
    return FlushFileBuffers(entry.native()) ? OsError{} : lastError();
}

void syncFilesAt(const std::vector<FileAt> &files, std::vector<OsError> &errors)
{
    // Each file is opened and checked here, one after another, for the check
    // keeps what it learnt of the last directory. Each flush waits for its
    // file alone: issued side by side, a few at a time, the disk takes them
    // together.
    constexpr size_t together = 16;
    errors.assign(files.size(), OsError());
    for (size_t first = 0; first < files.size(); first += together) {
        const size_t end = std::min(files.size(), first + together);
        std::vector<File> entries(end - first);
        for (size_t i = first; i < end; ++i)
            errors[i] = openItself(*files[i].dir, files[i].name, GENERIC_WRITE, entries[i - first]);
        if (end - first == 1) { // one alone needs no thread
            if (!errors[first] && !FlushFileBuffers(entries[0].native()))
                errors[first] = lastError();
            continue;
        }
        std::vector<std::thread> flushes;
        for (size_t i = first; i < end; ++i) {
            if (!errors[i])
                flushes.emplace_back([&entries, &errors, first, i] {
                    if (!FlushFileBuffers(entries[i - first].native()))
                        errors[i] = lastError();
                });
        }
        for (std::thread &flush : flushes)
            flush.join();
    }
}

OsError linkToAt(const Dir &, const char *, const QByteArray &)
{
    // Symbolic links take a privilege most users lack.
    return OsError{ ERROR_PRIVILEGE_NOT_HELD };
}

OsError makeDirAt(const Dir &dir, const char *name)
{
    // Fails on anything there, a link included.
    return CreateDirectoryW(wide(pathOf(dir, name)), nullptr) ? OsError{} : lastError();
}

OsError createFileAt(const Dir &dir, const char *name, File &file)
{
    // CREATE_NEW fails on anything there, a link included.
    const HANDLE handle = CreateFileW(wide(pathOf(dir, name)), GENERIC_WRITE, shareAll, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    file = File(handle);
    return {};
}

OsError syncDir(const Dir &dir)
{
    // A directory is flushed through a handle of its own that may add files
    // to it (NTFS, ReFS, FAT and exFAT take it so): its entries, and the
    // disk's cache.
    const File handle = openOnceLetGo([&] {
        return CreateFileW(wide(dir.native()), FILE_ADD_FILE, shareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    });
    if (!handle.isOpen())
        return lastError();
    return FlushFileBuffers(handle.native()) ? OsError{} : lastError();
}

OsError freeSpaceAt(const Dir &dir, qint64 &bytes)
{
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(wide(dir.native() + QLatin1Char('\\')), &available, nullptr, nullptr))
        return lastError();
    bytes = qint64(available.QuadPart);
    return {};
}

OsError openForWriting(const char *name, File &file)
{
    Dir workingDir;
    if (const OsError error = openWorkingDir(workingDir))
        return error;
    // The file as itself, or a new one: never one made through a link that
    // leads nowhere, which wine shows as nothing.
    File opened;
    OsError error = openItself(workingDir, name, GENERIC_READ | GENERIC_WRITE, opened);
    if (isMissing(error)) {
        opened = File(CreateFileW(wide(pathOf(workingDir, name)), GENERIC_READ | GENERIC_WRITE, shareAll, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        error = opened.isOpen() ? OsError{} : alreadyExists(lastError()) ? notRegularFile : lastError();
    }
    if (error) {
        // A directory in the file's place refuses to be opened for writing.
        const DWORD attributes = GetFileAttributesW(wide(pathOf(workingDir, name)));
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? notRegularFile : error;
    }
    const HANDLE handle = opened.native();
    HandleFacts facts;
    if (GetFileType(handle) != FILE_TYPE_DISK || factsOf(handle, facts)
        || (facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return notRegularFile;
    if (facts.links > 1)
        return otherNames;
    file = std::move(opened);
    return {};
}

OsError truncateFile(const File &file, qint64 size)
{
    LARGE_INTEGER at{};
    at.QuadPart = size;
    if (!SetFilePointerEx(file.native(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.native()))
        return lastError();
    return {};
}

QByteArray realPath(const QByteArray &path)
{
    const QString text = QString::fromUtf8(path);
    const QString real = QFileInfo(text).canonicalFilePath();
    return (real.isEmpty() ? QDir::cleanPath(text) : real).toUtf8();
}

QByteArray RealPaths::resolved(const QByteArray &path, bool &there)
{
    there = false; // resolved afresh each time
    return realPath(path);
}

OsError replaceProgramAt(const Dir &dir, const char *name, const QByteArray &content)
{
    return replaceFileAt(dir, name, content, nullptr);
}

StampClock stampClockAt(const Dir &, const char *)
{
    // No call stamps a time as the file system would: the system's clock,
    // which it stamps with, stands for it.
    StampClock clock;
    clock.systemNow = clockNow();
    return clock;
}

OsError fileSystemNow(const Dir &dir, const char *probe, FileTime &now)
{
    removeAt(dir, probe);
    const File file(CreateFileW(wide(pathOf(dir, probe)), GENERIC_WRITE, shareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    if (!file.isOpen())
        return lastError();
    FILETIME written;
    if (!GetFileTime(file.native(), nullptr, nullptr, &written))
        return lastError();
    now = timeOf(written);
    return {};
}

OsError replaceFileAt(const Dir &dir, const char *name, const QByteArray &content, const FileTime *modified)
{
    const QByteArray temporary = QByteArray(name) + ".new-" + QByteArray::number(qulonglong(GetCurrentProcessId()));
    removeAt(dir, temporary.constData()); // one left by a killed run of the same number
    File file(CreateFileW(wide(pathOf(dir, temporary.constData())), GENERIC_WRITE, shareAll, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.isOpen())
        return lastError();
    OsError error = writeFile(file, content);
    if (!error && modified) {
        const FILETIME time = fileTimeOf(*modified);
        if (!SetFileTime(file.native(), nullptr, nullptr, &time))
            error = lastError();
    }
    file.close();
    if (!error)
        error = renameAt(dir, temporary.constData(), name);
    if (error)
        removeAt(dir, temporary.constData());
    return error;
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

OsError appendToFileAt(const Dir &dir, const char *name, const QByteArray &bytes)
{
    File entry;
    if (const OsError error = openItself(dir, name, FILE_APPEND_DATA | SYNCHRONIZE, entry))
        return error;
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(entry.native(), end, nullptr, FILE_END))
        return lastError();
    return writeFile(entry, bytes);
}
