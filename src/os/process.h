#pragma once

// Other programs: finding and starting a generator, asking one a question.

#include "os/error.h"
#include "os/files.h"
#include "os/handle.h"

#include <QByteArray>
#include <QList>

#include <vector>

// A program of that name in an absolute directory of PATH, or an empty array.
QByteArray findOnPath(const QByteArray &name);
// The absolute directories of PATH that findOnPath looks in for name, in
// order, up to the one that holds it, with '/' between names.
QList<QByteArray> pathSearchedFor(const QByteArray &name);

struct ProgramEnd {
    bool crashed = false;
    int exitCode = 0;
};
// Asks a program a question: starts it with arguments (argv[0] is the
// program's path), no shell, gives it nothing on its standard input and
// reads what it writes on its standard output and error (up to 64 KiB) into
// output. Nothing is started once the tool is interrupted: that is
// interruptedWait. It runs in a process group of its own (a job on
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

// Whether the system starts a script by its "#!" line (Unix), so that a
// generator may be a script that starts the tool.
bool scriptsRunByTheirLine();

// The absolute path of the program running now, as the system started it.
QByteArray ownProgram();

// The tool's arguments, argv[0] first, as bytes: the system's own on Unix,
// UTF-8 on Windows, whatever the code page.
QList<QByteArray> programArguments(int argc, char **argv);

// Opens the null device onto any of the standard streams that is closed, so
// that nothing the tool opens later takes their place.
void guardStandardStreams();

// Generators started side by side: no shell; the tool goes on while each
// runs, and its standard output and error go to files of its own, for the
// tool to pass on in order. An interrupting signal that reaches the tool is
// passed on to each, and one that does not end within a grace period after
// it is killed. A program never outlives the tool, however the tool ends.
#ifdef Q_OS_WIN
using NativeProcess = void *; // a HANDLE
#else
using NativeProcess = long;   // a process id
#endif
struct ProcessTraits {
    static NativeProcess closed();
    // One never waited for is killed and waited for.
    static void close(NativeProcess &process);
};
using Process = Handle<NativeProcess, ProcessTraits>;

// A file of the tool's own, gone once closed: where a program's output waits.
OsError openScratchFile(File &file);
// Where such files are made, as a message names it: %TEMP% and the
// directory it names, on Windows.
QString scratchPlace();
// Starts program with arguments (argv[0] is the program's path), its
// standard input the tool's own, its output and error into the files (one
// that is closed: the tool's own stream).
// Nothing is started once the tool is interrupted: that is interruptedWait.
OsError startProgram(const QByteArray &program, const QList<QByteArray> &arguments, const File &output,
                     const File &error, Process &process);
// Waits until one of the programs ends: which (its index), and how; that
// one is done with. An interruption that reaches the tool meanwhile is
// passed on to every one of them, and ends the wait: interruptedWait.
OsError waitForOne(const std::vector<Process *> &programs, size_t &ended, ProgramEnd &end);
// Waits until every one of them has ended, passing on an interruption to
// them, and killing those that have not ended a grace period after the tool
// was interrupted; ends says how each ended.
void waitForAll(const std::vector<Process *> &programs, std::vector<ProgramEnd> &ends);
// How many programs the tool may run at once: the processors it may use
// (its affinity, and its share of the processors its control group has).
int processorsUsable();
