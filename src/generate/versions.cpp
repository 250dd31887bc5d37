#include "generate/versions.h"

#include "os/interrupt.h"
#include "os/ownfile.h"
#include "os/process.h"

#include <QCryptographicHash>

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

// How long a generator may take to tell its version before it is killed:
// the real tools answer in milliseconds; one that hangs costs one run this
// long, and is remembered.
constexpr int answerTimeoutMs = 3000;
// Entries the cache keeps: one for each generator seen lately.
constexpr int cacheEntries = 64;
// The cache's most: its entries at their longest, and no more.
constexpr qint64 cacheBytes = cacheEntries * 128;
const char cacheName[] = "generator-versions";
// What the cache says of a generator that gave no version (it hung, crashed,
// said none, or said too much): it is asked again only once it is another
// program.
const QByteArray noVersion = "-";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The version number starting at text[at]: digits, then at least one dot
// and digits; empty when there is none.
QByteArray versionAt(const QByteArray &text, int at)
{
    int end = at;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    int dots = 0;
    while (end + 1 < text.size() && text[end] == '.' && isDigit(text[end + 1])) {
        ++dots;
        for (++end; end < text.size() && isDigit(text[end]);)
            ++end;
    }
    return dots > 0 ? text.mid(at, end - at) : QByteArray();
}

bool isKey(const QByteArray &key)
{
    return key.size() == 40 && std::all_of(key.begin(), key.end(), [](char c) {
               return isDigit(c) || (c >= 'a' && c <= 'f');
           });
}

// One line as this tool writes it: "key<TAB>version", or the key and "-".
bool isEntry(const QByteArray &line)
{
    const QByteArray key = line.left(40);
    const QByteArray value = line.mid(41);
    return isKey(key) && line.size() > 41 && line[40] == '\t'
        && (value == noVersion || (isDigit(value[0]) && versionAt(value, 0) == value));
}

// The entries of the cache's text, newest last; none when it is not as this
// tool writes it (a line of anything else, or more entries than it keeps),
// so that it is replaced whole.
QList<QByteArray> entriesIn(const QByteArray &content)
{
    QList<QByteArray> entries;
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        if (!isEntry(line) || entries.size() == cacheEntries)
            return {};
        entries << line;
    }
    return entries;
}

// The cache as this run finds it.
struct Cache {
    bool usable = false;          // the user's own, or not there yet
    QList<QByteArray> entries;    // newest last
};

// A cache that is not the user's own is not used at all.
Cache readCache()
{
    const QString dir = ownCacheDir();
    QByteArray content;
    const OsError error = dir.isEmpty() ? notOwn : readOwnFile(dir, cacheName, cacheBytes, content);
    return { !error || error == tooLarge, error ? QList<QByteArray>() : entriesIn(content) };
}

// What the cache says of the generator that key names, or nothing.
std::optional<QByteArray> cachedVersion(const Cache &cache, const QByteArray &key)
{
    for (const QByteArray &line : cache.entries) {
        if (line.startsWith(key + '\t'))
            return line.mid(key.size() + 1);
    }
    return std::nullopt;
}

// Puts the entry into the cache in place of any other for the key, dropping
// the oldest beyond the cache's size: merged with the cache as it is now,
// under its lock, so that runs writing at once lose nothing. A cache that
// cannot be used or written is no error.
void cacheVersion(const Cache &cache, const QByteArray &key, const QByteArray &version)
{
    if (!cache.usable)
        return;
    changeOwnFile(ownCacheDir(), cacheName, cacheBytes, [&](const QByteArray &content) {
        QList<QByteArray> lines;
        for (const QByteArray &line : entriesIn(content)) {
            if (!line.startsWith(key + '\t'))
                lines << line;
        }
        lines << key + '\t' + (version.isEmpty() ? noVersion : version);
        while (lines.size() > cacheEntries)
            lines.removeFirst();
        return lines.join('\n') + '\n';
    });
}

// A generator whose answer can change while its file stays the same: a
// script (it starts with #!), which may pick its Qt from a link, a file or
// the environment, or qtchooser, which picks one by its configuration. What
// it reads cannot be known, so no answer of it is kept.
bool answersByWhatItReads(const FileIdentity &identity)
{
    return identity.head.startsWith("#!") || identity.resolved.endsWith("/qtchooser");
}

