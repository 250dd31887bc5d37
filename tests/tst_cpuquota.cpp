// How many processors a control group's CPU quota allows, cgroup v1 and v2,
// from the files the kernel shows (/proc/self/cgroup, /proc/self/mountinfo,
// and the groups' own), at the group and every group above it.
#include "os/cpuquota.h"

#include <QtTest>

#include <QHash>

using FileTexts = QHash<QByteArray, QByteArray>;
// Lets QTest data columns hold the path-to-text table that stands in for the files each row reads.
Q_DECLARE_METATYPE(FileTexts)

class CpuQuota : public QObject
{
    Q_OBJECT

private slots:
    void processors_data();
    void processors();
};

namespace {

// The cpu,cpuacct hierarchy mounts its root "/", so a group's files sit at the mount point plus
// the group's path; the memory line is another controller that the lookup has to pass over.
const QByteArray v1Mounts = "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                            "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
                            "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
const QByteArray v2Mounts = "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime - cgroup2 cgroup2 rw\n";
// Lines are "hierarchy:controllers:path", so the cpu group here is /job/step, beside a memory
// group and a v2 "0::/" line.
const QByteArray v1Groups = "4:memory:/job\n2:cpu,cpuacct:/job/step\n0::/\n";
const QByteArray v2Groups = "0::/job/step\n";

} // namespace

// Expected 0 means no limit; otherwise the quota divided by the period, rounded up, taking the
// least over the group and the groups above it.
void CpuQuota::processors_data()
{
    QTest::addColumn<QByteArray>("cgroups");
    QTest::addColumn<QByteArray>("mounts");
    QTest::addColumn<FileTexts>("files");
    QTest::addColumn<int>("processors");

    const QByteArray v1 = "/sys/fs/cgroup/cpu,cpuacct";
    QTest::newRow("v1, no quota") << v1Groups << v1Mounts
                                  << FileTexts{ { v1 + "/job/step/cpu.cfs_quota_us", "-1\n" },
                                                { v1 + "/job/step/cpu.cfs_period_us", "100000\n" } }
                                  << 0;
    // 150000 / 100000 = 1.5, rounded up to 2.
    QTest::newRow("v1, one and a half processors: two") << v1Groups << v1Mounts
        << FileTexts{ { v1 + "/job/step/cpu.cfs_quota_us", "150000\n" },
                      { v1 + "/job/step/cpu.cfs_period_us", "100000\n" } }
        << 2;
    // The step sets no quota (-1), and the job above it allows 50000 / 100000 = 0.5, so the answer
    // is 1.
    QTest::newRow("v1, the quota a group above sets")
        << v1Groups << v1Mounts
        << FileTexts{ { v1 + "/job/step/cpu.cfs_quota_us", "-1\n" }, { v1 + "/job/step/cpu.cfs_period_us", "100000\n" },
                      { v1 + "/job/cpu.cfs_quota_us", "50000\n" }, { v1 + "/job/cpu.cfs_period_us", "100000\n" } }
        << 1;
    // The mount's root is the group itself, so its files are read at the mount point itself, not
    // under /docker/abc again.
    QTest::newRow("v1, a container's mount of its own group")
        << QByteArray("2:cpu,cpuacct:/docker/abc\n")
        << QByteArray("33 32 0:30 /docker/abc /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpuacct,cpu\n")
        << FileTexts{ { "/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "300000\n" },
                      { "/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n" } }
        << 3;
    // mountinfo writes a space in a path as \040, which must be unescaped to find "/cg cpu".
    QTest::newRow("v1, a mount point with a space") << QByteArray("2:cpu:/g\n")
        << QByteArray("33 32 0:30 / /cg\\040cpu rw - cgroup cgroup rw,cpu\n")
        << FileTexts{ { "/cg cpu/g/cpu.cfs_quota_us", "100000\n" }, { "/cg cpu/g/cpu.cfs_period_us", "100000\n" } }
        << 1;
    QTest::newRow("v2, a quota") << v2Groups << v2Mounts
                                 << FileTexts{ { "/sys/fs/cgroup/job/step/cpu.max", "200000 100000\n" } } << 2;
    // "max" means no limit at the step, so the job's 100000 / 100000 gives 1.
    QTest::newRow("v2, max below, a quota above")
        << v2Groups << v2Mounts
        << FileTexts{ { "/sys/fs/cgroup/job/step/cpu.max", "max 100000\n" }, { "/sys/fs/cgroup/job/cpu.max", "100000 100000\n" } }
        << 1;
    QTest::newRow("v2, none") << v2Groups << v2Mounts << FileTexts{} << 0;
    // The replace names both the controller and the mount point "cpu"; v1 allows 4 and v2 allows
    // 3, so the answer is 3.
    QTest::newRow("both: the least") << QByteArray("2:cpu:/a\n0::/b\n") << QByteArray(v1Mounts + v2Mounts).replace("cpu,cpuacct", "cpu")
        << FileTexts{ { "/sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "400000\n" }, { "/sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000\n" },
                      { "/sys/fs/cgroup/b/cpu.max", "300000 100000\n" } }
        << 3;
}

void CpuQuota::processors()
{
    QFETCH(QByteArray, cgroups);
    QFETCH(QByteArray, mounts);
    // The reader gives an empty text for any path not in the table, as with a file that is
    // missing.
    QFETCH(FileTexts, files);
    QFETCH(int, processors);
    QCOMPARE(cpuQuotaProcessors(cgroups, mounts, [&files](const QByteArray &path) { return files.value(path); }),
             processors);
}

QTEST_GUILESS_MAIN(CpuQuota)
#include "tst_cpuquota.moc"
