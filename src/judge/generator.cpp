/*
 * Finds each kind's generator on PATH at most once a run, keeping the answer in its record.
 */
#include "judge/generator.h"

#include "os/process.h"

const QByteArray &Generators::path(const GeneratorRule &rule)
{
    GeneratorRecord &record = (*this)[rule];
    if (!record.lookedUp) {
        record.path = findOnPath(bytes(rule.program));
        // Set even when nothing was found, so an absent generator is not searched for again.
        record.lookedUp = true;
    }
    return record.path;
}
