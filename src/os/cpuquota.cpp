#include "os/cpuquota.h"

#include <QList>

#include <algorithm>

namespace {

// A mount table's path, its spaces and the like written as octal escapes.
QByteArray unescaped(const QByteArray &field)
{
    QByteArray path;
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                path += char(code);
                i += 3;
                continue;
            }
        }
        path += field[i];
    }
    return path;
}

// Where a hierarchy is mounted, and which of its groups is the mount's
// root: a v2 one (cgroup2), or the v1 one that holds the cpu controller.
struct Hierarchy {
    QByteArray root;       // the group the mount shows at its mount point
    QByteArray mountPoint;
};

bool findHierarchy(const QByteArray &mounts, bool version2, Hierarchy &found)
{
    for (const QByteArray &line : mounts.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const int dash = int(fields.indexOf("-"));
        if (dash < 5 || dash + 3 > fields.size())
            continue;
        const QByteArray &type = fields[dash + 1];
        const bool matches = version2 ? type == "cgroup2"
                                      : type == "cgroup" && fields[dash + 3].trimmed().split(',').contains("cpu");
        if (matches) {
            found = { unescaped(fields[3]), unescaped(fields[4]) };
            return true;
        }
    }
    return false;
}

// The directory of a group, and of every one above it up to the mount's
// root, in the mounted hierarchy.
QList<QByteArray> groupDirectories(const Hierarchy &hierarchy, const QByteArray &group)
{
    QByteArray below = group;
    if (hierarchy.root != "/" && (group == hierarchy.root || group.startsWith(hierarchy.root + '/')))
        below = group.mid(hierarchy.root.size());
    QList<QByteArray> dirs;
    for (QByteArray at = below; ; at = at.left(at.lastIndexOf('/'))) {
        dirs << hierarchy.mountPoint + (at == "/" ? QByteArray() : at);
        if (at.isEmpty() || at == "/" || !at.contains('/'))
            break;
    }
    return dirs;
}

// The processors a quota and its period allow, rounded up; 0: none.
int allowed(long long quota, long long period)
{
    return quota > 0 && period > 0 ? int(std::max<long long>(1, (quota + period - 1) / period)) : 0;
}

int least(int a, int b)
{
    return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

} // namespace

int cpuQuotaProcessors(const QByteArray &cgroups, const QByteArray &mounts,
                       const std::function<QByteArray(const QByteArray &path)> &read)
{
    int processors = 0;
    for (const QByteArray &line : cgroups.split('\n')) {
        // hierarchy-ID:controllers:group
        const int first = int(line.indexOf(':'));
        const int second = int(line.indexOf(':', first + 1));
        if (first < 0 || second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QByteArray group = line.mid(second + 1).trimmed();
        const bool version2 = line.left(first) == "0" && controllers.isEmpty();
        if (!version2 && !controllers.split(',').contains("cpu"))
            continue;
        Hierarchy hierarchy;
        if (!findHierarchy(mounts, version2, hierarchy))
            continue;
        for (const QByteArray &dir : groupDirectories(hierarchy, group)) {
            if (version2) {
                const QList<QByteArray> max = read(dir + "/cpu.max").simplified().split(' ');
                if (max.size() == 2 && max[0] != "max")
                    processors = least(processors, allowed(max[0].toLongLong(), max[1].toLongLong()));
            } else {
                const QByteArray quota = read(dir + "/cpu.cfs_quota_us").trimmed();
                const QByteArray period = read(dir + "/cpu.cfs_period_us").trimmed();
                processors = least(processors, allowed(quota.toLongLong(), period.toLongLong()));
            }
        }
    }
    return processors;
}
