#pragma once

#include <QByteArray>

// The command log, "kelvor-log.txt" in the working directory: every generator
// command line run, one a line, as the bytes it was run with. Owned here from
// open to close; its lock keeps two runs in one directory apart.

// Opens and locks the log, waiting for another run that holds it, and
// empties it; warns and goes on without a log when it cannot.
void openCommandLog();
// Written straight to the file as soon as the command has ended, so a run
// that is killed keeps what it ran.
void recordCommand(const QByteArray &commandLine);
void closeCommandLog();
