#include "scan/scan.h"

#include "generate/regenerate.h"
#include "paths/paths.h"
#include "report/report.h"
#include "scan/listing.h"
#include "scan/marker.h"

#include <QHash>

#include <deque>
#include <optional>

namespace {

QString foundMessage(GeneratorKind kind)
{
    switch (kind) {
    case GeneratorKind::Moc:
        return QStringLiteral("found MOCable file ");
    case GeneratorKind::Uic:
        return QStringLiteral("found UICable file ");
    case GeneratorKind::Rcc:
        return QStringLiteral("found RCCable file ");
    }
    return QString();
}

// One directory on the walk's path, from the root down.
struct Frame {
    QByteArray name; // in its parent; empty for the root
    Dir dir;         // closed while deeper directories need the descriptors
    bool viaLink = false;
    std::optional<DirId> id; // asked for lazily, and always kept before the descriptor is closed
    NameList subdirs;
    size_t next = 0; // the next subdirectory to walk
};

// The walk keeps its own stack rather than recursing, so no depth is too deep,
// and keeps only a bounded number of directories open: deeper down, the
// shallowest are closed and opened again on the way back up.
struct Walk {
    QByteArray root; // absolute, as generators get it
    QByteArray path; // of the deepest frame, below the root; empty at the root
    std::deque<Frame> frames; // frames[0, depth) are on the path; the rest keep their room for reuse
    size_t depth = 0;
    int openDirs = 0;
    int maxOpenDirs = 0;
    size_t firstOpen = 1; // no frame in [1, firstOpen) is open
    NameList files;       // of the deepest frame
};

void warnUnreadable(const QByteArray &path, const QString &reason)
{
    logWarning(QLatin1String("cannot read ") + displayText(path.isEmpty() ? QByteArray(".") : path)
               + QLatin1String(": ") + reason);
}

// Generated file name -> display path of the input that claimed it, for one
// directory: two inputs that make the same file overwrite each other's output.
using OutputClaims = QHash<QByteArray, QString>;

void warnOnClash(OutputClaims &claims, const QByteArray &directory, const QByteArray &output, const QString &shownInput)
{
#ifdef Q_OS_WIN
    const QByteArray key = QString::fromUtf8(output).toLower().toUtf8(); // one file on a case-insensitive file system
#else
    const QByteArray &key = output;
#endif
    const auto claim = claims.constFind(key);
    if (claim == claims.constEnd()) {
        claims.insert(key, shownInput);
        return;
    }
    logWarning(*claim + QLatin1String(" and ") + shownInput + QLatin1String(" both generate ")
               + displayText(joinPath(directory, output)));
}

// Whether the file is an input, and its status if so. A header is opened and
// searched, and costs a stat only when it holds the marker; a form or a
// resource collection costs only the stat.
std::optional<FileStatus> inputStatus(const Walk &walk, const Dir &dir, const char *name, GeneratorKind kind,
                                      QByteArray &pluginMetadata)
{
    FileStatus status;
    int error = 0;
    if (kind == GeneratorKind::Moc) {
        int fd = -1;
        error = openFileAt(dir, name, fd);
        if (fd >= 0) {
            if (containsQObjectMarker(fd, &pluginMetadata))
                error = fileStatusOf(fd, status);
            closeFile(fd);
        }
    } else {
        error = statAt(dir, name, status);
    }
    // No longer a plain file since the listing (or gone): nothing to read.
    if (error == notRegularFile)
        return std::nullopt;
    if (error != 0)
        warnUnreadable(joinPath(walk.path, name), errorText(error));
    if (error != 0 || status.type != FileType::Regular)
        return std::nullopt;
    return status;
}

void handleFiles(Walk &walk, const Dir &dir)
{
    OutputClaims claims;
    for (const NameList::Item &item : walk.files.items) {
        const char *name = nameAt(walk.files, item);
        const GeneratorKind kind = *kindByTail(name, item.nameLength);
        if (interruption())
            return;
        QByteArray pluginMetadata;
        const std::optional<FileStatus> status = inputStatus(walk, dir, name, kind, pluginMetadata);
        if (!status)
            continue;
        const QByteArray fileName(name, item.nameLength);
        const QString shown = displayText(joinPath(walk.path, fileName));
        logMessage(foundMessage(kind) + shown);
        const QByteArray output = outputFileName(kind, fileName);
        warnOnClash(claims, walk.path, output, shown);
        regenerate(kind, Input{ dir, walk.root, walk.path, name, output, status->modified, pluginMetadata });
    }
}

// The deepest frame's files are handled at once; its subdirectories wait
// their turn.
void listAndHandleFiles(Walk &walk)
{
    Frame &frame = walk.frames[walk.depth - 1];
    clearNames(walk.files);
    clearNames(frame.subdirs);
    frame.next = 0;
    const int error = listDir(
        frame.dir,
        [&](const DirEntry &entry) {
            if (entry.type == FileType::Directory)
                addName(frame.subdirs, entry);
            else if (entry.type == FileType::Regular && kindByTail(entry.name, entry.nameLength))
                addName(walk.files, entry);
        },
        [&](const char *name, int entryError) { warnUnreadable(joinPath(walk.path, name), errorText(entryError)); });
    if (error != 0)
        warnUnreadable(walk.path, errorText(error));
    sortNames(walk.files);
    sortNames(frame.subdirs);
    handleFiles(walk, frame.dir);
}

const DirId *idOf(Frame &frame)
{
    DirId id;
    if (!frame.id && isOpen(frame.dir) && dirIdOf(frame.dir, id) == 0)
        frame.id = id;
    return frame.id ? &*frame.id : nullptr;
}

// A link that leads to a directory the walk is inside would recurse for ever.
bool leadsBackUp(Walk &walk, const DirId &target)
{
    for (size_t i = 0; i < walk.depth; ++i) {
        const DirId *id = idOf(walk.frames[i]);
        if (id && *id == target)
            return true;
    }
    return false;
}

// Closes the shallowest open directory below the root when the walk holds as
// many as it may: of those it will need again, it is needed last.
void makeRoom(Walk &walk)
{
    if (walk.openDirs < walk.maxOpenDirs)
        return;
    for (size_t i = walk.firstOpen; i + 1 < walk.depth; ++i) {
        Frame &frame = walk.frames[i];
        if (!isOpen(frame.dir) || !idOf(frame))
            continue;
        closeDir(frame.dir);
        --walk.openDirs;
        walk.firstOpen = i + 1;
        return;
    }
}

void descend(Walk &walk, const QByteArray &name, bool viaLink, const std::optional<DirId> &target)
{
    makeRoom(walk);
    Dir dir;
    if (const int error = openSubdir(walk.frames[walk.depth - 1].dir, name.constData(), viaLink, dir)) {
        warnUnreadable(joinPath(walk.path, name), errorText(error));
        return;
    }
    if (walk.frames.size() == walk.depth)
        walk.frames.emplace_back();
    Frame &frame = walk.frames[walk.depth++];
    frame.name = name;
    frame.dir = dir;
    frame.viaLink = viaLink;
    frame.id = target;
    ++walk.openDirs;
    if (!walk.path.isEmpty())
        walk.path += '/';
    walk.path += name; // in place: the path keeps its room from one directory to the next
    listAndHandleFiles(walk);
}

bool isDir(const Dir &dir, const DirId &id)
{
    DirId actual;
    return dirIdOf(dir, actual) == 0 && actual == id;
}

// Opens frames[index] again, which makeRoom closed: through ".." of the
// directory just left when that is where it leads, else name by name from
// the nearest open directory above. Either way it must be the same directory.
bool reopen(Walk &walk, size_t index, const Frame &child)
{
    Frame &frame = walk.frames[index];
    Dir dir;
    if (child.viaLink || !isOpen(child.dir) || openSubdir(child.dir, "..", false, dir) != 0 || !isDir(dir, *frame.id)) {
        closeDir(dir);
        size_t from = index;
        while (!isOpen(walk.frames[from - 1].dir))
            --from;
        Dir at = walk.frames[from - 1].dir;
        for (size_t i = from; i <= index && isOpen(at); ++i) {
            Dir next;
            openSubdir(at, walk.frames[i].name.constData(), walk.frames[i].viaLink, next);
            if (i != from)
                closeDir(at);
            at = next;
        }
        if (!isOpen(at) || !isDir(at, *frame.id)) {
            closeDir(at);
            return false;
        }
        dir = at;
    }
    frame.dir = dir;
    ++walk.openDirs;
    walk.firstOpen = std::min(walk.firstOpen, index);
    return true;
}

void ascend(Walk &walk)
{
    Frame &child = walk.frames[--walk.depth];
    walk.path.chop(child.name.size() + (walk.depth > 1 ? 1 : 0));
    if (walk.depth > 0 && !isOpen(walk.frames[walk.depth - 1].dir) && !reopen(walk, walk.depth - 1, child)) {
        Frame &parent = walk.frames[walk.depth - 1];
        warnUnreadable(walk.path, QStringLiteral("it was moved during the walk"));
        parent.next = parent.subdirs.items.size();
    }
    if (isOpen(child.dir)) {
        closeDir(child.dir);
        --walk.openDirs;
    }
}

} // namespace

void scanDirectory(const QByteArray &root, const Dir &rootDir)
{
    Walk walk;
    walk.root = root;
    walk.maxOpenDirs = maxOpenDirs();
    walk.frames.emplace_back();
    walk.frames[0].dir = rootDir;
    walk.depth = 1;
    walk.openDirs = 1;
    listAndHandleFiles(walk);
    while (!interruption() && (walk.depth > 1 || walk.frames[0].next < walk.frames[0].subdirs.items.size())) {
        Frame &frame = walk.frames[walk.depth - 1];
        if (frame.next == frame.subdirs.items.size()) {
            ascend(walk);
            continue;
        }
        const NameList::Item &item = frame.subdirs.items[frame.next++];
        if (item.isLink && leadsBackUp(walk, item.target))
            continue;
        const QByteArray name(nameAt(frame.subdirs, item), item.nameLength);
        descend(walk, name, item.isLink, item.isLink ? std::optional<DirId>(item.target) : std::nullopt);
    }
}
