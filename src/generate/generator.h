#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Starts program, found on PATH, with arguments and waits for it to end.
// Standard input, output and error are the tool's own. Returns what went
// wrong, as a message fragment, or an empty string when it exited with 0.
QString runGenerator(const QByteArray &program, const QList<QByteArray> &arguments);
