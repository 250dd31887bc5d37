#include "os/files.h"

#include "os/posix.h"
#include "paths/paths.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

namespace {

// Every descriptor the tool opens is closed across exec: a program it starts
// gets the standard streams and nothing else.
constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

FileTime modifiedOf(const struct stat &status)
{
    return { qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec) };
}

FileTime changedOf(const struct stat &status)
{
    return { qint64(status.st_ctim.tv_sec), qint64(status.st_ctim.tv_nsec) };
}


// openat, again when a signal cuts it short.
OsError openRelative(int dirFd, const char *name, int flags, int &fd, mode_t mode = 0)
{
    do
        fd = ::openat(dirFd, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? lastError() : OsError{};
}

FileType fileTypeOf(mode_t mode)
{
    return S_ISREG(mode) ? FileType::Regular : S_ISDIR(mode) ? FileType::Directory : FileType::Other;
}

FileStatus statusOf(const struct stat &info)
{
    return { fileTypeOf(info.st_mode), modifiedOf(info), qint64(info.st_size), changedOf(info), quint64(info.st_ino),
             quint64(info.st_dev) };
}

} // namespace

FileTime longAgo()
{
    return { 315532800, 0 };
}

namespace {

// A whole number a file of /proc holds, or -1.
long long procNumber(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    char text[32] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    char *end = nullptr;
    const long long value = got > 0 ? std::strtoll(text, &end, 10) : -1;
    return end && end != text ? value : -1;
}

} // namespace

qint64 stampTickNanoseconds()
{
    timespec tick{};
#ifdef CLOCK_REALTIME_COARSE
    if (::clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0 && tick.tv_sec == 0 && tick.tv_nsec > 0)
        return tick.tv_nsec;
#endif
    return 20 * 1000 * 1000; // not known here: guessed long
}

qint64 mappedWriteWindow()
{
#ifdef __linux__
    const long long expire = procNumber("/proc/sys/vm/dirty_expire_centisecs");
    const long long writeback = procNumber("/proc/sys/vm/dirty_writeback_centisecs");
    if (writeback == 0)
        return -1; // no flusher wakes: a page may stay dirty for ever
    if (expire >= 0 && writeback > 0)
        return (expire + writeback + 99) / 100;
#endif
    // Not known here: guessed long.
    return 120;
}

