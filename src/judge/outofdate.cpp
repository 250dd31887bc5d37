#include "judge/outofdate.h"

RemakeReason remakeReason(const OutputFacts &facts)
{
    if (facts.output.type == FileType::Missing)
        return RemakeReason::Missing;
    // The same time counts as up to date.
    if (facts.output.modified < facts.inputModified)
        return RemakeReason::OlderThanInput;
    if (facts.leftUnfinished)
        return RemakeReason::LeftUnfinished;
    if (facts.output.size == 0 && !facts.emptyCanBeMade)
        return RemakeReason::EmptyOutput;
    if (facts.dependencyChanged)
        return RemakeReason::DependencyChanged;
    // An output without a stamp (one written by hand), or a generator whose
    // version cannot be learned, leaves the times to judge.
    if (!facts.stamp.isEmpty() && !facts.generatorVersion.isEmpty() && facts.stamp != facts.generatorVersion)
        return RemakeReason::MadeByAnotherQt;
    return RemakeReason::None;
}
