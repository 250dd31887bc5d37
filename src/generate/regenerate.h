#pragma once

#include "generate/input.h"

// Runs the generator of the input's rule when its generated file is missing
// or older than what it is made from; tells the user and logs the command.
void regenerate(const Input &input);
