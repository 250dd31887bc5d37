#pragma once

#include "generate/rules.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Where the generator of rule is on PATH (absolute entries only), or empty
// when it is not there. Looked for once a run: the walk, the version query
// and every generation share the answer.
QByteArray generatorPath(const GeneratorRule &rule);

// Starts the generator of rule, found on PATH, with arguments and waits for
// it to end. Standard input, output and error are the tool's own. Returns
// what went wrong, as a message fragment, or an empty string when it exited
// with 0.
QString runGenerator(const GeneratorRule &rule, const QList<QByteArray> &arguments);
