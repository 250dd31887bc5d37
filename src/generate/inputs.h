#pragma once

#include "generate/context.h"
#include "generate/input.h"
#include "os/files.h"
#include "scan/walk.h"

#include <QByteArray>

#include <functional>
#include <vector>

// Choosing which of a directory's files are generator inputs.

// What a directory's entry may be to the tool, for the walk to hand on: a
// file that may be an input, or a marker beside an output; 0 when it is
// neither. Asked of every file of the tree as it is listed, so it compares
// bytes and nothing more.
int inputRole(const DirEntry &entry);
// Whether the entry's name makes it an input, with or without its marker.
bool isInputName(const DirEntry &entry);

// Finds the inputs among one directory's files, in their order, names each
// on standard output, warns of two that would make one output, and hands
// each on, telling whether the listing showed a marker beside its output.
// root is absolute; path is the directory below it. Returns false as soon as
// handle does, or the run is interrupted.
bool forEachInput(RunContext &run, const Dir &dir, const QByteArray &path, const Listing &listing,
                  const std::function<bool(const Input &)> &handle);

// The names that may be inputs, but for those that are the output of
// another among them (a form's output is a header): what the step makes is
// not what it is made from, and a build tool would find a cycle.
QList<QByteArray> withoutOutputs(const QList<QByteArray> &inputNames);

// The directory and every file in it whose name makes it an input, noted
// for the build tool as what decides a later run.
void notePrerequisitesIn(RunContext &run, const Dir &dir, const QByteArray &path, const Listing &listing);
