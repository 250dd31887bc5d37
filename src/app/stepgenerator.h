#pragma once

#include <QByteArray>
#include <QList>

// kelvor-depfile --generate SIGNATURE TOOL [OPTION...] -- ARGUMENT...: a
// generator as a build's step runs it for kelvor, started by the script
// kelvor finds under the generator's name. It starts TOOL with the options,
// then kelvor's arguments, and once TOOL made its output (the argument
// after -o) and ended with 0, marks the output with the signature of the
// options. TOOL is its child and dies with it however it ends; an
// interruption is passed on, and this program ends by it once TOOL has
// ended. Returns TOOL's status.
int runGenerator(const QList<QByteArray> &arguments);