namespace {

bool mappedWritesMoveTimesOn(int descriptor)
{
#ifdef __linux__
    // Disk file systems whose page faults move a file's times again once a
    // page was written back: ext2-4, XFS, Btrfs, F2FS, FAT, exFAT, NTFS,
    // HFS+, JFS, ReiserFS, NILFS and bcachefs. Anything else is not known
    // to, and is not taken to.
    struct statfs info;
    if (::fstatfs(descriptor, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53UL:     // ext2, ext3, ext4
    case 0x58465342UL: // XFS
    case 0x9123683EUL: // Btrfs
    case 0xF2F52010UL: // F2FS
    case 0x4D44UL:     // FAT
    case 0x2011BAB0UL: // exFAT
    case 0x5346544EUL: // NTFS
    case 0x482BUL:     // HFS+
    case 0x3153464AUL: // JFS
    case 0x52654973UL: // ReiserFS
    case 0x3434UL:     // NILFS
    case 0xCA451A4EUL: // bcachefs
        return true;
    default:
        return false;
    }
#else
    Q_UNUSED(descriptor);
    return true;
#endif
}

} // namespace

bool mappedWritesMoveTimes(const Dir &dir)
{
    return mappedWritesMoveTimesOn(dir.native());
}

bool mappedWritesMoveTimes(const File &file)
{
    return mappedWritesMoveTimesOn(file.native());
}

FileTime clockNow()
{
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return { qint64(now.tv_sec), qint64(now.tv_nsec) };
}

NativeDir DirTraits::closed()
{
    return -1;
}

void DirTraits::close(NativeDir &dir)
{
    ::close(dir);
}

NativeFile FileTraits::closed()
{
    return -1;
}

void FileTraits::close(NativeFile &file)
{
    ::close(file);
}

bool operator==(const DirId &a, const DirId &b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool onOneFileSystem(const DirId &a, const DirId &b)
{
    return a.device == b.device;
}

OsError classifyEntry(int dirFd, const char *name, unsigned char listedType, DirEntry &entry)
{
    entry.isLink = listedType == DT_LNK;
    entry.type = FileType::Other; // a FIFO, socket or device: never opened
    switch (listedType) {
    case DT_REG:
        entry.type = FileType::Regular;
        return {};
    case DT_DIR:
        entry.type = FileType::Directory;
        return {};
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    default:
        return {};
    }
    struct stat status;
    if (listedType == DT_UNKNOWN) {
        if (::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? OsError{} : lastError(); // gone since the listing
        entry.isLink = S_ISLNK(status.st_mode);
    }
    if (entry.isLink && ::fstatat(dirFd, name, &status, 0) != 0) {
        // A dangling link leads to nothing; one that cannot be followed for
        // any other reason hides something.
        return errno == ENOENT ? OsError{} : lastError();
    }
    entry.type = fileTypeOf(status.st_mode);
    if (entry.isLink)
        entry.target = { status.st_dev, status.st_ino };
    return {};
}

void classifyHiddenEntry(unsigned char listedType, DirEntry &entry)
{
    entry.isLink = listedType == DT_LNK;
    entry.type = listedType == DT_REG ? FileType::Regular : listedType == DT_DIR ? FileType::Directory : FileType::Other;
}

OsError openWorkingDir(Dir &dir)
{
    const int fd = ::open(".", dirFlags);
    if (fd < 0)
        return lastError();
    dir = Dir(fd);
    return {};
}

OsError workingDirPath(QByteArray &path)
{
    // glibc sizes the buffer itself, whatever the length of the path.
    char *cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return lastError();
    path = QByteArray(cwd);
    std::free(cwd);
    return {};
}

OsError openSubdir(const Dir &parent, const char *name, bool followLink, Dir &dir)
{
    int fd;
    if (const OsError error = openRelative(parent.native(), name, dirFlags | (followLink ? 0 : O_NOFOLLOW), fd))
        return error;
    dir = Dir(fd);
    return {};
}

OsError dirIdOf(const Dir &dir, DirId &id)
{
    struct stat status;
    if (::fstat(dir.native(), &status) != 0)
        return lastError();
    id = { status.st_dev, status.st_ino };
    return {};
}

OsError dirIdAt(const Dir &dir, const char *name, DirId &id)
{
    struct stat status;
    if (::fstatat(dir.native(), name, &status, 0) != 0)
        return lastError();
    if (!S_ISDIR(status.st_mode))
        return OsError{ ENOTDIR };
    id = { status.st_dev, status.st_ino };
    return {};
}

int descriptorLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1 << 30;
    return int(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
}

int descriptorsOpen()
{
    // Linux lists them; elsewhere each number up to the limit is asked.
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        int open = -1; // the listing's own
        while (const struct dirent *entry = ::readdir(fds)) {
            if (entry->d_name[0] != '.')
                ++open;
        }
        ::closedir(fds);
        return open;
    }
    int open = 0;
    for (int fd = 0; fd < std::min(descriptorLimit(), 1 << 16); ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0)
            ++open;
    }
    return open;
}

OsError openFileAt(const Dir &dir, const char *name, File &file)
{
    int fd;
    if (const OsError error = openRelative(dir.native(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, fd))
        return error;
    file = File(fd);
    return {};
}

OsError fileStatusOf(const File &file, FileStatus &status)
{
    struct stat info;
    if (::fstat(file.native(), &info) != 0)
        return lastError();
    if (!S_ISREG(info.st_mode))
        return notRegularFile;
    status = statusOf(info);
    return {};
}

OsError readFile(const File &file, char *buffer, qint64 size, qint64 &got)
{
    do
        got = ::read(file.native(), buffer, size_t(size));
    while (got < 0 && errno == EINTR);
    if (got >= 0)
        return {};
    got = 0;
    return lastError();
}

OsError readFileAt(const File &file, qint64 offset, char *buffer, qint64 size, qint64 &got)
{
    do
        got = ::pread(file.native(), buffer, size_t(size), off_t(offset));
    while (got < 0 && errno == EINTR);
    if (got >= 0)
        return {};
    got = 0;
    return lastError();
}

OsError statAt(const Dir &dir, const char *name, FileStatus &status, bool followLinks)
{
    struct stat info;
    status = {};
    if (::fstatat(dir.native(), name, &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? OsError{} : lastError();
    status = statusOf(info);
    return {};
}

OsError openItselfAt(const Dir &dir, const char *name, File &file, FileStatus &status)
{
    status = {};
    int fd;
    const OsError error = openRelative(dir.native(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, fd);
    if (isMissing(error))
        return {};
    // A link (ELOOP), a socket (ENXIO), or a file that may not be read:
    // what it is shows without following.
    if (error)
        return error.code == ELOOP || error.code == ENXIO || error.code == EACCES ? statAt(dir, name, status, false)
                                                                                    : error;
    File opened(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return lastError();
    status = statusOf(info);
    if (status.type == FileType::Regular)
        file = std::move(opened);
    return {};
}

bool statShowsLinks()
{
    return true;
}

bool statSeesEveryChange()
{
    return true;
}

OsError placeIsFree(const Dir &dir, const char *name, bool &free)
{
    FileStatus status;
    const OsError error = statAt(dir, name, status, false); // a link that leads nowhere shows as one
    free = !error && status.type == FileType::Missing;
    return error;
}

OsError removeAt(const Dir &dir, const char *name)
{
    return ::unlinkat(dir.native(), name, 0) != 0 ? lastError() : OsError{};
}

OsError renameAt(const Dir &dir, const char *from, const char *to)
{
    return ::renameat(dir.native(), from, dir.native(), to) != 0 ? lastError() : OsError{};
}

OsError linkAt(const Dir &dir, const char *from, const char *to)
{
    // A link at from is linked as itself, never followed.
    return ::linkat(dir.native(), from, dir.native(), to, 0) != 0 ? lastError() : OsError{};
}

OsError linkCountAt(const Dir &dir, const char *name, int &links)
{
    struct stat info;
    if (::fstatat(dir.native(), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return lastError();
    links = int(info.st_nlink);
    return {};
}

OsError setModifiedAt(const Dir &dir, const char *name, const FileTime &time)
{
    const timespec times[2] = { { 0, UTIME_OMIT }, { time_t(time.seconds), long(time.nanoseconds) } };
    return ::utimensat(dir.native(), name, times, AT_SYMLINK_NOFOLLOW) == 0 ? OsError{} : lastError();
}

OsError syncFileAt(const Dir &dir, const char *name)
{
    int fd;
    if (const OsError error = openRelative(dir.native(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, fd))
        return error.code == ELOOP ? notRegularFile : error;
    const File file(fd);
    return ::fdatasync(fd) == 0 ? OsError{} : lastError();
}

void syncFilesAt(const std::vector<FileAt> &files, std::vector<OsError> &errors)
{
    // Their writes started first, all of them, so that the disk takes them
    // together; then each is waited for, most of them on the disk by then.
    // One open at a time: a batch costs no more descriptors than one file.
#ifdef __linux__
    for (const FileAt &at : files) {
        int fd;
        if (!openRelative(at.dir->native(), at.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, fd)) {
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            ::close(fd);
        }
    }
#endif
    errors.clear();
    for (const FileAt &at : files)
        errors.push_back(syncFileAt(*at.dir, at.name));
}

OsError makeDirAt(const Dir &dir, const char *name)
{
    return ::mkdirat(dir.native(), name, 0777) == 0 ? OsError{} : lastError();
}

OsError linkToAt(const Dir &dir, const char *name, const QByteArray &target)
{
    char leads[4096];
    const ssize_t length = ::readlinkat(dir.native(), name, leads, sizeof leads);
    if (length >= 0 && QByteArray(leads, int(length)) == target)
        return {};
    if (length < 0 && errno != ENOENT)
        return errno == EINVAL ? notRegularFile : lastError(); // something that is no link
    if (length >= 0 && ::unlinkat(dir.native(), name, 0) != 0)
        return lastError();
    return ::symlinkat(target.constData(), dir.native(), name) == 0 ? OsError{} : lastError();
}

OsError createFileAt(const Dir &dir, const char *name, File &file)
{
    int fd;
    if (const OsError error = openRelative(dir.native(), name,
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, fd, 0644))
        return error;
    file = File(fd);
    return {};
}

OsError duplicateDir(const Dir &dir, Dir &copy)
{
    const int fd = ::fcntl(dir.native(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return lastError();
    copy = Dir(fd);
    return {};
}

OsError syncDir(const Dir &dir)
{
    return ::fsync(dir.native()) == 0 ? OsError{} : lastError();
}

OsError freeSpaceAt(const Dir &dir, qint64 &bytes)
{
    struct statvfs info;
    if (::fstatvfs(dir.native(), &info) != 0)
        return lastError();
    // What is left to those without the privilege to use the reserve: a
    // full disk for them may not be one for root, but counting it full
    // costs at most a needless failure.
    bytes = qint64(info.f_bavail) * qint64(info.f_frsize);
    return {};
}

OsError openForWriting(const char *name, File &file)
{
    const int fd = ::open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A link (ELOOP), a directory (EISDIR) or a FIFO without a reader
        // (ENXIO): not a file to write to.
        return errno == ELOOP || errno == EISDIR || errno == ENXIO ? notRegularFile : lastError();
    }
    File opened(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return lastError();
    if (!S_ISREG(info.st_mode))
        return notRegularFile;
    if (info.st_nlink > 1)
        return otherNames;
    file = std::move(opened);
    return {};
}

OsError appendToFileAt(const Dir &dir, const char *name, const QByteArray &bytes)
{
    int fd;
    if (const OsError error = openRelative(dir.native(), name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, fd))
        return error.code == ELOOP ? notRegularFile : error;
    const File file(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return lastError();
    if (!S_ISREG(info.st_mode))
        return notRegularFile;
    return writeFile(file, bytes);
}

OsError truncateFile(const File &file, qint64 size)
{
    if (::ftruncate(file.native(), off_t(size)) != 0 || ::lseek(file.native(), off_t(size), SEEK_SET) < 0)
        return lastError();
    return {};
}

QByteArray realPath(const QByteArray &path)
{
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return QFile::encodeName(QDir::cleanPath(QFile::decodeName(path)));
    const QByteArray real(resolved);
    std::free(resolved);
    return real;
}

QByteArray RealPaths::resolved(const QByteArray &path, bool &there)
{
    struct stat info;
    const auto whole = [&] {
        const QByteArray real = realPath(path);
        there = ::lstat(real.constData(), &info) == 0;
        return real;
    };
    const int slash = path.lastIndexOf('/');
    const QByteArray name = path.mid(slash + 1);
    if (slash <= 0 || name.isEmpty() || name == "." || name == "..")
        return whole();
    const QByteArray dir = of(path.left(slash));
    const QByteArray candidate = joinPath(dir, name);
    // A name that is a link, or that is not there, is left to realPath.
    if (!dir.startsWith('/') || ::lstat(candidate.constData(), &info) != 0 || S_ISLNK(info.st_mode))
        return whole();
    there = true;
    return candidate;
}

OsError fileSystemNow(const Dir &dir, const char *probe, FileTime &now)
{
    ::unlinkat(dir.native(), probe, 0);
    int fd;
    if (const OsError error = openRelative(dir.native(), probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fd,
                                          0600))
        return error;
    const File file(fd);
    struct stat info;
    const OsError error = ::fstat(fd, &info) == 0 ? OsError{} : lastError();
    ::unlinkat(dir.native(), probe, 0);
    if (!error)
        now = statusOf(info).modified;
    return error;
}

StampClock stampClockAt(const Dir &dir, const char *ours)
{
    StampClock clock;
    clock.systemNow = clockNow();
    // Its access time set to now moves its change time to now as well,
    // stamped as any change on that file system is; its content and
    // modification time stay.
    const timespec times[2] = { { 0, UTIME_NOW }, { 0, UTIME_OMIT } };
    struct stat info;
    if (::utimensat(dir.native(), ours, times, AT_SYMLINK_NOFOLLOW) == 0
        && ::fstatat(dir.native(), ours, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        clock.now = changedOf(info);
        clock.device = quint64(info.st_dev);
    }
    return clock;
}

namespace {

OsError replaceAt(const Dir &dir, const char *name, const QByteArray &content, const FileTime *modified, mode_t mode)
{
    const QByteArray temporary = QByteArray(name) + ".new-" + QByteArray::number(qlonglong(::getpid()));
    // One left by a killed run of the same number is ours to replace.
    ::unlinkat(dir.native(), temporary.constData(), 0);
    int fd;
    if (const OsError error = openRelative(dir.native(), temporary.constData(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fd, mode))
        return error;
    File file(fd);
    OsError error = writeFile(file, content);
    if (!error && modified) {
        const timespec times[2] = { { 0, UTIME_OMIT }, { time_t(modified->seconds), long(modified->nanoseconds) } };
        if (::futimens(fd, times) != 0)
            error = lastError();
    }
    file.close();
    if (!error)
        error = renameAt(dir, temporary.constData(), name);
    if (error)
        ::unlinkat(dir.native(), temporary.constData(), 0);
    return error;
}

} // namespace

OsError replaceFileAt(const Dir &dir, const char *name, const QByteArray &content, const FileTime *modified)
{
    return replaceAt(dir, name, content, modified, 0666);
}

OsError replaceProgramAt(const Dir &dir, const char *name, const QByteArray &content)
{
    return replaceAt(dir, name, content, nullptr, 0777);
}

OsError writeFile(const File &file, const QByteArray &bytes)
{
    for (qint64 written = 0; written < bytes.size();) {
        const ssize_t got = ::write(file.native(), bytes.constData() + written, size_t(bytes.size() - written));
        if (got < 0 && errno != EINTR)
            return lastError();
        written += std::max<ssize_t>(got, 0);
    }
    return {};
}