// The generator's identity on PATH, hashed; empty when it has none that
// stands for its answer.
QByteArray identityKey(const QByteArray &executable)
{
    FileIdentity identity;
    if (executable.isEmpty() || fileIdentity(executable, identity) || answersByWhatItReads(identity))
        return QByteArray();
    return QCryptographicHash::hash(identity.identity, QCryptographicHash::Sha256).toHex().left(40);
}

// What the generator answers to -v: its version, empty when it gave none;
// nothing when the question could not be asked (no pipe, no process) or was
// cut short by an interruption, which says nothing of the generator.
std::optional<QByteArray> askVersion(const QByteArray &executable)
{
    QByteArray answer;
    ProgramEnd end;
    const OsError error = askProgram(executable, { executable, "-v" }, answerTimeoutMs, answer, end);
    if (error || interruption())
        return std::nullopt;
    return end.crashed ? QByteArray() : versionIn(answer);
}

} // namespace

QByteArray stampedVersion(const GeneratorRule &rule, const char *head, qint64 size)
{
    // Read for every output of a no-op run: searched in place.
    const std::string_view text(head, size_t(size));
    const std::string_view name = rule.stampName;
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        if (at < 4 || text.substr(at - 4, 4) != "by: ")
            continue;
        std::string_view rest = text.substr(at + name.size());
        rest = rest.substr(0, rest.find('\n'));
        // moc names its output revision first: "version 68 (Qt 6.4.2)".
        const size_t qt = rest.find("(Qt ");
        if (qt != std::string_view::npos)
            rest = rest.substr(qt + 4);
        return versionIn(QByteArray(rest.data(), int(rest.size())));
    }
    return QByteArray();
}

QByteArray stampIn(const GeneratorRule &rule, const File &file)
{
    char head[stampReach];
    qint64 got = 0;
    // Read from where a file just opened stands: its start.
    if (!file.isOpen() || readFile(file, head, sizeof head, got))
        return QByteArray();
    return stampedVersion(rule, head, got);
}

QByteArray stampOfFile(const GeneratorRule &rule, const Dir &dir, const char *name)
{
    File file;
    FileStatus status;
    if (openItselfAt(dir, name, file, status))
        return QByteArray();
    return stampIn(rule, file);
}

QByteArray versionIn(const QByteArray &text)
{
    for (int at = 0; at < text.size(); ++at) {
        if (isDigit(text[at]) && (at == 0 || (!isDigit(text[at - 1]) && text[at - 1] != '.'))) {
            const QByteArray version = versionAt(text, at);
            if (!version.isEmpty())
                return version;
        }
    }
    return QByteArray();
}

QByteArray generatorVersion(Generators &generators, const GeneratorRule &rule)
{
    GeneratorRecord &record = generators[rule];
    if (record.versionKnown)
        return record.version;
    record.versionKnown = true;
    const QByteArray &executable = generators.path(rule);
    if (executable.isEmpty())
        return record.version;
    const QByteArray key = identityKey(executable);
    const Cache cache = key.isEmpty() ? Cache() : readCache();
    if (const std::optional<QByteArray> cached = cachedVersion(cache, key)) {
        record.version = *cached == noVersion ? QByteArray() : *cached;
        return record.version;
    }
    const std::optional<QByteArray> answer = askVersion(executable);
    record.version = answer.value_or(QByteArray());
    if (answer && !key.isEmpty())
        cacheVersion(cache, key, *answer);
    return record.version;
}

void noteMadeBy(Generators &generators, const GeneratorRule &rule, const QByteArray &version)
{
    GeneratorRecord &record = generators[rule];
    if (version.isEmpty() || (record.versionKnown && record.version == version))
        return;
    record.versionKnown = true;
    record.version = version;
    const QByteArray key = identityKey(generators.path(rule));
    if (key.isEmpty())
        return;
    const Cache cache = readCache();
    if (cachedVersion(cache, key) != version)
        cacheVersion(cache, key, version);
}
