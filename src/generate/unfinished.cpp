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

QByteArray markerName(const QByteArray &outputName)
{
    if (prefixLength + outputName.size() <= longestName)
        return prefix + outputName;
    return prefix + QCryptographicHash::hash(outputName, QCryptographicHash::Sha256).toHex();
}

bool isMarkerName(const char *name, int length)
{
    return length >= prefixLength && std::memcmp(name, prefix, size_t(prefixLength)) == 0;
}

bool leftUnfinished(const Dir &dir, const QByteArray &outputName)
{
    FileStatus marker;
    return !statAt(dir, markerName(outputName).constData(), marker, false) && marker.type != FileType::Missing
        && marker.type != FileType::Directory;
}

OsError markUnfinished(const Dir &dir, const QByteArray &outputName)
{
    const QByteArray name = markerName(outputName);
    File marker;
    OsError error = createFileAt(dir, name.constData(), marker);
    if (alreadyExists(error) && !removeAt(dir, name.constData()))
        error = createFileAt(dir, name.constData(), marker);
    if (!error)
        error = syncDir(dir);
    if (error && marker.isOpen())
        removeAt(dir, name.constData());
    return error;
}

OsError unmark(const Dir &dir, const QByteArray &outputName)
{
    return removeAt(dir, markerName(outputName).constData());
}
