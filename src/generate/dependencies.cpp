#include "generate/dependencies.h"

#include "paths/paths.h"
#include "scan/walk.h"

#include <QXmlStreamReader>

#include <optional>

namespace {

bool isIdentifierByte(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The name in Q_PLUGIN_METADATA(IID "..." FILE "name") within text, or
// nothing: moc embeds that file, so the output depends on it too.
QByteArray pluginMetadataFile(const char *text, qint64 size)
{
    const QByteArray bytes = QByteArray::fromRawData(text, int(size));
    for (int at = bytes.indexOf("Q_PLUGIN_METADATA"); at >= 0; at = bytes.indexOf("Q_PLUGIN_METADATA", at + 1)) {
        const int open = at + int(qstrlen("Q_PLUGIN_METADATA"));
        const int close = bytes.indexOf(')', open);
        if (close < 0)
            return QByteArray();
        const QByteArray arguments = bytes.mid(open, close - open).trimmed();
        if (!arguments.startsWith('('))
            continue; // the macro's own definition, or a word that merely starts so
        for (int file = arguments.indexOf("FILE"); file >= 0; file = arguments.indexOf("FILE", file + 1)) {
            if (file > 0 && isIdentifierByte(arguments[file - 1]))
                continue;
            const QByteArray rest = arguments.mid(file + 4).trimmed();
            const int end = rest.indexOf('"', 1);
            if (rest.startsWith('"') && end > 1)
                return rest.mid(1, end - 1);
        }
    }
    return QByteArray();
}

QByteArray contentOf(const Dir &dir, const char *name)
{
    QByteArray content;
    File file;
    FileStatus status;
    if (openFileAt(dir, name, file) || fileStatusOf(file, status))
        return content;
    char chunk[64 * 1024];
    qint64 got;
    do { // a short read of a regular file is its end
        readFile(file, chunk, sizeof chunk, got);
        content.append(chunk, int(got));
    } while (got == qint64(sizeof chunk));
    return content;
}

// The paths a resource collection lists in its <file> elements, as written;
// nothing when it is not well-formed, and so cannot be trusted.
std::optional<QStringList> listedPaths(const Dir &dir, const char *name)
{
    QXmlStreamReader xml(contentOf(dir, name));
    QStringList paths;
    bool inResource = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("qresource"))
            inResource = true;
        else if (xml.isEndElement() && xml.name() == QLatin1String("qresource"))
            inResource = false;
        else if (inResource && xml.isStartElement() && xml.name() == QLatin1String("file"))
            paths << xml.readElementText();
    }
    if (xml.hasError())
        return std::nullopt;
    return paths;
}

bool newerThan(const FileStatus &status, const FileTime &time)
{
    return status.type == FileType::Missing || time < status.modified;
}

// Whether anything in the directory, or below it, is newer than time. The
// directory's own time changes when an entry comes or goes. What cannot be
// read cannot be known to be old.
bool anythingNewerBelow(Dir dir, const FileTime &time)
{
    bool changed = false;
    WalkVisitor visitor;
    visitor.wantsFile = [](const char *, int) { return true; };
    visitor.visitDirectory = [&](const Dir &at, const QByteArray &, const std::vector<WalkedFile> &files) {
        FileStatus status;
        changed = statAt(at, ".", status) || newerThan(status, time);
        for (size_t i = 0; i < files.size() && !changed; ++i)
            changed = statAt(at, files[i].name, status) || newerThan(status, time);
        return !changed;
    };
    visitor.cannotRead = [&](const QByteArray &, const QString &) { changed = true; };
    visitor.inOrder = false;
    walkTree(std::move(dir), visitor);
    return changed;
}

// Whether path, relative to dir or absolute, is missing or newer than time;
// for a directory, also anything below it that is not hidden, links
// followed, as rcc takes a listed directory.
bool missingOrNewer(const Dir &dir, const QByteArray &path, const FileTime &time)
{
    FileStatus status;
    if (statAt(dir, path.constData(), status) || newerThan(status, time))
        return true;
    if (status.type != FileType::Directory)
        return false;
    Dir listed;
    if (openSubdir(dir, path.constData(), true, listed))
        return true;
    return anythingNewerBelow(std::move(listed), time);
}

} // namespace

QByteArray fileNamedInText(Dependencies dependencies, const TextRead &text)
{
    return dependencies == Dependencies::PluginMetadata ? pluginMetadataFile(text.data, text.size) : QByteArray();
}

bool dependencyChanged(const Input &input, const FileTime &outputTime)
{
    switch (input.rule.dependsOn) {
    case Dependencies::None:
        return false;
    case Dependencies::PluginMetadata:
        return !input.namedInText.isEmpty() && missingOrNewer(input.openDir, input.namedInText, outputTime);
    case Dependencies::ListedResources: {
        const std::optional<QStringList> paths = listedPaths(input.openDir, input.name.constData());
        if (!paths)
            return true; // rcc will say what is wrong with it
        for (const QString &path : *paths) {
            if (missingOrNewer(input.openDir, pathBytes(path), outputTime))
                return true;
        }
        return false;
    }
    }
    return false;
}
