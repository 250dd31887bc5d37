#pragma once

// The files kelvor-depfile reads and writes for a build, by their paths:
// the stamp and the depfile, the CMake package's manifest and what the step
// writes for it. Each is read only where it is a regular file, and written
// by replacing it whole, never through a link.

#include "os/files.h"
#include "report/console.h"

#include <QByteArray>
#include <QString>

// A file the step writes, the stamp or the depfile: its absolute path, and
// its directory, held open.
struct StepFile {
    QByteArray path; // '/' between names
    QByteArray name;
    Dir dir;
    OsError error; // why its directory could not be opened
};

// The path given, absolute: relative ones from workingPath.
QByteArray absoluteFrom(const QByteArray &given, const QByteArray &workingPath);
// The file at the path given, its directory made where it is missing (one
// level, never through a link).
StepFile stepFile(const QByteArray &given, const QByteArray &workingPath, const Dir &workingDir);
// The directory a path lies in.
QByteArray directoryOf(const QByteArray &path);
// A file's whole content, read through its path; false where it cannot be.
bool readWhole(const Dir &workingDir, const QByteArray &path, QByteArray &content, OsError &error);
// The same, with what the system says of the file read: its facts, taken
// before it was read, and whether a write through a shared mapping moves
// its times where it lies.
bool readWholeNoting(const Dir &workingDir, const QByteArray &path, QByteArray &content, FileStatus &status,
                     bool &mappedWritesMove, OsError &error);
// Puts content in the file's place where it differs from what the file
// holds: a source written again only when its text changes compiles
// nothing. A program may be run.
OsError writeIfChanged(const Dir &workingDir, const QByteArray &path, const QByteArray &content, bool program = false);
void cannotWrite(Console &console, const QByteArray &path, OsError error);
// A path as messages show it: below the root where it lies there.
QString shownFrom(const QByteArray &root, const QByteArray &path);
