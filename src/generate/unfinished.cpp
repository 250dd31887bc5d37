#include "generate/unfinished.h"

#include "generate/rules.h"
#include "os/lock.h"
#include "paths/paths.h"

#include <optional>

namespace {

// The pieces a rule's command line is made of around its two paths.
struct CommandShape {
    QByteArray head;    // moc.exe "
    QByteArray between; // " -o "
    QByteArray tail;    // "
};

CommandShape shapeOf(const GeneratorRule &rule)
{
    const QByteArray line = commandLine(rule, "\x01", "\x02");
    const int input = int(line.indexOf('\x01'));
    const int output = int(line.indexOf('\x02'));
    return { line.left(input), line.mid(input + 1, output - input - 1), line.mid(output + 1) };
}

// The output a command line of this tool makes, when the line is one: the
// output beside its input, named by the rule.
std::optional<QByteArray> outputOf(const QByteArray &command)
{
    const char separator = nativeSeparator();
    for (const GeneratorRule &rule : generatorRules()) {
        const CommandShape shape = shapeOf(rule);
        if (!command.startsWith(shape.head) || !command.endsWith(shape.tail))
            continue;
        const QByteArray paths = command.mid(shape.head.size(), command.size() - shape.head.size() - shape.tail.size());
        // A name may hold the text between the paths itself: try every split.
        for (int at = int(paths.indexOf(shape.between)); at >= 0; at = int(paths.indexOf(shape.between, at + 1))) {
            const QByteArray input = paths.left(at);
            const QByteArray output = paths.mid(at + shape.between.size());
            const int slash = int(input.lastIndexOf(separator));
            if (slash < 0)
                continue;
            if (output == input.left(slash + 1) + outputFileName(rule, input.mid(slash + 1)))
                return output;
        }
    }
    return std::nullopt;
}

// The path below the root, with '/' between names, of an absolute native path.
std::optional<QByteArray> belowRoot(const QByteArray &root, const QByteArray &path)
{
    QByteArray prefix = nativeForm(root);
    if (!prefix.endsWith(nativeSeparator()))
        prefix += nativeSeparator();
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        return std::nullopt;
    QByteArray relative = path.mid(prefix.size());
    if (nativeSeparator() != '/')
        relative.replace(nativeSeparator(), '/');
    return relative;
}

// Removes the file at relative below the root, reached without following a
// link on the way, once no other run is making it.
void removeBelow(const Dir &rootDir, const QByteArray &relative, const FileTime &loggedAt)
{
    const QList<QByteArray> names = relative.split('/');
    const Dir *at = &rootDir;
    Dir opened;
    for (int i = 0; i + 1 < names.size(); ++i) {
        Dir next;
        if (names[i].isEmpty() || openSubdir(*at, names[i].constData(), false, next))
            return;
        opened = std::move(next);
        at = &opened;
    }
    DirLock lock;
    if (lockDir(*at, lock).state == LockState::Interrupted)
        return;
    const char *name = names.last().constData();
    FileStatus status;
    int links = 0;
    if (statAt(*at, name, status, false) || status.type != FileType::Regular || status.modified < loggedAt)
        return;
    if (!linkCountAt(*at, name, links) && links == 1)
        removeAt(*at, name);
}

} // namespace

QByteArray unfinishedOutput(const QByteArray &root, const QByteArray &command)
{
    const std::optional<QByteArray> output = outputOf(command);
    return output && belowRoot(root, *output) ? *output : QByteArray();
}

void removeUnfinishedOutput(const QByteArray &root, const Dir &rootDir, const QByteArray &output,
                            const FileTime &loggedAt)
{
    if (const std::optional<QByteArray> relative = belowRoot(root, output))
        removeBelow(rootDir, *relative, loggedAt);
}
