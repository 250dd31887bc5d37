#pragma once

// Files and directories: the walk's listings, a header's bytes, the times of
// inputs and outputs, and the command log.
//
// Names and paths are bytes. On Unix they are the file system's own, so every
// name is found, opened and handed on exactly as it is; on Windows they are
// UTF-8, turned into the system's wide text inside these calls. A name may be
// a relative path of several names, or an absolute one, unless said otherwise.

#include "os/error.h"
#include "os/handle.h"
#include "os/interrupt.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/types.h>
#endif

#ifdef Q_OS_WIN
using NativeDir = QString;  // the directory's absolute path, in the long form (\\?\C:\dir)
using NativeFile = void *;  // a HANDLE
#else
using NativeDir = int;      // a descriptor
using NativeFile = int;     // a descriptor
#endif

struct DirTraits {
    static NativeDir closed();
    static void close(NativeDir &dir);
};
struct FileTraits {
    static NativeFile closed();
    static void close(NativeFile &file);
};

// A directory held open; its entries are opened relative to it.
using Dir = Handle<NativeDir, DirTraits>;
// A file held open.
using File = Handle<NativeFile, FileTraits>;

// Which directory a handle or a link names, so that a link leading back up a
// walk is noticed.
struct DirId {
#ifdef Q_OS_WIN
    quint64 volume = 0; // its serial number
    quint64 index = 0;  // the file's index on it
#else
    dev_t device = 0;
    ino_t inode = 0;
#endif
};
bool operator==(const DirId &a, const DirId &b);
// Whether two directories lie on one file system (one volume).
bool onOneFileSystem(const DirId &a, const DirId &b);
// The identity of the directory at name (relative to dir, links followed).
OsError dirIdAt(const Dir &dir, const char *name, DirId &id);

// A modification time as the file system keeps it, compared as it is: no
// rounding, no time zone.
struct FileTime {
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
};
inline bool operator<(const FileTime &a, const FileTime &b)
{
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
}
inline bool operator==(const FileTime &a, const FileTime &b)
{
    return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}
inline bool operator!=(const FileTime &a, const FileTime &b)
{
    return !(a == b);
}

// A time long past that every file system keeps exactly: 1980-01-01, the
// first day FAT knows.
FileTime longAgo();

enum class FileType { Missing, Regular, Directory, Other };

struct FileStatus {
    FileType type = FileType::Missing;
    FileTime modified;
    qint64 size = 0;
    // The last change of the file or its entry, which no one can set back
    // by hand: Unix's ctime, Windows' change time (where a listing or an
    // open file gives it; a bare stat there gives the creation time, which
    // a file made anew in its place changes).
    FileTime changed;
    quint64 inode = 0;  // Unix: which file it is, on
    quint64 device = 0; // which file system
};

// How far back from a moment a change may be stamped and still have come
// after it: FAT keeps two-second times, and a file system's clock may lag
// the one read (Linux stamps with a clock coarser than the one it reads
// out). A time not clearly older than a moment may be of a change after it.
constexpr qint64 coarsestStampSeconds = 3;
inline FileTime clearlyBefore(const FileTime &moment)
{
    return { moment.seconds - coarsestStampSeconds, moment.nanoseconds };
}

// How far apart two successive times the file system stamps may lie: the
// tick of the clock it stamps with (Linux's coarse clock, Windows' system
// time), in nanoseconds.
qint64 stampTickNanoseconds();

// The same for a change that was stamped as stamped: a file system whose
// stamps carry parts of a second keeps them as fine as the clock it stamps
// with, which lags the one read by a tick at most (two, and a millisecond,
// are counted); one whose stamps are whole seconds may keep two-second ones.
inline FileTime clearlyBefore(const FileTime &moment, const FileTime &stamped)
{
    if (stamped.nanoseconds == 0)
        return clearlyBefore(moment);
    const qint64 margin = 2 * stampTickNanoseconds() + 1000 * 1000;
    const qint64 second = 1000 * 1000 * 1000;
    const qint64 nanoseconds = moment.nanoseconds - margin;
    const qint64 borrowed = nanoseconds < 0 ? (-nanoseconds + second - 1) / second : 0;
    return { moment.seconds - borrowed, nanoseconds + borrowed * second };
}

