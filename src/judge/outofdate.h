#pragma once

#include "os/files.h"

#include <QByteArray>

// Whether an output is made again, decided from what is known of it and
// nothing else: no file is read and no program asked here, so the rule can
// be shown case by case.

// Why an output is made again; None keeps it.
enum class RemakeReason {
    None,
    Missing,           // there is no output
    OlderThanInput,
    LeftUnfinished,    // a run that was killed or lost its power was making it
    EmptyOutput,       // where the generator never writes an empty one
    DependencyChanged, // something else it is made from is missing or newer
    MadeByAnotherQt,   // its stamp names another version than the generator's
};

// What is known of one output. The facts that cost most to learn are asked
// last, and only while the others keep the output: left out, they keep it.
struct OutputFacts {
    FileStatus output;              // Missing or Regular
    FileTime inputModified;
    bool emptyCanBeMade = false;    // the generator writes an empty output for some inputs
    bool leftUnfinished = false;
    bool dependencyChanged = false;
    QByteArray stamp;               // the Qt version the output names; empty: no stamp
    QByteArray generatorVersion;    // the Qt of the generator on PATH; empty: unknown
};

RemakeReason remakeReason(const OutputFacts &facts);
