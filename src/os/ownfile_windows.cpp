#include "os/ownfile.h"

#include "os/files.h"
#include "os/lock.h"
#include "os/windows.h"
#include "paths/paths.h"

#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <vector>

namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The user the tool runs as, as the system names users.
std::vector<char> currentUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    const bool known = size && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    return known ? user : std::vector<char>();
}

// What lets another write a file, or a directory's entries, or make it
// theirs.
constexpr DWORD writeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD
    | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Whether sid is the user's, the Administrators' or the system's: those who
// may write the user's own files.
bool mayWrite(PSID sid, PSID user)
{
    return EqualSid(sid, user) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)
        || IsWellKnownSid(sid, WinLocalSystemSid);
}

// Whether the DACL lets no one else write: none at all lets everyone.
bool writableByNoOneElse(PACL dacl, PSID user)
{
    if (!dacl)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            return false;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) // for what is made inside, not for this
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue; // a denial only takes away
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        if ((allowed->Mask & writeRights) && !mayWrite(PSID(const_cast<DWORD *>(&allowed->SidStart)), user))
            return false;
    }
    return true;
}

// Where the system says the file open behind handle is: its final path.
QString finalPathOf(HANDLE handle)
{
    std::vector<wchar_t> path(32768);
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    return length > 0 && length < path.size() ? QString::fromWCharArray(path.data(), int(length)) : QString();
}

// The user's own: itself and no link (a reparse point, or a link that the
// system opens through, such as wine's: its final path is not the path it
// was opened by), owned by the user (or, for a program run elevated, by the
// Administrators group it then creates files as), and writable, as its DACL
// says, by no one but the user, the Administrators and the system.
OsError checkOwn(HANDLE handle, const QString &path)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return lastError();
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return notOwn;
    const QString final = finalPathOf(handle);
    if (!final.isEmpty() && final.compare(path, Qt::CaseInsensitive) != 0)
        return notOwn;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return notOwn;
    const std::vector<char> user = currentUser();
    const PSID userSid = user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid;
    const bool own = userSid && (EqualSid(owner, userSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid))
        && writableByNoOneElse(dacl, userSid);
    LocalFree(descriptor);
    return own ? OsError{} : notOwn;
}

HANDLE openEntry(const QString &path, DWORD access, DWORD disposition = OPEN_EXISTING, DWORD flags = 0)
{
    return CreateFileW(wide(path), access, shareAll, nullptr, disposition,
                       flags | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

OsError openOwnDir(const QString &path, File &dir)
{
    File opened(openEntry(path, FILE_READ_ATTRIBUTES | READ_CONTROL));
    if (!opened.isOpen())
        return lastError();
    if (const OsError error = checkOwn(opened.native(), path))
        return error;
    dir = std::move(opened);
    return {};
}

// A directory for the user alone: its DACL, protected from what its parent
// would pass on, lets only the user in.
bool makeDirForUser(const QString &path)
{
    const std::vector<char> user = currentUser();
    wchar_t *sid = nullptr;
    if (user.empty() || !ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid, &sid))
        return false;
    const QString sddl = QStringLiteral("D:P(A;OICI;FA;;;%1)").arg(QString::fromWCharArray(sid));
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{ sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE };
    const bool made = CreateDirectoryW(wide(path), &attributes) || GetLastError() == ERROR_ALREADY_EXISTS;
    LocalFree(descriptor);
    return made;
}

// The directory, made where it is missing: its parent too when that is
// missing, below a directory of the user's own.
OsError ensureOwnDir(const QString &path, int depth = 0)
{
    File dir;
    OsError error = openOwnDir(path, dir);
    if (!isMissing(error) || depth > 1)
        return error;
    const int slash = int(path.lastIndexOf(QLatin1Char('\\')));
    if (slash <= 0)
        return error;
    if (const OsError parentError = ensureOwnDir(path.left(slash), depth + 1))
        return parentError;
    if (!makeDirForUser(path))
        return lastError();
    return openOwnDir(path, dir);
}

QString longPath(const QString &dir)
{
    return win32LongPath(QDir::fromNativeSeparators(dir));
}

} // namespace

namespace {

// The file name in dir whole, up to most bytes (tooLarge when it holds more);
// a missing file reads as empty.
OsError readIn(const QString &dir, const char *name, qint64 most, QByteArray &content)
{
    content.clear();
    const QString path = dir + QLatin1Char('\\') + QString::fromUtf8(name);
    const File file(openEntry(path, GENERIC_READ | READ_CONTROL));
    if (!file.isOpen())
        return isMissing(lastError()) ? OsError{} : lastError();
    if (const OsError error = checkOwn(file.native(), path))
        return error;
    FileStatus status;
    if (const OsError error = fileStatusOf(file, status))
        return error == notRegularFile ? notOwn : error;
    if (status.size > most)
        return tooLarge;
    content.resize(int(status.size));
    qint64 got = 0;
    if (const OsError error = readFile(file, content.data(), content.size(), got))
        return error;
    content.resize(int(got));
    return {};
}

} // namespace

OsError readOwnFile(const QString &dirPath, const char *name, qint64 most, QByteArray &content)
{
    content.clear();
    const QString dir = longPath(dirPath);
    File opened;
    const OsError error = openOwnDir(dir, opened);
    if (isMissing(error))
        return {};
    return error ? error : readIn(dir, name, most, content);
}

