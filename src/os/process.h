#pragma once

// Other programs and the signals that end a run: finding and starting a
// generator, and ending cleanly when the user interrupts.

#include "os/error.h"

#include <QByteArray>
#include <QList>

// A program of that name in an absolute directory of PATH, or an empty array.
QByteArray findOnPath(const QByteArray &name);

struct ProgramEnd {
    bool crashed = false;
    int exitCode = 0;
};
// Starts program with arguments (argv[0] is the program's path) and waits for
// it to end. No shell; standard input, output and error are the tool's own.
// An interrupting signal that reaches the tool meanwhile is passed on to it,
// and a program that does not end within a grace period after it is killed.
// The program never outlives the tool, however the tool ends. Nothing is
// started once the tool is interrupted: that is interruptedWait.
OsError runProgram(const QByteArray &program, const QList<QByteArray> &arguments, ProgramEnd &end);

// Starts program as runProgram does, but reads what it writes on its
// standard output and error (up to 64 KiB) into output, gives it nothing on
// its standard input, and kills it when it runs longer than timeoutMs.
OsError askProgram(const QByteArray &program, const QList<QByteArray> &arguments, int timeoutMs, QByteArray &output,
                   ProgramEnd &end);

// What makes a program file the one it is: its resolved path and, on Unix,
// its device, inode, size and times (on Windows, volume, file index, size and
// times). Another program behind the same name has another identity.
OsError programIdentity(const QByteArray &program, QByteArray &identity);

// SIGINT, SIGTERM and SIGHUP no longer end the tool at once: they are noted
// (and passed on to a running generator), so that it can clean up first.
// One that was ignored when the tool started stays ignored, for the tool and
// the programs it starts.
void catchInterrupts();
// The signal that interrupted the run, or 0.
int interruption();
// Sleeps for about that long; false, at once, when the tool is or gets
// interrupted.
bool pauseUnlessInterrupted(int milliseconds);
// Ends the process as that signal would have, once everything is cleaned up.
[[noreturn]] void endByInterruption(int signal);

// Opens the null device onto any of the standard streams that is closed, so
// that nothing the tool opens later takes their place.
void guardStandardStreams();
