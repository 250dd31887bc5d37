#include "judge/orphans.h"

#include "judge/versions.h"
#include "paths/paths.h"

namespace {

// The output's directory by its identity, and its name: the same file met
// through another path (a directory link) is the same orphan.
QByteArray orphanKey(const Dir &dir, const char *name)
{
    DirId id;
    if (dirIdOf(dir, id))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(&id), int(sizeof id)) + name;
}

} // namespace

void warnOfOrphans(Console &console, QSet<QByteArray> &named, const Dir &dir, const QByteArray &path,
                   const std::vector<WalkedFile> &files, const OutputClaims &claims)
{
    for (const WalkedFile &file : files) {
        const GeneratorRule *rule = outputRuleOf(file);
        if (!rule)
            continue;
        // Looked up in place: nearly every output is claimed.
        const QByteArray name = QByteArray::fromRawData(file.name, file.nameLength);
        if (claims.find(name) || stampOfFile(*rule, dir, file.name).isEmpty())
            continue;
        const QByteArray key = orphanKey(dir, file.name);
        if (!key.isEmpty() && named.contains(key))
            continue;
        named.insert(key);
        console.printWarning(displayText(joinPath(path, QByteArray(file.name, file.nameLength)))
                             + QLatin1String(" no longer has an input; remove it from your project"));
    }
}