OsError changeOwnFile(const QString &dirPath, const char *name, qint64 most,
                      const std::function<QByteArray(const QByteArray &content)> &change)
{
    const QString dir = longPath(dirPath);
    if (const OsError error = ensureOwnDir(dir))
        return error;
    const Dir held(dir);
    DirLock lock;
    const LockResult locked = lockDir(held, lock);
    if (locked.state != LockState::Held)
        return locked.state == LockState::Interrupted ? interruptedWait : locked.error;
    QByteArray content;
    const OsError readError = readIn(dir, name, most, content);
    if (readError && readError != tooLarge)
        return readError;
    const QByteArray changed = change(content);
    const QString target = dir + QLatin1Char('\\') + QString::fromUtf8(name);
    const QString temporary = target + QLatin1Char('.') + QString::number(QRandomGenerator::global()->generate(), 36);
    OsError error;
    {
        const File file(openEntry(temporary, GENERIC_WRITE, CREATE_NEW));
        if (!file.isOpen())
            return lastError();
        error = writeFile(file, changed);
    }
    // A link in the file's place is replaced as a name, never followed. A
    // run that reads the file at this moment keeps it from being replaced
    // (Windows deletes no open file by name): it lets go within moments.
    for (int tries = 0; !error; ++tries) {
        if (MoveFileExW(wide(temporary), wide(target), MOVEFILE_REPLACE_EXISTING))
            break;
        error = lastError();
        if ((error.code == ERROR_ACCESS_DENIED || error.code == ERROR_SHARING_VIOLATION) && tries < 100) {
            error = {};
            Sleep(10);
        }
    }
    if (error)
        DeleteFileW(wide(temporary));
    return error;
}

QString ownCacheDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/kelvor");
}

OsError openOwnFile(const QString &dirPath, const char *name, File &file)
{
    const QString dir = longPath(dirPath);
    File opened;
    OsError error = openOwnDir(dir, opened);
    if (isMissing(error))
        return {};
    if (error)
        return error;
    const QString path = dir + QLatin1Char('\\') + QString::fromUtf8(name);
    File entry(openEntry(path, GENERIC_READ | READ_CONTROL));
    if (!entry.isOpen())
        return isMissing(lastError()) ? OsError{} : lastError();
    if ((error = checkOwn(entry.native(), path)))
        return error;
    FileStatus status;
    if ((error = fileStatusOf(entry, status)))
        return error == notRegularFile ? notOwn : error;
    file = std::move(entry);
    return {};
}

namespace {

QString replacementOf(const QString &dir, const char *name)
{
    return dir + QLatin1Char('\\') + QString::fromUtf8(name) + QStringLiteral(".new");
}

} // namespace

OsError startOwnReplacement(const QString &dirPath, const char *name, File &file, bool &busy)
{
    busy = false;
    const QString dir = longPath(dirPath);
    if (const OsError error = ensureOwnDir(dir))
        return error;
    // One name for every run, opened for this run alone: a run killed while
    // it wrote leaves it to the next, never a file more, and a run that
    // writes it now keeps others out. It is made new, as a sentinel is, never
    // through a link: what stands under the name (a file a killed run left,
    // or a link, dangling or not) is removed as a name first, unless another
    // run holds it.
    const QString temporary = replacementOf(dir, name);
    const auto createNew = [&] {
        return File(CreateFileW(wide(temporary), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    File opened = createNew();
    if (!opened.isOpen() && alreadyExists(lastError())) {
        File standing(CreateFileW(wide(temporary), DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (standing.isOpen()) {
            FILE_DISPOSITION_INFO remove{ TRUE };
            if (!SetFileInformationByHandle(standing.native(), FileDispositionInfo, &remove, sizeof remove))
                return lastError();
            standing.close();
        } else if (isMissing(lastError())) {
            // Wine shows a link that leads nowhere as taken to make, and as
            // missing to open: the name itself goes.
            if (!DeleteFileW(wide(temporary)))
                return lastError();
        } else {
            busy = GetLastError() == ERROR_SHARING_VIOLATION;
            return busy ? OsError{} : lastError();
        }
        opened = createNew();
    }
    if (!opened.isOpen()) {
        busy = GetLastError() == ERROR_SHARING_VIOLATION;
        return busy ? OsError{} : lastError();
    }
    if (const OsError error = checkOwn(opened.native(), temporary))
        return error;
    if (const OsError error = truncateFile(opened))
        return error;
    file = std::move(opened);
    return {};
}

OsError finishOwnReplacement(const QString &dirPath, const char *name, File &file)
{
    // Renamed through the handle this run holds, over what stands there.
    const OsError error
        = renameByHandle(file.native(), longPath(dirPath) + QLatin1Char('\\') + QString::fromUtf8(name));
    if (error) // nothing of it is left behind
        dropOwnReplacement(dirPath, name, file);
    file.close();
    return error;
}

void dropOwnReplacement(const QString &, const char *, File &file)
{
    FILE_DISPOSITION_INFO remove{ TRUE };
    SetFileInformationByHandle(file.native(), FileDispositionInfo, &remove, sizeof remove);
    file.close();
}
