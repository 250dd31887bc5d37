#pragma once

#include "generate/input.h"
#include "generate/marker.h"
#include "scan/walk.h"

// What a generated file is made from besides its input, as its rule names it.

// The files that the text of an input names for its output; text is what
// the search for its marker read.
QList<QByteArray> filesNamedInText(Dependencies dependencies, const File &input, const TextRead &text);

// Whether something the output is made from besides its input is missing or
// newer than the output. Costs one read of a resource collection and one
// stat for each file or directory it lists, or one stat of a plugin's
// metadata. A listed directory is walked within the run's budget of open
// directories.
bool dependencyChanged(const Input &input, const FileTime &outputTime, OpenDirs &openDirs);
