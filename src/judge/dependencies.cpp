#include "judge/dependencies.h"

#include "find/pluginmetadata.h"
#include "find/rules.h"
#include "find/sentinelname.h"
#include "os/interrupt.h"
#include "paths/paths.h"
#include "report/commandlog.h"

#include <QDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>

namespace {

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

// Everything an output is made from besides its input, visited one by one:
// its path (below the input's directory, or absolute) and its status
// (Missing when it is not there, or cannot be asked).
using Visit = std::function<bool(const QByteArray &path, const FileStatus &status)>;

struct Visiting {
    const Input &input;
    OpenDirs &openDirs;
    const Visit &visit;
    bool skipOutput = false; // the output itself, which a collection may list with its directory
    DirId outputDir;
    bool fromRecord = false; // what a collection lists may be taken from the record, and noted there
    std::vector<DirId> *dirs = nullptr; // where the directories read are noted, if anywhere
    // Which directories are noted: every one read, or only those of files
    // this run may make (named as an output, or, below a listed directory,
    // as an input or an output: a form there makes its header there).
    bool outputsOnly = false;
};

// Whether the directory of the file at path is noted.
bool notes(const Visiting &visiting, const QByteArray &path, bool belowListed)
{
    if (!visiting.dirs)
        return false;
    if (!visiting.outputsOnly)
        return true;
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const int length = int(name.size());
    return ruleForOutputName(name.constData(), length) || (belowListed && ruleForName(name.constData(), length));
}

void noteDir(std::vector<DirId> &dirs, const DirId &id)
{
    if (std::find(dirs.begin(), dirs.end(), id) == dirs.end())
        dirs.push_back(id);
}

// Notes the directory that holds the file at path (below the input's
// directory, or absolute), where there is one.
void noteParentOf(Visiting &visiting, const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    DirId id;
    const OsError error = slash < 0 ? dirIdOf(visiting.input.openDir, id)
                                    : dirIdAt(visiting.input.openDir, slash == 0 ? "/" : path.left(slash).constData(), id);
    if (!error)
        noteDir(*visiting.dirs, id);
}

// The most of what a collection lists that is kept in the record, in bytes:
// one that lists more is read each run, so that memory stays flat.
constexpr qint64 longestListKept = 64 * 1024;

FileStatus statusAt(const Dir &dir, const char *name)
{
    FileStatus status;
    if (statAt(dir, name, status))
        status = FileStatus();
    return status;
}

bool holdsOutput(const Visiting &visiting, const Dir &dir)
{
    DirId id;
    return visiting.skipOutput && !dirIdOf(dir, id) && id == visiting.outputDir;
}

// Everything in a listed directory, and below it, as rcc takes a listed
// directory: what it cannot read (a directory it may not enter, a link to
// itself) is not there, and hidden files are left out. A directory itself
// is visited too: its time changes when an entry comes or goes. A command
// log and a sentinel are kelvor's, never resources: a collection that lists
// the root would otherwise be out of date after every run that logs a
// command.
bool visitBelow(Visiting &visiting, const QByteArray &listed, Dir dir)
{
    bool goOn = true;
    WalkVisitor visitor;
    visitor.roleOf = [](const DirEntry &entry) {
        return !entry.hidden && entry.type == FileType::Regular && std::strcmp(entry.name, CommandLog::name()) != 0
                && !isSentinelName(entry.name, entry.nameLength)
            ? 1
            : 0;
    };
    visitor.visitDirectory = [&](const Dir &at, const QByteArray &below, const Listing &listing) {
        const std::vector<WalkedFile> &files = listing.files;
        DirId id;
        bool noted = false;
        const QByteArray path = joinPath(listed, below);
        goOn = visiting.visit(path, statusAt(at, "."));
        const bool outputHere = holdsOutput(visiting, at);
        for (size_t i = 0; i < files.size() && goOn && !interruption(); ++i) {
            if (outputHere && visiting.input.outputName == files[i].name)
                continue;
            const QByteArray file = joinPath(path, QByteArray(files[i].name, files[i].nameLength));
            goOn = visiting.visit(file, statusAt(at, files[i].name));
            noted = noted || notes(visiting, file, true);
        }
        // A directory with nothing in it is read too: a file made there counts.
        if ((noted || (visiting.dirs && !visiting.outputsOnly)) && !dirIdOf(at, id))
            noteDir(*visiting.dirs, id);
        return goOn ? WalkOn::Into : WalkOn::Stop;
    };
    visitor.cannotRead = [](const QByteArray &, OsError) {};
    visitor.inOrder = false;
    walkTree(std::move(dir), visitor, visiting.openDirs);
    return goOn;
}

// A file, or a directory and everything below it, whose status is known.
bool visitPath(Visiting &visiting, const QByteArray &path, const FileStatus &status)
{
    const Dir &dir = visiting.input.openDir;
    if (path == visiting.input.outputName && holdsOutput(visiting, dir))
        return true;
    if (!visiting.visit(path, status))
        return false;
    if (status.type != FileType::Directory && notes(visiting, path, false))
        noteParentOf(visiting, path);
    Dir listed;
    if (status.type != FileType::Directory || openSubdir(dir, path.constData(), true, listed))
        return true; // rcc finds nothing in a directory it cannot open either
    return visitBelow(visiting, path, std::move(listed));
}

// How a visit of everything an output is made from ended.
enum class Visited {
    All,
    Stopped,   // the visit said so
    Untrusted, // a resource collection that is not well-formed: what it lists cannot be known
};

Visited visitDependencies(Visiting &visiting)
{
    const Input &input = visiting.input;
    switch (input.rule.dependsOn) {
    case Dependencies::None:
        return Visited::All;
    case Dependencies::PluginMetadata:
        for (const QByteArray &file : input.namedInText.names) {
            // moc looks beside the header, then in the working directory: the
            // root. One named but not there is left out, by moc too (it warns).
            QByteArray path = file;
            FileStatus status = statusAt(input.openDir, path.constData());
            if (status.type == FileType::Missing && QDir::isRelativePath(pathText(file))) {
                path = joinPath(input.root, file);
                status = statusAt(input.openDir, path.constData());
            }
            if (status.type != FileType::Missing && !visitPath(visiting, path, status))
                return Visited::Stopped;
        }
        return Visited::All;
    case Dependencies::ListedResources: {
        if (visiting.fromRecord && input.listed) {
            for (const QByteArray &listed : *input.listed) {
                if (!visitPath(visiting, listed, statusAt(input.openDir, listed.constData())))
                    return Visited::Stopped;
            }
            return Visited::All;
        }
        ListedFiles files(input.openDir, input.name.constData());
        QString path;
        QList<QByteArray> seen;
        qint64 kept = 0;
        while (files.next(path)) {
            // rcc takes an empty element for no file at all.
            if (path.isEmpty())
                continue;
            const QByteArray listed = pathBytes(path);
            if (kept <= longestListKept) {
                seen << listed;
                kept += listed.size() + 4;
            }
            if (!visitPath(visiting, listed, statusAt(input.openDir, listed.constData())))
                return Visited::Stopped;
        }
        // Read whole and well-formed: what it lists is noted for a later run.
        if (files.trusted() && kept <= longestListKept && visiting.fromRecord && input.noting) {
            input.noting->listedKnown = true;
            input.noting->listed = seen;
        }
        return files.trusted() ? Visited::All : Visited::Untrusted;
    }
    }
    return Visited::All;
}

} // namespace

