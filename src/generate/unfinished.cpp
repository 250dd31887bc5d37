#include "generate/unfinished.h"

#include <QCryptographicHash>

#include <cstring>

namespace {

constexpr char prefix[] = ".kelvor-";
constexpr int prefixLength = sizeof prefix - 1;
// The longest name most file systems take (NAME_MAX; 255 UTF-16 units on
// Windows, which UTF-8 bytes never undercount).
constexpr int longestName = 255;

} // namespace

QByteArrayList markerNames(const QByteArray &outputName)
{
    const QByteArray hashed = prefix + QCryptographicHash::hash(outputName, QCryptographicHash::Sha256).toHex();
    if (prefixLength + outputName.size() > longestName)
        return { hashed };
    return { prefix + outputName, hashed };
}

bool isMarkerName(const char *name, int length)
{
    return length >= prefixLength && std::memcmp(name, prefix, size_t(prefixLength)) == 0;
}

namespace {

// What stands under a marker's name: a directory is no marker.
FileType markerAt(const Dir &dir, const QByteArray &name)
{
    FileStatus status;
    return statAt(dir, name.constData(), status, false) ? FileType::Missing : status.type;
}

} // namespace

bool leftUnfinished(const Dir &dir, const QByteArray &outputName)
{
    for (const QByteArray &name : markerNames(outputName)) {
        const FileType type = markerAt(dir, name);
        if (type != FileType::Missing && type != FileType::Directory)
            return true;
    }
    return false;
}

OsError markUnfinished(const Dir &dir, const QByteArray &outputName, bool setOlderAside, Mark &mark)
{
    for (const QByteArray &name : markerNames(outputName)) {
        const FileType type = markerAt(dir, name);
        if (type == FileType::Directory)
            continue; // taken: the next name stands in
        // One left behind, or a link: replaced as a name.
        if (type != FileType::Missing) {
            if (const OsError removed = removeAt(dir, name.constData()))
                return removed;
        }
        OsError error;
        bool made = false;
        if (setOlderAside) {
            error = renameAt(dir, outputName.constData(), name.constData());
            made = !error;
        } else {
            File marker;
            error = createFileAt(dir, name.constData(), marker);
            made = marker.isOpen();
        }
        if (!error)
            error = syncDir(dir);
        if (error && made)
            setOlderAside ? renameAt(dir, name.constData(), outputName.constData()) : removeAt(dir, name.constData());
        if (!error)
            mark = { name, setOlderAside };
        return error;
    }
    return notRegularFile; // every name a directory
}

OsError putBack(const Dir &dir, const QByteArray &outputName, const Mark &mark)
{
    return mark.holdsOlderOutput ? renameAt(dir, mark.name.constData(), outputName.constData()) : OsError{};
}

OsError unmark(const Dir &dir, const QByteArray &outputName)
{
    for (const QByteArray &name : markerNames(outputName)) {
        const FileType type = markerAt(dir, name);
        if (type == FileType::Missing || type == FileType::Directory)
            continue;
        if (const OsError error = removeAt(dir, name.constData()))
            return error;
    }
    return {};
}
