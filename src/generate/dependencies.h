#pragma once

#include "generate/regenerate.h"

// Whether something the output is made from besides its input, as the rule
// names it, is missing or newer than the output. Costs one read of a
// resource collection and one stat for each file or directory it lists, or
// one stat of a plugin's metadata.
bool dependencyChanged(Dependencies dependencies, const Input &input, const FileTime &outputTime);
