#include "judge/versions.h"

#include "os/interrupt.h"
#include "os/process.h"
#include "remember/versioncache.h"

#include <optional>
#include <string_view>

namespace {

// How long a generator may take to tell its version before it is killed:
// the real tools answer in milliseconds; one that hangs costs one run this
// long, and is remembered.
constexpr int answerTimeoutMs = 3000;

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
    const QByteArray key = versionCacheKey(executable, generators.versionsAnsweredBy());
    const VersionCache cache = key.isEmpty() ? VersionCache() : readVersionCache();
    if (const std::optional<QByteArray> cached = cachedVersion(cache, key)) {
        record.version = *cached;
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
    const QByteArray key = versionCacheKey(generators.path(rule), generators.versionsAnsweredBy());
    if (key.isEmpty())
        return;
    const VersionCache cache = readVersionCache();
    if (cachedVersion(cache, key) != version)
        cacheVersion(cache, key, version);
}
