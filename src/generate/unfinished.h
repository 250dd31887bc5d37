#pragma once

#include "generate/input.h"
#include "os/files.h"

#include <QByteArray>

// An output that a run left half made: it was killed, or lost its power,
// while the output's generator ran. The command log names it (see
// report/commandlog.h); it is never taken as fresh.

// Remembers the output that command, an unfinished line of the log written
// at loggedAt, was making, as out of date for this run; and removes it when
// it is a regular file below the root that the generator has touched since,
// so that a run that ends before it gets there does not leave it either.
// Only a command as this tool writes it counts, for an output named as its
// rule names it.
void removeUnfinishedOutput(const QByteArray &root, const Dir &rootDir, const QByteArray &command,
                            const FileTime &loggedAt);

// Whether the input's output was left unfinished by the run before.
bool wasUnfinished(const Input &input);
