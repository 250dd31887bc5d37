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
    if (length < prefixLength)
        return false;
#ifdef Q_OS_WIN
    // Names match without regard to case there: a marker may come back
    // from a copy or a share as ".KELVOR-UI_A.H".
    for (int i = 0; i < prefixLength; ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
        if (c != prefix[i])
            return false;
    }
    return true;
#else
    return std::memcmp(name, prefix, size_t(prefixLength)) == 0;
#endif
}

namespace {

// What stands under a marker's name.
enum class Place {
    Free,
    Marker, // a file, or a link the system shows as one: a marker, removed as a name
    Taken,  // a directory, or a link the system shows as a plain file: the next name stands in
};

Place placeOf(const Dir &dir, const QByteArray &name)
{
    File file;
    FileStatus status;
    const OsError error = openItselfAt(dir, name.constData(), file, status);
    if (error == notRegularFile || (!error && status.type == FileType::Directory))
        return Place::Taken;
    return !error && status.type == FileType::Missing ? Place::Free : Place::Marker;
}

} // namespace

bool leftUnfinished(const Dir &dir, const QByteArray &outputName)
{
    for (const QByteArray &name : markerNames(outputName)) {
        if (placeOf(dir, name) == Place::Marker)
            return true;
    }
    return false;
}

OsError markUnfinished(const Dir &dir, const QByteArray &outputName, bool setOlderAside, Mark &mark,
                       QByteArray &linkFrom)
{
    // The first name that takes the mark: one a directory or a link in
    // disguise holds, or where the old marker lingers (removed while a
    // scanner holds it, where the system has no POSIX removal), is passed
    // by, and the next run clears what was left.
    OsError error = notRegularFile; // every name taken
    for (const QByteArray &name : markerNames(outputName)) {
        const Place place = placeOf(dir, name);
        if (place == Place::Taken)
            continue;
        // One left behind, or a link: replaced as a name.
        if (place == Place::Marker && (error = removeAt(dir, name.constData())))
            continue;
        bool made = false;
        if (setOlderAside) {
            error = renameAt(dir, outputName.constData(), name.constData());
            made = !error;
        } else if (!linkFrom.isEmpty() && !linkAt(dir, linkFrom.constData(), name.constData())) {
            // Markers are empty and never written: one file may carry many
            // names, and a name costs the file system far less than a file.
            made = true;
        } else {
            File marker;
            error = createFileAt(dir, name.constData(), marker);
            made = marker.isOpen();
        }
        if (!made)
            continue;
        mark = { name, setOlderAside };
        if (!setOlderAside)
            linkFrom = name;
        return {};
    }
    return error;
}

OsError putBack(const Dir &dir, const QByteArray &outputName, const Mark &mark)
{
    return mark.holdsOlderOutput ? renameAt(dir, mark.name.constData(), outputName.constData()) : OsError{};
}

OsError unmark(const Dir &dir, const QByteArray &outputName)
{
    for (const QByteArray &name : markerNames(outputName)) {
        if (placeOf(dir, name) != Place::Marker)
            continue;
        if (const OsError error = removeAt(dir, name.constData()); error && error != notRegularFile)
            return error;
    }
    return {};
}
