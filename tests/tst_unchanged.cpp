// Whether the facts a run noted of a file still stand for it: the rule by
// which a later run reads a header, or an output's stamp, again, or takes
// what the record says.
#include "remember/headerrecord.h"

#include <QtTest>

#include <functional>

class Unchanged : public QObject
{
    Q_OBJECT

private slots:
    void stillHolds_data();
    void stillHolds();
    void settled_data();
    void settled();
};

namespace {

// This is when the listing started, the reference time every settled row counts back from.
const FileTime listed{ 1700000000, 500000000 };

// Every field has its own non-zero value, so each row's change to a single field is enough to set
// the two statuses apart.
FileStatus facts()
{
    return { FileType::Regular, { 1690000000, 123456789 }, 4096, { 1690000001, 987654321 }, 1234567, 2049 };
}

using Change = std::function<void(FileStatus &)>;

} // namespace

// Declaring the std::function as a metatype lets it be a column, so each row carries its own edit
// to the status.
Q_DECLARE_METATYPE(Change)

void Unchanged::stillHolds_data()
{
    QTest::addColumn<bool>("settled");
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("holds");

    const Change none = [](FileStatus &) {};
    QTest::newRow("the same, settled") << true << none << true;
    // Even an identical status fails when it was noted unsettled, since a second write within the
    // same clock tick could leave every compared field as it was.
    QTest::newRow("the same, but noted within a clock tick of an edit") << false << none << false;
    QTest::newRow("one byte longer") << true << Change([](FileStatus &f) { ++f.size; }) << false;
    QTest::newRow("written a nanosecond later") << true << Change([](FileStatus &f) { ++f.modified.nanoseconds; })
                                                << false;
    QTest::newRow("written a second earlier") << true << Change([](FileStatus &f) { --f.modified.seconds; }) << false;
    // The change time is compared as well as the modification time, so a time set back by hand is
    // still caught.
    QTest::newRow("its time put back by hand: its change time moved")
        << true << Change([](FileStatus &f) { ++f.changed.seconds; }) << false;
    QTest::newRow("another file in its place (a rename, a checkout)")
        << true << Change([](FileStatus &f) { ++f.inode; }) << false;
    QTest::newRow("on another file system") << true << Change([](FileStatus &f) { ++f.device; }) << false;
    QTest::newRow("no longer a regular file") << true << Change([](FileStatus &f) { f.type = FileType::Other; })
                                              << false;
    QTest::newRow("gone") << true << Change([](FileStatus &f) { f.type = FileType::Missing; }) << false;
}

void Unchanged::stillHolds()
{
    QFETCH(bool, settled);
    QFETCH(Change, change);
    QFETCH(bool, holds);
    FileStatus now = facts();
    change(now);
    // Each row's change moves one field by a single unit, or changes only the type, so each field
    // is checked alone against the noted facts.
    QCOMPARE(::stillHolds(facts(), settled, now), holds);
}

void Unchanged::settled_data()
{
    // Both times must be more than three seconds before the listing. 3001 ms settles and exactly
    // 3000 ms does not. A negative offset places the time after the listing started.
    QTest::addColumn<qint64>("modifiedBefore"); // milliseconds before the listing started
    QTest::addColumn<qint64>("changedBefore");
    // A window adds to that margin: with 35 s, a time must be more than 38 s back, so 38.5 s
    // settles and 37 s does not. A window of -1 never settles.
    QTest::addColumn<qint64>("window"); // seconds a write through a mapping may leave the times
    QTest::addColumn<bool>("settled");
    QTest::newRow("both long before") << qint64(100000) << qint64(100000) << qint64(0) << true;
    QTest::newRow("both just over three seconds before") << qint64(3001) << qint64(3001) << qint64(0) << true;
    QTest::newRow("written exactly three seconds before") << qint64(3000) << qint64(100000) << qint64(0) << false;
    QTest::newRow("written in the same second") << qint64(300) << qint64(100000) << qint64(0) << false;
    QTest::newRow("changed in the same second (touch -r)") << qint64(100000) << qint64(300) << qint64(0) << false;
    QTest::newRow("written after the listing started") << qint64(-50) << qint64(-50) << qint64(0) << false;
    // Linux: a page written through a mapping stays dirty, its file's times
    // unmoved by later writes to it, until it is written back.
    QTest::newRow("written 10 s before, pages written back within 35 s")
        << qint64(10000) << qint64(10000) << qint64(35) << false;
    QTest::newRow("written 38.5 s before, within 35 s and three more")
        << qint64(38500) << qint64(38500) << qint64(35) << true;
    QTest::newRow("written 37 s before, within 35 s and three more")
        << qint64(37000) << qint64(37000) << qint64(35) << false;
    QTest::newRow("no page is ever written back") << qint64(100000000) << qint64(100000000) << qint64(-1) << false;
}

void Unchanged::settled()
{
    QFETCH(qint64, modifiedBefore);
    QFETCH(qint64, changedBefore);
    QFETCH(qint64, window);
    QFETCH(bool, settled);
    const auto before = [](qint64 milliseconds) {
        // The offset is taken off in nanoseconds and then split again. 3001 ms before {1700000000,
        // 500000000} gives {1699999997, 499000000}, and -50 ms gives {1700000000, 550000000}.
        const qint64 nanoseconds = (listed.seconds * 1000000000 + listed.nanoseconds) - milliseconds * 1000000;
        return FileTime{ nanoseconds / 1000000000, nanoseconds % 1000000000 };
    };
    FileStatus noted = facts();
    noted.modified = before(modifiedBefore);
    noted.changed = before(changedBefore);
    QCOMPARE(settledAt(noted, listed, window), settled);
}

QTEST_GUILESS_MAIN(Unchanged)
#include "tst_unchanged.moc"