bool dependencyChanged(const Input &input, const FileTime &outputTime, OpenDirs &openDirs,
                       std::vector<DirId> *outputsRead)
{
    // Missing, or newer than the output; the first one ends the visit, but
    // where the directories of outputs read are noted too. A collection
    // that is not well-formed counts as changed: rcc will say what is wrong
    // with it. Too many names to ask each time: made again.
    if (input.namedInText.tooMany)
        return true;
    bool found = false;
    const Visit changed = [&](const QByteArray &, const FileStatus &status) {
        found = found || status.type == FileType::Missing || outputTime < status.modified;
        return !found || outputsRead;
    };
    Visiting visiting{ input, openDirs, changed, false, {}, true, outputsRead, true };
    return visitDependencies(visiting) != Visited::All || found;
}

DependencyState dependencyState(const Input &input, OpenDirs &openDirs)
{
    DependencyState state;
    const Visit note = [&](const QByteArray &path, const FileStatus &status) {
        // A directory's time changes with the output and its sentinel.
        if (status.type != FileType::Directory)
            state.push_back({ path, status });
        return true;
    };
    Visiting visiting{ input, openDirs, note, true, {} };
    if (input.rule.dependsOn == Dependencies::None || dirIdOf(input.openDir, visiting.outputDir))
        return state;
    visitDependencies(visiting);
    // A listed directory's entries come in the order the system lists them.
    std::sort(state.begin(), state.end(), [](const DependencyState::value_type &a, const DependencyState::value_type &b) {
        return a.path < b.path;
    });
    return state;
}

std::vector<DirId> directoriesRead(const Input &input, OpenDirs &openDirs)
{
    std::vector<DirId> dirs;
    const Visit all = [](const QByteArray &, const FileStatus &) { return true; };
    Visiting visiting{ input, openDirs, all, false, {}, false, &dirs };
    visitDependencies(visiting);
    return dirs;
}

std::vector<DirId> directoriesOfOutputsRead(const Input &input, OpenDirs &openDirs)
{
    std::vector<DirId> dirs;
    const Visit all = [](const QByteArray &, const FileStatus &) { return true; };
    Visiting visiting{ input, openDirs, all, false, {}, true, &dirs, true };
    visitDependencies(visiting);
    return dirs;
}

QList<QByteArray> dependencyPaths(const Input &input, OpenDirs &openDirs)
{
    QList<QByteArray> paths;
    const Visit note = [&paths](const QByteArray &path, const FileStatus &) {
        paths << path;
        return true;
    };
    Visiting visiting{ input, openDirs, note, false, {} };
    visitDependencies(visiting);
    return paths;
}
