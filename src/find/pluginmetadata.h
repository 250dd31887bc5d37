#pragma once

#include "find/marker.h"
#include "find/rules.h"
#include "os/files.h"

#include <QByteArray>
#include <QList>

// The files a header may name for moc to read as a plugin's metadata
// (Q_PLUGIN_METADATA(IID "..." FILE "name")), every one that may be read:
// which of them moc reads depends on its preprocessor, on what the header
// includes and on macros kelvor cannot see, so none is ruled out. The header
// is read as moc's preprocessor reads it: line splices taken out, comments,
// character literals and numbers known for what they are, and string
// literals written one after another with nothing but white space and
// comments between them joined into one, however many. A name is such a
// joined literal, anywhere in the header (in branches moc leaves out and in
// directives too), that ends in ".json" in any case, and the one right after
// the word FILE, whatever it ends in; and quoted text in a comment that ends
// in ".json". A literal longer than any path names nothing.
struct PluginMetadataNames {
    QList<QByteArray> names;
    // More names than a run asks for each time: the output is then taken
    // as out of date on every run, and names is empty.
    bool tooMany = false;
};

// read is what the marker search read of the header; a header longer than
// that is read again from its start, a chunk at a time. Memory stays flat
// whatever the header holds.
PluginMetadataNames pluginMetadataFiles(const File &header, const TextRead &read);

// The files that the text of an input names for its output, as its rule
// says; text is what the search for its marker read.
PluginMetadataNames filesNamedInText(Dependencies dependencies, const File &input, const TextRead &text);

// The same in a header's text, in the chunks it is read in.
PluginMetadataNames pluginMetadataFilesIn(const QList<QByteArray> &chunks);
