#pragma once

#include "find/input.h"
#include "os/files.h"
#include "remember/headerrecord.h"
#include "report/console.h"
#include "report/depfile.h"
#include "scan/walk.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

// Choosing which of a directory's files are generator inputs.

// What a run as a build's step leaves to others: the directories of other
// builds inside the tree, inputs whose outputs the build makes itself, and,
// where the build names what it uses, every input it does not. An input
// left out still claims its output: that is no orphan.
struct LeftOut {
    bool hasOwnBuild = false;
    DirId ownBuild;          // the step's own build directory: never left out
    QSet<QByteArray> inputs; // absolute, with '/' between names
    bool onlyUsed = false;   // whether only the inputs in used are made
    QSet<QByteArray> used;   // absolute, links resolved
};

// Whether the step leaves the input at this absolute path alone. The walk's
// path is the real one but for a link to the file itself: only a link's is
// resolved, which costs a system call for each of its names.
bool isLeftOutInput(const LeftOut &leftOut, const QByteArray &absolute, bool isLink);

// What finding inputs needs of the run.
struct FindingRun {
    const QByteArray &root; // absolute, with '/' between names
    Console &console;
    HeaderRecord &headers; // what earlier runs learnt of each header
    qint64 mappedWriteWindow; // see settledAt()
    const LeftOut *leftOut = nullptr;
};

// The outputs a directory's inputs make, each with the shown path of the
// input that claimed it: two inputs that make the same file overwrite each
// other's output. A directory holds few inputs: a list, searched. Names are
// compared as the file system compares them (without regard to case on
// Windows).
// Whether two names in one directory name one output or sentinel: on
// Windows, without regard to case.
bool sameOutputName(const QByteArray &a, const QByteArray &b);

class OutputClaims
{
public:
    const QString *find(const QByteArray &output) const;
    void add(const QByteArray &output, const QString &input);

private:
    std::vector<std::pair<QByteArray, QString>> m_claims;
};

// What a directory's entry may be to the tool, for the walk to hand on: a
// file that may be an input, or a sentinel beside an output; 0 when it is
// neither. Asked of every file of the tree as it is listed, so it compares
// bytes and nothing more.
int inputRole(const DirEntry &entry);
// Whether the entry's name makes it an input, whether or not it holds the marker.
bool isInputName(const DirEntry &entry);
// The same as inputRole, and for the file that makes a directory a CMake
// build's (CMakeCache.txt) a role of its own: a step sees other builds.
int stepRole(const DirEntry &entry);
// Whether the step leaves the directory (path below the root) out with all
// below it: another build's (it holds a CMakeCache.txt, and is neither the
// root, an in-source build, nor the step's own build directory), or what
// AUTOGEN makes for a target that still uses it (NAME_autogen).
bool isLeftOutDir(const LeftOut &leftOut, const Dir &dir, const QByteArray &path, const Listing &listing);
// The rule whose outputs are named as the listed file is; none for a file
// of any other name.
const GeneratorRule *outputRuleOf(const WalkedFile &file);

// Finds the inputs among one directory's files, in their order, names each
// on standard output, warns of two that would make one output, and hands
// each on, telling whether the listing showed a sentinel beside its output;
// claims then holds the outputs they make. path is the directory below the
// root. Returns false as soon as handle does, or the run is interrupted.
bool forEachInput(const FindingRun &run, const Dir &dir, const QByteArray &path, const Listing &listing,
                  OutputClaims &claims, const std::function<bool(const Input &)> &handle);

// The names that may be inputs, but for those that are the output of
// another among them (a form's output is a header): what the step makes is
// not what it is made from, and a build tool would find a cycle.
QList<QByteArray> withoutOutputs(const QList<QByteArray> &inputNames);

// The directory and every file in it whose name makes it an input, noted
// for the build tool as what decides a later run.
void notePrerequisitesIn(Prerequisites &prerequisites, const QByteArray &root, const Dir &dir, const QByteArray &path,
                         const Listing &listing, const LeftOut *leftOut);
