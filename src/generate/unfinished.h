#pragma once

#include "os/files.h"

#include <QByteArray>

// An output that a run left half made: it was killed, or lost its power,
// while the output's generator ran. The command log names it (see
// report/commandlog.h); it is never taken as fresh.

// The output that command, an unfinished line of the log, was making:
// absolute, in native form. Empty when the line is not a command as this
// tool writes it, for an output named as its rule names it below the root.
QByteArray unfinishedOutput(const QByteArray &root, const QByteArray &command);

// Removes that output when it is a regular file below the root that the
// generator has touched since the line was written, at loggedAt, so that a
// run that ends before it gets there does not leave it either.
void removeUnfinishedOutput(const QByteArray &root, const Dir &rootDir, const QByteArray &output,
                            const FileTime &loggedAt);
