#include "os/ownfile.h"

#include "os/files.h"
#include "os/lock.h"
#include "os/windows.h"
#include "paths/paths.h"

#include <QDir>
#include <QRandomGenerator>

#include <aclapi.h>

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

// The user's own: no link, and owned by the user (or, for a program run
// elevated, by the Administrators group it then creates files as).
OsError checkOwn(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return lastError();
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return notOwn;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor)
        != ERROR_SUCCESS)
        return notOwn;
    const std::vector<char> user = currentUser();
    const bool own = !user.empty()
        && (EqualSid(owner, reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid)
            || IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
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
    if (const OsError error = checkOwn(opened.native()))
        return error;
    dir = std::move(opened);
    return {};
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
    if (!CreateDirectoryW(wide(path), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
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
    const File file(openEntry(dir + QLatin1Char('\\') + QString::fromUtf8(name), GENERIC_READ | READ_CONTROL));
    if (!file.isOpen())
        return isMissing(lastError()) ? OsError{} : lastError();
    if (const OsError error = checkOwn(file.native()))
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
    // A link in the file's place is replaced as a name, never followed.
    if (!error && !MoveFileExW(wide(temporary), wide(target), MOVEFILE_REPLACE_EXISTING))
        error = lastError();
    if (error)
        DeleteFileW(wide(temporary));
    return error;
}
