#pragma once

// A generator as a build's step runs it: a script kelvor finds on PATH under
// the generator's name (moc.exe), which starts the project's own Qt tool,
// through the step's program (a wrapper that marks the output with the
// signature of its options), with the options of the target its input
// belongs to before the arguments kelvor gives it, and with those of no
// target where its input belongs to none. Asked its version, the tool
// answers itself. kelvor's command, and its log, stay as they are. The
// script is exec'd into the wrapper, whose child the tool is: either dies
// with kelvor.

#include <QByteArray>
#include <QList>

#include <vector>

struct ToolCase {
    QList<QByteArray> inputs;  // absolute, as kelvor hands them to the tool; none: every other input
    QByteArray signature;      // of the options
    QList<QByteArray> options; // given before kelvor's arguments
};

// The script's text (a POSIX shell's): the input is the argument before
// "-o"; each name and option is quoted, and no byte of it means anything to
// the shell. The case of no inputs is the one for the rest. Given no
// "-o" (asked its version), it runs the tool itself with the same arguments.
QByteArray toolScript(const QByteArray &tool, const QByteArray &wrapper, const std::vector<ToolCase> &cases);
