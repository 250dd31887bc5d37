#pragma once

#include "generate/marker.h"
#include "os/files.h"

#include <QByteArray>
#include <QList>

// The files a header may name for moc to read as a plugin's metadata
// (Q_PLUGIN_METADATA(IID "..." FILE "name")), every one that may be read:
// which of them moc reads depends on its preprocessor, on what the header
// includes and on macros kelvor cannot see, so none is ruled out. A name is
// the text of a string literal, anywhere in the header (in comments, in
// branches moc leaves out and in macros too), that ends in ".json", with the
// literals written right before it (moc joins "a" ".json" into "a.json"),
// and the literal right after the word FILE, whatever it ends in. A
// backslash at a line's end joins the lines first, as moc's preprocessor
// does. read is what the marker search read of the header; a header longer
// than that is read again from its start, a chunk at a time.
QList<QByteArray> pluginMetadataFiles(const File &header, const TextRead &read);

// The same in a header's text, in the chunks it is read in.
QList<QByteArray> pluginMetadataFilesIn(const QList<QByteArray> &chunks);
