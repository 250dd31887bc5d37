#pragma once

// The mark an output of a build's step bears of the options its generator
// was given: the step runs a generator with the options of the target its
// input belongs to, and an output made under others (a plain kelvor run's,
// a build of other options', one from before the project's include paths
// changed) must not stand for one made under these. The mark is a comment
// at the output's end, put there as its generator ends; two builds of the
// same options on one tree agree, and neither makes the other's outputs
// again.

#include <QByteArray>
#include <QList>

// The signature of a generator (its name and the path it is run by) and
// the options it is given before kelvor's arguments.
QByteArray optionsSignature(const QByteArray &program, const QByteArray &tool, const QList<QByteArray> &options);

// The line that marks an output made under the signature.
QByteArray optionsMark(const QByteArray &signature);
// How many of an output's last bytes hold its mark, if it has one.
constexpr int optionsMarkReach = 128;
// The signature the end of an output names; empty where it bears no mark.
QByteArray markedSignature(const QByteArray &end);
