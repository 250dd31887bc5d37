#pragma once

#include "os/files.h"

#include <string_view>

// Bytes a search has read and holds in memory, for whoever reads on.
struct TextRead {
    const char *data = nullptr;
    qint64 size = 0;
    bool wholeFile = false; // data is the file from its start to its end
};

// True when the text of the open file holds marker (plain ASCII, at most 16
// characters) anywhere, comments included; false also when the file cannot
// be read, and error then says why. Reads it once, large chunks at a time,
// from where it stands to its end; a text with a UTF-16 or UTF-32
// byte-order mark is searched in that encoding. When found, read is the
// chunk that held it, valid until the next search. An interruption ends the
// search between two chunks.
bool containsMarker(const File &file, std::string_view marker, TextRead *read = nullptr, OsError *error = nullptr);