// How long, in seconds, a write through a shared mapping (mmap) may leave a
// file's times as they were: Linux moves them at the first write to a page
// that is clean, and a page stays dirty until it is written back, at the
// latest once it has been dirty for vm.dirty_expire_centisecs and the
// flusher wakes (vm.dirty_writeback_centisecs). Negative when writeback has
// no such bound (the flusher is off); 0 where the system moves them on every
// write it can see.
qint64 mappedWriteWindow();
// Whether the file system that holds dir moves a file's times for a write
// through a shared mapping once the page written is put on the disk, which
// the window above bounds: not where pages are never written back (tmpfs,
// ramfs), and not where kelvor cannot know it (a network, FUSE or overlay
// file system). What a record noted of a file there may hide an edit.
bool mappedWritesMoveTimes(const Dir &dir);
// The same for the file system that holds file.
bool mappedWritesMoveTimes(const File &file);

// The system's clock now, as the file system stamps a change.
FileTime clockNow();
// Waits until a change made from now on is stamped later than stamped, a
// time the file system gave: until the clock is clearly past it. An
// interruption ends the wait early.
inline void waitUntilClockPasses(const FileTime &stamped)
{
    while (!(stamped < clearlyBefore(clockNow(), stamped)) && pauseUnlessInterrupted(1)) {
    }
}


// One entry of a directory listing. Links count as what they lead to; a link
// to a directory carries that directory's identity.
struct DirEntry {
    const char *name; // valid during the callback only
    int nameLength;
    FileType type;   // Regular, Directory or Other; for a hidden entry, as the listing says, never followed
    bool isLink;
    bool hidden;     // by the platform's notion: a leading dot on Unix, the hidden or system mark on Windows
    DirId target;
    // What the listing says of the entry itself where it says it (Windows:
    // size, last write and change time); its type Missing elsewhere.
    FileStatus listed;
};

OsError openWorkingDir(Dir &dir);
// The same directory, held a second time: for as long as work in it outlasts
// the walk's hold.
OsError duplicateDir(const Dir &dir, Dir &copy);
// The working directory's absolute path, with '/' between names.
OsError workingDirPath(QByteArray &path);
// A directory below parent; followLink false refuses a link as the last name.
OsError openSubdir(const Dir &parent, const char *name, bool followLink, Dir &dir);
OsError dirIdOf(const Dir &dir, DirId &id);
// How many descriptors the process may hold open at once, directories
// included; -1 where an open directory holds none (Windows).
int descriptorLimit();
// How many it holds open now.
int descriptorsOpen();

// Calls visit for every entry but "." and "..". Errors met on single entries
// go to entryError with the entry's name; the error returned is the one that
// stopped the listing, if any.
OsError listDir(const Dir &dir, const std::function<void(const DirEntry &)> &visit,
                const std::function<void(const char *name, OsError error)> &entryError);

// Opens a file for reading without ever blocking, even when it is a FIFO that
// took a regular file's place since the listing: check fileStatusOf before
// its content counts.
OsError openFileAt(const Dir &dir, const char *name, File &file);
// The open file's status; notRegularFile for anything but a regular file.
OsError fileStatusOf(const File &file, FileStatus &status);
// Reads up to size bytes into buffer; got is fewer only at the end of the file.
OsError readFile(const File &file, char *buffer, qint64 size, qint64 &got);
// The same from offset, leaving where the file stands as it is.
OsError readFileAt(const File &file, qint64 offset, char *buffer, qint64 size, qint64 &got);

// The entry, links followed or not (a link not followed is Other). A missing
// file is no error: its type is Missing.
OsError statAt(const Dir &dir, const char *name, FileStatus &status, bool followLinks = true);
// The tool's own files (outputs, sentinels, the log, the cache) are known by
// what they are, not by what the system shows: some network shares, and
// wine, show a link to a file as a plain file, and open what it leads to
// even when asked for the link itself. Every call below that reads, writes,
// moves or removes one by its name opens the name as itself and checks that
// the file the handle holds is that very name in dir (its final path, on
// Windows; on Unix no link is followed, and a link shows as one) before it
// acts, and acts through that handle where the system can. What fails the
// check is notRegularFile, and is never written, emptied, moved, removed or
// followed.

