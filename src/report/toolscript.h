#pragma once

// A generator as a build's step runs it: a script kelvor finds on PATH under
// the generator's name (moc.exe), which starts the project's own Qt tool with
// the options of the target its input belongs to before the arguments kelvor
// gives it, and with no more than those where its input belongs to none, or
// where kelvor asks it its version. kelvor's command, and its log, stay as
// they are. The script is exec'd into the tool, so the tool is kelvor's
// child, and dies with it.

#include <QByteArray>
#include <QList>

#include <vector>

struct ToolCase {
    QList<QByteArray> inputs;  // absolute, as kelvor hands them to the tool
    QList<QByteArray> options; // given before kelvor's arguments
};

// The script's text (a POSIX shell's): the input is the argument before
// "-o"; each name and option is quoted, and no byte of it means anything to
// the shell.
QByteArray toolScript(const QByteArray &tool, const std::vector<ToolCase> &cases, const QList<QByteArray> &options);
