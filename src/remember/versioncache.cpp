#include "remember/versioncache.h"

#include "os/files.h"
#include "os/ownfile.h"
#include "os/process.h"

#include <QCryptographicHash>

#include <algorithm>

namespace {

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

// A version as a run learns it: numbers with dots between them, two at least
// (6.4.2).
bool isVersion(const QByteArray &text)
{
    int numbers = 0;
    for (const QByteArray &number : text.split('.')) {
        if (number.isEmpty() || !std::all_of(number.begin(), number.end(), isDigit))
            return false;
        ++numbers;
    }
    return numbers > 1;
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
    const QByteArray value = line.mid(41);
    return isKey(line.left(40)) && line.size() > 41 && line[40] == '\t' && (value == noVersion || isVersion(value));
}

// The entries of the cache's text, newest last; none when it is not as this
// tool writes it, so that it is replaced whole.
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

// A generator whose answer can change while its file stays the same: a
// script (it starts with #!), which may pick its Qt from a link, a file or
// the environment, or qtchooser, which picks one by its configuration. What
// it reads cannot be known, so no answer of it is kept.
bool answersByWhatItReads(const FileIdentity &identity)
{
    return identity.head.startsWith("#!") || identity.resolved.endsWith("/qtchooser");
}

} // namespace

VersionCache readVersionCache()
{
    // A cache that is not the user's own is not used at all.
    const QString dir = ownCacheDir();
    QByteArray content;
    const OsError error = dir.isEmpty() ? notOwn : readOwnFile(dir, cacheName, cacheBytes, content);
    return { !error || error == tooLarge, error ? QList<QByteArray>() : entriesIn(content) };
}

QByteArray versionCacheKey(const QByteArray &executable, const QHash<QByteArray, QByteArray> &answeredBy)
{
    FileIdentity identity;
    if (executable.isEmpty() || fileIdentity(executable, identity))
        return QByteArray();
    QByteArray identities = identity.identity;
    const auto answering = answeredBy.constFind(identity.resolved);
    if (answering != answeredBy.constEnd()) {
        // The script's own text is known (written by the step as it
        // stands, its change time tells a later write): what it answers is
        // what the program it runs answers.
        FileIdentity program;
        if (fileIdentity(*answering, program) || answersByWhatItReads(program))
            return QByteArray();
        identities += '\0' + program.identity;
    } else if (answersByWhatItReads(identity)) {
        return QByteArray();
    }
    return QCryptographicHash::hash(identities, QCryptographicHash::Sha256).toHex().left(40);
}

std::optional<QByteArray> cachedVersion(const VersionCache &cache, const QByteArray &key)
{
    for (const QByteArray &line : cache.entries) {
        if (line.startsWith(key + '\t')) {
            const QByteArray version = line.mid(key.size() + 1);
            return version == noVersion ? QByteArray() : version;
        }
    }
    return std::nullopt;
}

void cacheVersion(const VersionCache &cache, const QByteArray &key, const QByteArray &version)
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
