#include "generate/dependencies.h"

#include "generate/pluginmetadata.h"

#include "os/interrupt.h"
#include "paths/paths.h"
#include "report/commandlog.h"

#include <QXmlStreamReader>

#include <cstring>

namespace {

bool newerThan(const FileStatus &status, const FileTime &time)
{
    return status.type == FileType::Missing || time < status.modified;
}

// Whether anything in the directory, or below it, is newer than time, as
// rcc takes a listed directory: what it cannot read (a directory it may not
// enter, a link to itself) is not there. The directory's own time changes
// when an entry comes or goes. A command log is kelvor's, never a resource:
// a collection that lists the root would otherwise be out of date after
// every run that logs a command.
bool anythingNewerBelow(Dir dir, const FileTime &time, OpenDirs &openDirs)
{
    bool changed = false;
    WalkVisitor visitor;
    visitor.roleOf = [](const char *name, int) { return std::strcmp(name, CommandLog::name()) != 0 ? 1 : 0; };
    visitor.visitDirectory = [&](const Dir &at, const QByteArray &, const std::vector<WalkedFile> &files) {
        FileStatus status;
        changed = statAt(at, ".", status) || newerThan(status, time);
        for (size_t i = 0; i < files.size() && !changed && !interruption(); ++i)
            changed = statAt(at, files[i].name, status) || newerThan(status, time);
        return !changed; // the first change ends the walk
    };
    visitor.cannotRead = [](const QByteArray &, const QString &) {};
    visitor.inOrder = false;
    walkTree(std::move(dir), visitor, openDirs);
    return changed;
}

// Whether path, relative to dir or absolute, is missing or newer than time;
// for a directory, also anything below it that is not hidden, links
// followed, as rcc takes a listed directory.
bool missingOrNewer(const Dir &dir, const QByteArray &path, const FileTime &time, OpenDirs &openDirs)
{
    FileStatus status;
    if (statAt(dir, path.constData(), status) || newerThan(status, time))
        return true;
    if (status.type != FileType::Directory)
        return false;
    Dir listed;
    if (openSubdir(dir, path.constData(), true, listed))
        return false; // rcc finds nothing in it either
    return anythingNewerBelow(std::move(listed), time, openDirs);
}

// The longest stretch of a resource collection that may pass without the
// XML reader finishing a token: far more than any real name or comment, and
// a bound on what a collection can make kelvor hold.
constexpr qint64 longestToken = 1 << 20;

// The <file> elements of a resource collection as it streams by, a chunk at
// a time, so that memory stays flat whatever its size.
class ListedFiles
{
public:
    ListedFiles(const Dir &dir, const char *name) { m_error = openFileAt(dir, name, m_file); }

    // The next listed path, as written; false at the end, or where the
    // collection cannot be read further.
    bool next(QString &path)
    {
        for (;;) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                if (!feed())
                    return false;
                continue;
            }
            if (m_xml.hasError())
                return false;
            if (token == QXmlStreamReader::EndDocument) {
                m_complete = true;
                return false;
            }
            m_sinceToken = 0;
            if (take(path))
                return true;
        }
    }

    // Whether it was read to its end and is well-formed: else it cannot be
    // trusted.
    bool trusted() const { return m_complete; }

private:
    // Whether the token just read ends a <file> element inside a
    // <qresource>, whose text is then path.
    bool take(QString &path)
    {
        if (m_xml.isStartElement()) {
            if (m_inFile) { // an element inside <file>: not a name rcc takes
                m_xml.raiseError(QStringLiteral("unexpected element"));
            } else if (m_xml.name() == QLatin1String("qresource")) {
                m_inResource = true;
            } else if (m_inResource && m_xml.name() == QLatin1String("file")) {
                m_inFile = true;
                m_text.clear();
            }
        } else if (m_xml.isCharacters() && m_inFile) {
            m_text += m_xml.text();
            if (m_text.size() > longestToken)
                m_xml.raiseError(QStringLiteral("a name longer than any path"));
        } else if (m_xml.isEndElement()) {
            if (m_inFile) {
                m_inFile = false;
                path = m_text;
                return true;
            }
            if (m_xml.name() == QLatin1String("qresource"))
                m_inResource = false;
        }
        return false;
    }

    // The next chunk for the reader; false at the end of the file, on an
    // error, on an interruption, and where a single token grows past any a
    // real collection holds.
    bool feed()
    {
        FileStatus status;
        if (m_error || (m_read == 0 && (m_error = fileStatusOf(m_file, status))))
            return false;
        char chunk[64 * 1024];
        qint64 got = 0;
        m_error = readFile(m_file, chunk, sizeof chunk, got);
        m_read += got;
        m_sinceToken += got;
        if (m_error || got == 0 || interruption() || m_sinceToken > longestToken)
            return false;
        m_xml.addData(QByteArray(chunk, int(got)));
        return true;
    }

    File m_file;
    OsError m_error;
    QXmlStreamReader m_xml;
    qint64 m_read = 0;
    qint64 m_sinceToken = 0;
    bool m_complete = false;
    bool m_inResource = false;
    bool m_inFile = false;
    QString m_text;
};

// Whether a file the collection lists is missing or newer than the output.
// One that is not well-formed cannot be trusted, and counts as changed: rcc
// will say what is wrong with it.
bool listedResourceChanged(const Dir &dir, const char *name, const FileTime &outputTime, OpenDirs &openDirs)
{
    ListedFiles files(dir, name);
    QString path;
    while (files.next(path)) {
        // rcc takes an empty element for no file at all.
        if (!path.isEmpty() && missingOrNewer(dir, pathBytes(path), outputTime, openDirs))
            return true;
    }
    return !files.trusted();
}

} // namespace

QList<QByteArray> filesNamedInText(Dependencies dependencies, const File &input, const TextRead &text)
{
    return dependencies == Dependencies::PluginMetadata ? pluginMetadataFiles(input, text) : QList<QByteArray>();
}

bool dependencyChanged(const Input &input, const FileTime &outputTime, OpenDirs &openDirs)
{
    switch (input.rule.dependsOn) {
    case Dependencies::None:
        return false;
    case Dependencies::PluginMetadata:
        for (const QByteArray &file : input.namedInText) {
            if (missingOrNewer(input.openDir, file, outputTime, openDirs))
                return true;
        }
        return false;
    case Dependencies::ListedResources:
        return listedResourceChanged(input.openDir, input.name.constData(), outputTime, openDirs);
    }
    return false;
}
