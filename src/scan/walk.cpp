#include "scan/walk.h"

#include "os/interrupt.h"
#include "paths/paths.h"
#include "scan/namelist.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <optional>

namespace {

// One directory on the walk's path, from the start down.
struct Frame {
    QByteArray name; // in its parent; empty for the start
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
    const WalkVisitor &visitor;
    OpenDirs &openDirs;
    QByteArray path; // of the deepest frame, below the start; empty at the start
    std::deque<Frame> frames; // frames[0, depth) are on the path; the rest keep their room for reuse
    size_t depth = 0;
    size_t firstOpen = 1; // no frame in [1, firstOpen) is open
    NameList files;       // of the deepest frame
    NameList unordered;   // of the deepest frame, wanted in no order
    Listing handedOn;
};

void openFrame(Walk &walk, Frame &frame, Dir dir)
{
    frame.dir = std::move(dir);
    ++walk.openDirs.open;
}

void closeFrame(Walk &walk, Frame &frame)
{
    if (!frame.dir.isOpen())
        return;
    frame.dir.close();
    --walk.openDirs.open;
}

// Lists the deepest directory and hands its files on; its subdirectories
// wait their turn.
bool listAndVisit(Walk &walk)
{
    Frame &frame = walk.frames[walk.depth - 1];
    clearNames(walk.files);
    clearNames(walk.unordered);
    clearNames(frame.subdirs);
    frame.next = 0;
    walk.handedOn.startedAt = clockNow();
    const OsError error = listDir(
        frame.dir,
        [&](const DirEntry &entry) {
            if (entry.type == FileType::Directory) {
                if (!entry.hidden)
                    addName(frame.subdirs, entry, 0, walk.visitor.inOrder);
            } else if (const int role = walk.visitor.roleOf(entry)) {
                if (role & WalkVisitor::unordered)
                    addName(walk.unordered, entry, role & ~WalkVisitor::unordered, false);
                else
                    addName(walk.files, entry, role, walk.visitor.inOrder);
            }
        },
        [&](const char *name, OsError entryError) {
            walk.visitor.cannotRead(joinPath(walk.path, name), entryError);
        });
    if (error)
        walk.visitor.cannotRead(walk.path, error);
    if (walk.visitor.inOrder) {
        sortNames(walk.files);
        sortNames(frame.subdirs);
    }
    walk.handedOn.files.clear();
    for (const NameList *list : { &walk.files, &walk.unordered }) {
        for (const NameList::Item &item : list->items)
            walk.handedOn.files.push_back({ nameAt(*list, item), item.nameLength, item.role, &item.listed, item.isLink });
    }
    const WalkOn on = walk.visitor.visitDirectory(frame.dir, walk.path, walk.handedOn);
    if (on == WalkOn::Past)
        frame.next = frame.subdirs.items.size();
    return on != WalkOn::Stop;
}

const DirId *idOf(Frame &frame)
{
    DirId id;
    if (!frame.id && frame.dir.isOpen() && !dirIdOf(frame.dir, id))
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

// Closes the shallowest open directory below the start when the walks hold
// as many as they may: of those this walk will need again, it is needed last.
void makeRoom(Walk &walk)
{
    if (walk.openDirs.open < walk.openDirs.most)
        return;
    for (size_t i = walk.firstOpen; i + 1 < walk.depth; ++i) {
        Frame &frame = walk.frames[i];
        if (!frame.dir.isOpen() || !idOf(frame))
            continue;
        closeFrame(walk, frame);
        walk.firstOpen = i + 1;
        return;
    }
}

bool descend(Walk &walk, const QByteArray &name, bool viaLink, const std::optional<DirId> &target)
{
    makeRoom(walk);
    Dir dir;
    if (const OsError error = openSubdir(walk.frames[walk.depth - 1].dir, name.constData(), viaLink, dir)) {
        walk.visitor.cannotRead(joinPath(walk.path, name), error);
        return true;
    }
    if (walk.frames.size() == walk.depth)
        walk.frames.emplace_back();
    Frame &frame = walk.frames[walk.depth++];
    frame.name = name;
    openFrame(walk, frame, std::move(dir));
    frame.viaLink = viaLink;
    frame.id = target;
    if (!walk.path.isEmpty())
        walk.path += '/';
    walk.path += name; // in place: the path keeps its room from one directory to the next
    return listAndVisit(walk);
}

bool isDir(const Dir &dir, const DirId &id)
{
    DirId actual;
    return !dirIdOf(dir, actual) && actual == id;
}

// The directory at frames[index] again, which makeRoom closed, name by name
// from the nearest open directory above.
Dir openByNames(Walk &walk, size_t index)
{
    size_t from = index;
    while (!walk.frames[from - 1].dir.isOpen())
        --from;
    const Dir *at = &walk.frames[from - 1].dir;
    Dir opened;
    for (size_t i = from; i <= index && at->isOpen(); ++i) {
        Dir next;
        openSubdir(*at, walk.frames[i].name.constData(), walk.frames[i].viaLink, next);
        opened = std::move(next);
        at = &opened;
    }
    return opened;
}

// Opens frames[index] again: through ".." of the directory just left when
// that is where it leads, else name by name. Either way it must be the same
// directory.
bool reopen(Walk &walk, size_t index, const Frame &child)
{
    Frame &frame = walk.frames[index];
    Dir dir;
    if (child.viaLink || !child.dir.isOpen() || openSubdir(child.dir, "..", false, dir) || !isDir(dir, *frame.id)) {
        dir = openByNames(walk, index);
        if (!dir.isOpen() || !isDir(dir, *frame.id))
            return false;
    }
    openFrame(walk, frame, std::move(dir));
    walk.firstOpen = std::min(walk.firstOpen, index);
    return true;
}

void ascend(Walk &walk)
{
    Frame &child = walk.frames[--walk.depth];
    walk.path.chop(child.name.size() + (walk.depth > 1 ? 1 : 0));
    if (walk.depth > 0 && !walk.frames[walk.depth - 1].dir.isOpen() && !reopen(walk, walk.depth - 1, child)) {
        Frame &parent = walk.frames[walk.depth - 1];
        walk.visitor.cannotRead(walk.path, movedAway);
        parent.next = parent.subdirs.items.size();
    }
    closeFrame(walk, child);
}

} // namespace

OpenDirs openDirsAllowed(int &least)
{
    // Besides its directories, a run holds at once: the log, and a file it
    // reads, a sentinel it makes, or a question's pipe and null device; the
    // start of a walk inside a walk is opened before it is counted; and the
    // directory of a generation under way, held a second time. A walk holds
    // its start, the directory it is in and the one it enters.
    constexpr int besides = 1 + 3 + 1 + 1;
    constexpr int walkNeeds = 3;
    const int limit = descriptorLimit();
    if (limit < 0)
        return { 0, INT_MAX, INT_MAX };
    const int held = descriptorsOpen() + besides;
    least = held + walkNeeds;
    if (limit < least)
        return { 0, 0, 0 };
    const int most = std::min(limit - held, 64);
    return { 0, most, qint64(limit) - held - most };
}

void walkTree(Dir start, const WalkVisitor &visitor, OpenDirs &openDirs)
{
    Walk walk{ visitor, openDirs, {}, {}, 0, 1, {}, {}, {} };
    walk.frames.emplace_back();
    openFrame(walk, walk.frames[0], std::move(start));
    walk.depth = 1;
    bool goOn = listAndVisit(walk);
    while (goOn && !interruption() && (walk.depth > 1 || walk.frames[0].next < walk.frames[0].subdirs.items.size())) {
        Frame &frame = walk.frames[walk.depth - 1];
        if (frame.next == frame.subdirs.items.size()) {
            ascend(walk);
            continue;
        }
        const NameList::Item &item = frame.subdirs.items[frame.next++];
        if (item.isLink && leadsBackUp(walk, item.target))
            continue;
        const QByteArray name(nameAt(frame.subdirs, item), item.nameLength);
        goOn = descend(walk, name, item.isLink, item.isLink ? std::optional<DirId>(item.target) : std::nullopt);
    }
    while (walk.depth > 0)
        closeFrame(walk, walk.frames[--walk.depth]);
}
