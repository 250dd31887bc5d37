#pragma once

// What options each output of a build's step was made under: the step runs
// a generator with the options of the target its input belongs to, and an
// output made under others (another build's, a plain kelvor run's, before
// the project's include paths changed) must not stand for one made under
// these. The step notes, for each output it made, a signature of the
// options and what the system said of the output then; an output that is
// no longer what was noted, or was made under another signature, is made
// again. The record lies in the build directory, one a build.

#include "os/files.h"

#include <QByteArray>

#include <vector>

struct MadeUnder {
    QByteArray signature; // of the generator and its options
    FileStatus output;    // its size, times and inode when noted
    QByteArray input;     // absolute
    QByteArray path;      // the output's, absolute
};

// The record's text, and back; false for a text that is not as
// madeUnderText writes it (an older one, one cut short): none of it is then
// believed.
QByteArray madeUnderText(const std::vector<MadeUnder> &entries);
bool parseMadeUnder(const QByteArray &text, std::vector<MadeUnder> &entries);

// Whether the output, whose status is now this, is still what the entry
// noted: the same regular file, untouched since.
bool stillAsMade(const MadeUnder &entry, const FileStatus &now);

// The signature of a generator (its name and the path it is run by) and
// the options it is given before kelvor's arguments.
QByteArray optionsSignature(const QByteArray &program, const QByteArray &tool, const QList<QByteArray> &options);
