#pragma once

// What a build tool reads to know when kelvor must run again: a depfile in
// the syntax ninja and make both read. One target, the stamp; as its
// prerequisites, everything whose change could change what a later run
// does; and an empty rule for each, as gcc -MP writes them, so that make
// takes a file that is gone as changed instead of stopping the build.

#include "os/files.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <vector>

// How the paths are written: Unix ones for ninja and make alike, Windows
// ones (a drive letter, backslashes) for ninja on Windows.
enum class PathForms { Unix, Windows };

// The absolute path, in native form, as one word of a depfile; false when
// the syntax cannot carry it exactly (a line's end, a colon, a '$' or a '#',
// or on Unix a bracket, where make would read it as something else). A
// space is escaped with a backslash.
bool depfileWord(const QByteArray &path, PathForms forms, QByteArray &word);

// The whole depfile. A prerequisite no word carries is left out, and named
// in cannotCarry: the caller then leaves no stamp, so that every build runs
// the step. The empty rules are make's; ninja reads a prerequisite that is
// gone as changed without them, and each costs it as much to load as a
// prerequisite.
QByteArray depfileText(const QByteArray &target, const std::vector<QByteArray> &prerequisites, PathForms forms,
                       QList<QByteArray> &cannotCarry, bool emptyRules = true);

// The prerequisites dealt out over count depfiles, each always to the same
// one: ninja loads a depfile in a time that grows faster than its names, so
// several small ones load sooner than one large.
std::vector<std::vector<QByteArray>> dealtOut(const std::vector<QByteArray> &prerequisites, int count);

// What a run looked at that decides what a later run does, as absolute
// paths with '/' between names, and what of it the depfile names: all but
// the build's own files and directories.
//
// The build directory is the build's: the build writes there on every
// build, and a depfile that named it would run kelvor on every build. Where
// it lies inside the tree and holds no input kelvor makes an output for
// (the build's own generated files aside), it is left out whole. Where it
// holds inputs (the tree's root itself, in an in-source build, or sources
// kept in it), it is watched as any directory, but for the directories
// CMake keeps there for itself (CMakeFiles); a build that adds or removes a
// file where kelvor watches then runs kelvor once more. A tree that lies
// inside the build directory is the tree: the build writes beside it, and
// nothing of it is left out. What
// an output is made from besides its input (a collection's files, plugin
// metadata) is named wherever it lies.
class Prerequisites
{
public:
    // A directory as the walk listed it: when, the inputs by name it held,
    // and its subdirectories, those the walk went on into and those it left
    // out, all of which it holds as it was listed.
    struct ListedDir {
        FileTime listedAt;
        QList<QByteArray> inputs;
        QList<QByteArray> subdirs;
    };

    // The tree's root, and the build directory (its real path and what it
    // is; none when path is empty), with the inputs the build makes itself:
    // they do not count as inputs it holds.
    void setBuild(const QByteArray &root, const QByteArray &buildDir, const DirId *build,
                  const QList<QByteArray> &buildFiles);
    // A directory the walk listed (noted itself; its files as the caller
    // notes them): below the root, a subdirectory of the one listed before
    // it on the path. id is what it is.
    void noteDir(const QByteArray &path, const DirId *id, const FileTime &listedAt, const QList<QByteArray> &inputs);
    // A directory the walk went past (another build's): neither it nor what
    // it holds is named, but it is one of its parent's subdirectories.
    void noteDirLeftOut(const QByteArray &path);
    // A file the walk listed whose name makes it a candidate input.
    void note(const QByteArray &path);
    // An input kelvor makes an output for, found by the walk, and that
    // output.
    void noteInput(const QByteArray &path, const QByteArray &output);
    const QSet<QByteArray> &inputs() const { return m_inputs; }
    // The input of each output of an input found, by the output.
    const QHash<QByteArray, QByteArray> &inputOfOutput() const { return m_inputOfOutput; }
    // An output this run made.
    void noteMade(const QByteArray &output) { m_made.insert(output); }
    const QSet<QByteArray> &made() const { return m_made; }
    // A file or directory an output is made from besides its input.
    void noteDependency(const QByteArray &path);
    // Sorted, without what is the build's own.
    std::vector<QByteArray> paths() const;
    // The directories listed and named, by path.
    QHash<QByteArray, ListedDir> dirs() const;
    // Whether the depfile names the directory: the build writes into it
    // then on every build (the step's own stamp and depfile).
    bool names(const QByteArray &dir) const;
    // The build directory, where it holds inputs and is watched; empty
    // otherwise.
    QByteArray watchedBuildDir() const;
    // Whether the directory lies in the build directory, where that is
    // not the tree's root: what lies there, the build wrote.
    bool inBuildApart(const QByteArray &dir) const;

private:
    // Whether the build's directory is left out whole.
    bool buildLeftOut() const;
    bool inBuild(const QByteArray &path) const;
    bool isBuildOwn(const QByteArray &path) const;

    QByteArray m_root;
    QList<QByteArray> m_buildPaths; // the build directory, and where the walk met it
    DirId m_buildId;
    bool m_hasBuild = false;
    QSet<QByteArray> m_buildFiles;
    bool m_buildHoldsInputs = false;
    QSet<QByteArray> m_inputs;
    QHash<QByteArray, QByteArray> m_inputOfOutput;
    QSet<QByteArray> m_made;
    QSet<QByteArray> m_paths;
    QSet<QByteArray> m_dependencies;
    QHash<QByteArray, ListedDir> m_dirs;
};
