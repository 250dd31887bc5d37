// The out-of-date rule, case by case: what is known of an output, and
// whether it is made again and why. No file is read and no program asked.
#include "judge/outofdate.h"

#include <QtTest>

Q_DECLARE_METATYPE(RemakeReason)
Q_DECLARE_METATYPE(OutputFacts)

class OutOfDate : public QObject
{
    Q_OBJECT

private slots:
    void remakeReason_data();
    void remakeReason();
};

namespace {

const FileTime inputTime{ 1700000000, 500 };

// A regular output with that time and size.
FileStatus output(FileTime time, qint64 size = 100)
{
    return { FileType::Regular, time, size, time };
}

// An output that nothing makes out of date: newer than its input, not
// empty, its stamp the generator's own.
OutputFacts fresh()
{
    OutputFacts facts;
    facts.output = output({ inputTime.seconds + 10, 0 });
    facts.inputModified = inputTime;
    facts.stamp = "6.4.2";
    facts.generatorVersion = "6.4.2";
    return facts;
}

template <typename Change>
OutputFacts freshBut(Change change)
{
    OutputFacts facts = fresh();
    change(facts);
    return facts;
}

} // namespace

void OutOfDate::remakeReason_data()
{
    QTest::addColumn<OutputFacts>("facts");
    QTest::addColumn<RemakeReason>("reason");

    // Reasons to keep.
    QTest::newRow("newer, stamped by the same Qt") << fresh() << RemakeReason::None;
    QTest::newRow("the same time as its input") << freshBut([](OutputFacts &f) { f.output.modified = inputTime; })
                                                << RemakeReason::None;
    QTest::newRow("a nanosecond newer") << freshBut([](OutputFacts &f) {
        f.output.modified = { inputTime.seconds, inputTime.nanoseconds + 1 };
    }) << RemakeReason::None;
    QTest::newRow("an empty output its generator can make (moc)") << freshBut([](OutputFacts &f) {
        f.output.size = 0;
        f.emptyCanBeMade = true;
    }) << RemakeReason::None;
    QTest::newRow("no stamp, as by hand") << freshBut([](OutputFacts &f) { f.stamp.clear(); }) << RemakeReason::None;
    QTest::newRow("another Qt's stamp, the generator's version unknown")
        << freshBut([](OutputFacts &f) {
               f.stamp = "5.15.8";
               f.generatorVersion.clear();
           })
        << RemakeReason::None;

    // Reasons to remake, each alone.
    QTest::newRow("missing") << freshBut([](OutputFacts &f) { f.output = FileStatus(); }) << RemakeReason::Missing;
    QTest::newRow("a nanosecond older") << freshBut([](OutputFacts &f) {
        f.output.modified = { inputTime.seconds, inputTime.nanoseconds - 1 };
    }) << RemakeReason::OlderThanInput;
    QTest::newRow("left unfinished by a killed run") << freshBut([](OutputFacts &f) { f.leftUnfinished = true; })
                                                      << RemakeReason::LeftUnfinished;
    QTest::newRow("empty, where its generator never writes one")
        << freshBut([](OutputFacts &f) { f.output.size = 0; }) << RemakeReason::EmptyOutput;
    QTest::newRow("something else it is made from changed")
        << freshBut([](OutputFacts &f) { f.dependencyChanged = true; }) << RemakeReason::DependencyChanged;
    QTest::newRow("made by another Qt") << freshBut([](OutputFacts &f) { f.stamp = "5.15.8"; })
                                        << RemakeReason::MadeByAnotherQt;

    // The first reason is the one given.
    QTest::newRow("missing and unfinished") << freshBut([](OutputFacts &f) {
        f.output = FileStatus();
        f.leftUnfinished = true;
    }) << RemakeReason::Missing;
    QTest::newRow("older and made by another Qt") << freshBut([](OutputFacts &f) {
        f.output.modified = { 0, 0 };
        f.stamp = "5.15.8";
    }) << RemakeReason::OlderThanInput;
}

void OutOfDate::remakeReason()
{
    QFETCH(OutputFacts, facts);
    QFETCH(RemakeReason, reason);
    QCOMPARE(::remakeReason(facts), reason);
}

QTEST_GUILESS_MAIN(OutOfDate)
#include "tst_outofdate.moc"