// Whether a stat of a name, links not followed, shows what stands there as
// surely as opening it as itself: on Unix, where a link shows as one; not on
// Windows, where a link can pass for a plain file.
bool statShowsLinks();

// Whether a stat's change time moves with every change of a file, and no
// one can set it by hand (Unix's ctime), so that the facts a stat gives
// tell an edited file from the same one unchanged: not on Windows, where a
// bare stat gives the creation time, and a file edited in place and given
// its old last-write time back looks as it did.
bool statSeesEveryChange();

// Opens the entry as itself, to read it. status says what stands there:
// Missing, Regular (file then holds it), Directory, or Other (a link, a
// device, a FIFO, or a link in disguise).
OsError openItselfAt(const Dir &dir, const char *name, File &file, FileStatus &status);
// Whether nothing at all stands under the name: a file could be made there.
// A link that leads nowhere is something, though wine and some shares show
// nothing (Windows makes sure with a probe it makes and removes at once).
OsError placeIsFree(const Dir &dir, const char *name, bool &free);
// Removes the entry, the name itself when it is a link the system shows as
// one; never a directory. On Windows the name is gone at once, even while
// another program (an indexer, a virus scanner) holds the file open, where
// the system can; elsewhere it lingers until the last holder lets go.
OsError removeAt(const Dir &dir, const char *name);
// Gives the entry from the name to, in the same directory, replacing what
// stood there (never a directory); a link is moved as a name.
OsError renameAt(const Dir &dir, const char *from, const char *to);
// Gives the file at from another name, to, in the same directory (a hard
// link), never over anything there; where the file system, or the system,
// has no such links, it fails.
OsError linkAt(const Dir &dir, const char *from, const char *to);
// How many names the regular file has (more than one: hard links).
OsError linkCountAt(const Dir &dir, const char *name, int &links);
// Sets the modification time of the entry.
OsError setModifiedAt(const Dir &dir, const char *name, const FileTime &time);
// Waits until what was written to the file is on the disk, so that it
// outlives a power cut.
OsError syncFileAt(const Dir &dir, const char *name);
// A file of a directory, by name.
struct FileAt {
    const Dir *dir;
    const char *name;
};
// Puts several files on the disk as syncFileAt does each, but together: the
// writes of all are under way before any is waited for. errors says how each
// went.
void syncFilesAt(const std::vector<FileAt> &files, std::vector<OsError> &errors);
// Makes a new directory in dir, never through a link, and never over
// anything there already (alreadyExists tells).
OsError makeDirAt(const Dir &dir, const char *name);
// Makes name in dir a symbolic link to target, in place of a link there
// that leads elsewhere (never of anything else); one that leads there
// already is left as it is. Where the system has no such links for the
// user (Windows), it fails.
OsError linkToAt(const Dir &dir, const char *name, const QByteArray &target);
// Makes a new, empty regular file in dir, open for writing: never through a
// link, and never over anything there already (alreadyExists tells). On
// Windows it is given the hidden mark.
OsError createFileAt(const Dir &dir, const char *name, File &file);
// The absolute path (with '/' between names) with links, "." and ".."
// resolved where it leads to something; where it does not, "." and ".."
// taken away by name.
QByteArray realPath(const QByteArray &path);
// realPath of many paths in few directories: each directory is resolved
// once, and a name in it costs one look at whether it is a link, where
// realPath looks at every name of the path again.
class RealPaths
{
public:
    QByteArray of(const QByteArray &path)
    {
        const auto known = m_known.constFind(path);
        if (known != m_known.cend())
            return *known;
        bool there = false;
        const QByteArray real = resolved(path, there);
        // What is not there yet may come, through a link.
        if (there)
            m_known.insert(path, real);
        return real;
    }

private:
    QByteArray resolved(const QByteArray &path, bool &there);

