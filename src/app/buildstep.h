#pragma once

#include <QByteArray>
#include <QList>

// kelvor as a build tool's step: one run, as kelvor's own, that then writes
// a depfile (DEPFILE) of everything whose change could change what a later
// run does, and a stamp (STAMP) for the build tool to hold them against.
// arguments: the program's name, STAMP, DEPFILE. Returns the exit status.
int runBuildStep(const QList<QByteArray> &arguments);
