#pragma once

#include "generate/marker.h"
#include "os/files.h"

#include <QByteArray>
#include <QList>

// The files that a header's Q_PLUGIN_METADATA(IID "..." FILE "name") macros
// name, every one of them, as moc reads them: comments skipped, string
// literals read as such. read is what the marker search read of the header;
// a header longer than that is read again from its start.
QList<QByteArray> pluginMetadataFiles(const File &header, const TextRead &read);

// The same in a header's whole text.
QList<QByteArray> pluginMetadataFilesIn(const QByteArray &text);
