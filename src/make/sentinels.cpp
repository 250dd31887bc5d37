#include "make/sentinels.h"

#include "find/sentinelname.h"

namespace {

// What stands under a sentinel's name.
enum class Place {
    Free,
    Sentinel, // a file, or a link the system shows as one: a sentinel, removed as a name
    Taken,  // a directory, or a link the system shows as a plain file: the next name stands in
};

Place placeOf(const Dir &dir, const QByteArray &name)
{
    File file;
    FileStatus status;
    const OsError error = openItselfAt(dir, name.constData(), file, status);
    if (error == notRegularFile || (!error && status.type == FileType::Directory))
        return Place::Taken;
    return !error && status.type == FileType::Missing ? Place::Free : Place::Sentinel;
}

} // namespace

bool leftUnfinished(const Dir &dir, const QByteArray &outputName)
{
    for (const QByteArray &name : sentinelNames(outputName)) {
        if (placeOf(dir, name) == Place::Sentinel)
            return true;
    }
    return false;
}

OsError placeSentinel(const Dir &dir, const QByteArray &outputName, bool setOlderAside, Sentinel &sentinel,
                       QByteArray &linkFrom)
{
    // The first name that takes the mark: one a directory or a link in
    // disguise holds, or where the old sentinel lingers (removed while a
    // scanner holds it, where the system has no POSIX removal), is passed
    // by, and the next run clears what was left.
    OsError error = notRegularFile; // every name taken
    for (const QByteArray &name : sentinelNames(outputName)) {
        const Place place = placeOf(dir, name);
        if (place == Place::Taken)
            continue;
        // One left behind, or a link: replaced as a name.
        if (place == Place::Sentinel && (error = removeAt(dir, name.constData())))
            continue;
        bool made = false;
        if (setOlderAside) {
            error = renameAt(dir, outputName.constData(), name.constData());
            made = !error;
        } else if (!linkFrom.isEmpty() && !linkAt(dir, linkFrom.constData(), name.constData())) {
            // Sentinels are empty and never written: one file may carry many
            // names, and a name costs the file system far less than a file.
            made = true;
        } else {
            File sentinel;
            error = createFileAt(dir, name.constData(), sentinel);
            made = sentinel.isOpen();
        }
        if (!made)
            continue;
        sentinel = { name, setOlderAside };
        if (!setOlderAside)
            linkFrom = name;
        return {};
    }
    return error;
}

OsError putBack(const Dir &dir, const QByteArray &outputName, const Sentinel &sentinel)
{
    return sentinel.holdsOlderOutput ? renameAt(dir, sentinel.name.constData(), outputName.constData()) : OsError{};
}

OsError removeSentinel(const Dir &dir, const QByteArray &outputName)
{
    for (const QByteArray &name : sentinelNames(outputName)) {
        if (placeOf(dir, name) != Place::Sentinel)
            continue;
        if (const OsError error = removeAt(dir, name.constData()); error && error != notRegularFile)
            return error;
    }
    return {};
}
