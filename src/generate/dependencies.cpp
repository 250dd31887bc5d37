#include "generate/dependencies.h"

#include "paths/paths.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

QByteArray contentOf(const Dir &dir, const char *name)
{
    QByteArray content;
    int fd = -1;
    FileStatus status;
    if (openFileAt(dir, name, fd) != 0 || fd < 0)
        return content;
    if (fileStatusOf(fd, status) == 0) {
        char chunk[64 * 1024];
        qint64 got;
        do { // a short read of a regular file is its end
            got = readFile(fd, chunk, sizeof chunk);
            content.append(chunk, int(std::max<qint64>(got, 0)));
        } while (got == qint64(sizeof chunk));
    }
    closeFile(fd);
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

// Whether path, relative to dir or absolute, is missing or newer than time;
// for a directory, also anything below it that is not hidden, links
// followed, as rcc takes a listed directory. The directory's own time
// changes when an entry comes or goes.
bool missingOrNewer(const Dir &dir, const QByteArray &path, const FileTime &time, std::vector<DirId> &onPath)
{
    FileStatus status;
    if (statAt(dir, path.constData(), status) != 0 || status.type == FileType::Missing || time < status.modified)
        return true;
    if (status.type != FileType::Directory)
        return false;
    Dir sub;
    DirId id;
    if (openSubdir(dir, path.constData(), true, sub) != 0 || dirIdOf(sub, id) != 0) {
        closeDir(sub);
        return true;
    }
    bool changed = false;
    if (std::find(onPath.begin(), onPath.end(), id) == onPath.end()) { // a link back up lists nothing new
        onPath.push_back(id);
        QList<QByteArray> names;
        // What cannot be listed cannot be known to be old.
        const int error = listDir(
            sub, [&](const DirEntry &entry) {
                if (entry.type != FileType::Other)
                    names << QByteArray(entry.name, entry.nameLength);
            },
            [&](const char *, int) { changed = true; });
        changed = changed || error != 0;
        for (int i = 0; i < names.size() && !changed; ++i)
            changed = missingOrNewer(sub, names[i], time, onPath);
        onPath.pop_back();
    }
    closeDir(sub);
    return changed;
}

} // namespace

bool dependencyChanged(Dependencies dependencies, const Input &input, const FileTime &outputTime)
{
    std::vector<DirId> onPath;
    switch (dependencies) {
    case Dependencies::None:
        return false;
    case Dependencies::PluginMetadata:
        return !input.pluginMetadata.isEmpty() && missingOrNewer(input.dir, input.pluginMetadata, outputTime, onPath);
    case Dependencies::ListedResources: {
        const std::optional<QStringList> paths = listedPaths(input.dir, input.name);
        if (!paths)
            return true; // rcc will say what is wrong with it
        for (const QString &path : *paths) {
            if (missingOrNewer(input.dir, pathBytes(path), outputTime, onPath))
                return true;
        }
        return false;
    }
    }
    return false;
}
