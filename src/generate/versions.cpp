#include "generate/versions.h"

#include "os/process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <string_view>

namespace {

// How long a generator may take to tell its version before it is killed.
constexpr int answerTimeoutMs = 10000;
// Entries the cache keeps: one for each generator binary seen lately.
constexpr int cacheEntries = 64;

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

// The cache file, outside every project: the user's cache directory.
QString cachePath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/kelvor/generator-versions");
}

QByteArray keyOf(const QByteArray &identity)
{
    return QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(40);
}

// The cache's lines, "key<TAB>version", newest last.
QList<QByteArray> cacheLines()
{
    const QString path = cachePath();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.read(cacheEntries * 128).split('\n');
}

QByteArray cachedVersion(const QByteArray &key)
{
    for (const QByteArray &line : cacheLines()) {
        if (line.startsWith(key + '\t'))
            return line.mid(key.size() + 1);
    }
    return QByteArray();
}

// Writes the entry in place of any other for the key, dropping the oldest
// beyond the cache's size; a cache that cannot be written is no error.
void cacheVersion(const QByteArray &key, const QByteArray &version)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : cacheLines()) {
        if (!line.isEmpty() && !line.startsWith(key + '\t'))
            lines << line;
    }
    lines << key + '\t' + version;
    while (lines.size() > cacheEntries)
        lines.removeFirst();
    const QString path = cachePath();
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(lines.join('\n') + '\n');
        file.commit();
    }
}

// The generator's identity on PATH, hashed, or empty.
QByteArray identityKey(const QByteArray &executable)
{
    QByteArray identity;
    if (executable.isEmpty() || programIdentity(executable, identity))
        return QByteArray();
    return keyOf(identity);
}

QByteArray askVersion(const QByteArray &executable)
{
    QByteArray answer;
    ProgramEnd end;
    if (askProgram(executable, { executable, "-v" }, answerTimeoutMs, answer, end) || end.crashed)
        return QByteArray();
    return versionIn(answer);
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
    if (!key.isEmpty())
        record.version = cachedVersion(key);
    if (record.version.isEmpty()) {
        record.version = askVersion(executable);
        if (!key.isEmpty() && !record.version.isEmpty())
            cacheVersion(key, record.version);
    }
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
    if (!key.isEmpty() && cachedVersion(key) != version)
        cacheVersion(key, version);
}
