#pragma once

// Other programs: finding and starting a generator, asking one a question.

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
// standard output and error (up to 64 KiB) into output, and gives it nothing
// on its standard input. It runs in a process group of its own (a job on
// Windows), which is killed whole when it runs longer than timeoutMs, at
// once when the tool is interrupted, and once it has ended.
OsError askProgram(const QByteArray &program, const QList<QByteArray> &arguments, int timeoutMs, QByteArray &output,
                   ProgramEnd &end);

// What makes a file the one it is: its resolved path and, on Unix, its
// device, inode, size and times (on Windows, volume, file index, size and
// times). Another program behind the same name has another identity.
struct FileIdentity {
    QByteArray resolved; // the path, links resolved
    QByteArray identity;
    QByteArray head;     // its first bytes: "#!" starts a script
};
OsError fileIdentity(const QByteArray &path, FileIdentity &identity);

// Opens the null device onto any of the standard streams that is closed, so
// that nothing the tool opens later takes their place.
void guardStandardStreams();
