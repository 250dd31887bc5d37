#pragma once

// True when the text of the open file holds "Q_OBJECT" anywhere, comments
// included; false also when the file cannot be read. Reads it once, large
// chunks at a time, from where it stands to its end.
bool containsQObjectMarker(int fd);
