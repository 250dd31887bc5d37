#pragma once

#include "generate/rules.h"
#include "os/os.h"

#include <QByteArray>

// One generator input as the walk meets it.
struct Input {
    const Dir &dir;              // its directory, open
    const QByteArray &root;      // the root's absolute path
    const QByteArray &directory; // its directory below the root; empty at the root
    const char *name;
    const QByteArray &outputName; // of its generated file, beside it
    FileTime modified;
    QByteArray pluginMetadata; // for a header, the file its Q_PLUGIN_METADATA names
};

// Runs the generator of kind for input when its generated file is missing or
// older than input; tells the user and logs the command.
void regenerate(GeneratorKind kind, const Input &input);
