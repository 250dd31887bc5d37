// Directory listings on Linux: getdents64 straight on the walk's own
// descriptor, where fdopendir would cost a stat and an fcntl a directory.
#include "os/files.h"

#include "os/posix.h"

#include <cstring>

#include <dirent.h>
#include <unistd.h>

OsError listDir(const Dir &dir, const std::function<void(const DirEntry &)> &visit,
                const std::function<void(const char *, OsError)> &entryError)
{
    // One buffer for the run; entries are handed on before the next read.
    alignas(8) static char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::getdents64(dir.native(), buffer, sizeof buffer);
        if (got == 0)
            return {};
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        for (ssize_t at = 0; at < got;) {
            const auto *raw = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += raw->d_reclen;
            const char *name = raw->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            DirEntry entry{ name, int(std::strlen(name)), FileType::Other, false, name[0] == '.', {}, {} };
            // A hidden entry is never followed, so it costs nothing more.
            if (entry.hidden) {
                classifyHiddenEntry(raw->d_type, entry);
                visit(entry);
            }
            else if (const OsError error = classifyEntry(dir.native(), name, raw->d_type, entry))
                entryError(name, error);
            else
                visit(entry);
        }
    }
}
