// Directory listings on Unix systems other than Linux: readdir on a
// duplicate of the walk's descriptor, which the stream then owns.
#include "os/files.h"

#include "os/posix.h"

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

OsError listDir(const Dir &dir, const std::function<void(const DirEntry &)> &visit,
                const std::function<void(const char *, OsError)> &entryError)
{
    const int fd = ::fcntl(dir.native(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return lastError();
    DIR *stream = ::fdopendir(fd);
    if (!stream) {
        const OsError error = lastError();
        ::close(fd);
        return error;
    }
    ::rewinddir(stream); // the duplicate shares the walk's offset
    OsError stopped;
    for (;;) {
        errno = 0;
        const struct dirent *raw = ::readdir(stream);
        if (!raw) {
            if (errno != 0)
                stopped = lastError();
            break;
        }
        const char *name = raw->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        DirEntry entry{ name, int(std::strlen(name)), FileType::Other, false, name[0] == '.', {}, {} };
#ifdef DT_UNKNOWN
        const unsigned char type = raw->d_type;
#else
        const unsigned char type = 0; // DT_UNKNOWN: ask with a stat
#endif
        if (entry.hidden) {
            classifyHiddenEntry(type, entry);
            visit(entry);
        } else if (const OsError error = classifyEntry(dir.native(), name, type, entry))
            entryError(name, error);
        else
            visit(entry);
    }
    ::closedir(stream);
    return stopped;
}
