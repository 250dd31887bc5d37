#pragma once

#include <QByteArray>
#include <QByteArrayList>

// What a sentinel is called: the empty file that lies beside an output while
// its generator makes it, left behind by a run cut short. A listing knows
// one by its name alone, so the name is decided where inputs are found.

// The names a sentinel of the output may have: ".kelvor-" + the output's name,
// then ".kelvor-" + a hash of it, which stands in where a directory has taken
// the first, or the whole would be too long for a name (then it is the only
// one).
QByteArrayList sentinelNames(const QByteArray &outputName);
// Whether a file of that name is a sentinel: kelvor's own, never a resource.
bool isSentinelName(const char *name, int length);