    QHash<QByteArray, QByteArray> m_known; // directories and files alike
};
// The time the file system that holds dir stamps a change with now, at its
// own resolution: that of a file made there under the name probe, which is
// gone again.
OsError fileSystemNow(const Dir &dir, const char *probe, FileTime &now);
// The moment a change is stamped with on the file system that holds dir,
// as finely as that file system keeps times, learnt from a change made to
// ours, a file of the tool's own there: on Unix its access and change times
// move, nothing else, and the change time is read back. Where that cannot
// be had (Windows, where no call stamps a time as the file system would),
// device is 0 and only the system's clock is known.
struct StampClock {
    FileTime now;         // as that file system stamps
    quint64 device = 0;   // which file system; 0: none learnt
    FileTime systemNow;   // the system's clock, as clockNow()
};
StampClock stampClockAt(const Dir &dir, const char *ours);
// When a file was last changed, against the moment the clock was read:
// before it, so that a change from then on is stamped later and seen; in
// the clock's present tick (a second, on a file system of whole seconds),
// where a change from then on may bear the same time; or ahead of it, a
// time the file was given or a clock set back. On the clock's own file
// system its stamp says which exactly; elsewhere the system's clock is
// counted a tick, or FAT's two seconds, either way.
enum class Stamped { Before, InThisTick, Ahead };
inline Stamped stampedAgainst(const FileStatus &file, const StampClock &clock)
{
    if (clock.device != 0 && file.device == clock.device) {
        if (file.modified < clock.now && file.changed < clock.now)
            return Stamped::Before;
        return clock.now < file.modified || clock.now < file.changed ? Stamped::Ahead : Stamped::InThisTick;
    }
    const auto before = [&clock](const FileTime &time) { return time < clearlyBefore(clock.systemNow, time); };
    // Mirrored: as far ahead of the clock as clearlyBefore counts behind.
    const auto ahead = [&clock](const FileTime &time) {
        const FileTime back = clearlyBefore(clock.systemNow, time);
        const FileTime margin{ clock.systemNow.seconds - back.seconds, clock.systemNow.nanoseconds - back.nanoseconds };
        FileTime limit{ clock.systemNow.seconds + margin.seconds, clock.systemNow.nanoseconds + margin.nanoseconds };
        constexpr qint64 second = 1000 * 1000 * 1000;
        if (limit.nanoseconds >= second) {
            limit.seconds += 1;
            limit.nanoseconds -= second;
        } else if (limit.nanoseconds < 0) {
            limit.seconds -= 1;
            limit.nanoseconds += second;
        }
        return limit < time;
    };
    if (before(file.modified) && before(file.changed))
        return Stamped::Before;
    return ahead(file.modified) || ahead(file.changed) ? Stamped::Ahead : Stamped::InThisTick;
}
// Puts a new file with content, modified at the time given (or now), in the
// name's place: written under a name of its own beside it, then renamed over
// what stood there, so that a reader sees the old file or the new one,
// never a part, and a link in its place is replaced, never written through.
OsError replaceFileAt(const Dir &dir, const char *name, const QByteArray &content, const FileTime *modified);
// The same for a program (a script) that may be run: on Unix its new file
// may be executed by whoever may read it.
OsError replaceProgramAt(const Dir &dir, const char *name, const QByteArray &content);
// Waits until the directory's entries, as they are now, are on the disk: a
// file made in it outlives a power cut.
OsError syncDir(const Dir &dir);
// How many bytes the file system that holds the directory has free for
// this process to write.
OsError freeSpaceAt(const Dir &dir, qint64 &bytes);

// A file in the working directory opened for reading and writing, never
// through a link and without blocking, and not truncated; notRegularFile for
// anything but a regular file, otherNames for one with hard links.
OsError openForWriting(const char *name, File &file);
// Cuts the file to size bytes, and goes on writing from there.
OsError truncateFile(const File &file, qint64 size = 0);
// Appends bytes where the file stands.
OsError writeFile(const File &file, const QByteArray &bytes);
// Appends bytes to the end of the regular file name in dir, which must be
// there, never through a link.
OsError appendToFileAt(const Dir &dir, const char *name, const QByteArray &bytes);
