#pragma once

#include <QString>

// Why a call into the system failed. Every call of os/ reports a failure this
// way and a success as the empty error: the system's own number (errno on
// Unix, GetLastError() on Windows), or one of the tool's own below.
struct OsError {
    int code = 0;
    explicit operator bool() const { return code != 0; }
};
inline bool operator==(OsError a, OsError b)
{
    return a.code == b.code;
}
inline bool operator!=(OsError a, OsError b)
{
    return a.code != b.code;
}

// Something is there, but not a regular file (a directory, a link not to be
// followed, a FIFO, a device) where a file was needed.
constexpr OsError notRegularFile{ -1 };
// A wait ended early because the tool was interrupted.
constexpr OsError interruptedWait{ -2 };
// A regular file that has other names too (hard links): written in place,
// it would change under all of them.
constexpr OsError otherNames{ -3 };
// A file holds more than it may (-4 is os/ownfile.h's).
constexpr OsError tooLarge{ -5 };
// A directory the walk was inside is no longer where it was.
constexpr OsError movedAway{ -6 };

// The reason in words, as the system puts it.
QString errorText(OsError error);
// Whether the error says the file or a directory on its way is not there.
bool isMissing(OsError error);
// Whether the error says something is there already, where a new file was to be.
bool alreadyExists(OsError error);
// Whether the error says the process, or the system, may open no more files:
// the tool's own failure, never the tree's.
bool outOfDescriptors(OsError error);
// Whether the error says another program holds the file open and shares
// with no one what was asked (Windows: a sharing violation), after the tool
// waited for it as long as heldFileWaitSeconds: an indexer or a virus
// scanner glances at a new file for a moment, and is waited for.
bool heldByAnother(OsError error);
constexpr int heldFileWaitSeconds = 10;
