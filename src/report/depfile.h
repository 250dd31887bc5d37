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
// the step.
QByteArray depfileText(const QByteArray &target, const std::vector<QByteArray> &prerequisites, PathForms forms,
                       QList<QByteArray> &cannotCarry);

// What a run looked at that decides what a later run does, as absolute
// paths with '/' between names; all but what lies in one directory and
// below it (where the stamp and the build live, written on every build).
class Prerequisites
{
public:
    // A directory as the walk listed it: when, the inputs by name it held,
    // and the subdirectories the walk went on into.
    struct ListedDir {
        FileTime listedAt;
        QList<QByteArray> inputs;
        QList<QByteArray> subdirs;
    };

    // The directory left out, known by what it is.
    void leaveOut(const DirId &dir, const QByteArray &path);
    const DirId *leftOut() const { return m_hasLeftOut ? &m_leftOutId : nullptr; }
    // A directory the walk listed (noted itself; its files as the caller
    // notes them): below the root, a subdirectory of the one listed before
    // it on the path. One left out is only counted there.
    void noteDir(const QByteArray &path, const FileTime &listedAt, const QList<QByteArray> &inputs, bool leftOut);
    void note(const QByteArray &path);
    // Sorted, without what is left out.
    std::vector<QByteArray> paths() const;
    // The directories listed and not left out, by path.
    const QHash<QByteArray, ListedDir> &dirs() const { return m_dirs; }

private:
    bool isLeftOut(const QByteArray &path) const;

    QSet<QByteArray> m_paths;
    QHash<QByteArray, ListedDir> m_dirs;
    QList<QByteArray> m_leftOut;
    DirId m_leftOutId;
    bool m_hasLeftOut = false;
};
