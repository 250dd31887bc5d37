#pragma once

#include <QByteArray>

// True when the text of the open file holds "Q_OBJECT" anywhere, comments
// included; false also when the file cannot be read. Reads it once, large
// chunks at a time, from where it stands to its end.
// When it does, and pluginMetadata is given, that is set to the file a
// Q_PLUGIN_METADATA(... FILE "name") names, if any.
bool containsQObjectMarker(int fd, QByteArray *pluginMetadata = nullptr);
