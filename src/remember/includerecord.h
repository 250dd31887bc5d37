#pragma once

#include "os/files.h"
#include "report/manifest.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <map>

// What a build's step learnt of each source it read for the generated files
// it includes, kept so that a later step reads no source it read before
// unchanged: what the source includes, with what the system said of the
// file then. A source is taken as unchanged only when all of that still
// matches (a regular file, its size, modification and change time to the
// nanosecond, inode and device), and only when its times were clearly older
// than the moment the step started reading, older by the window in which a
// write through a shared mapping may leave them unmoved, on a file system
// whose times such a write moves at all (git's racy-clean rule). Where a
// stat does not see every change (Windows), nothing is believed or kept.
//
// The record is the user's own, as the record of headers is: one file a
// build (its manifest's path) in the user's cache directory, used only when
// it is the user's, no link, and writable by no one else, and written by
// replacing it whole, only where it changed. One that is not as the step
// writes it, is cut short, was made for another build, or was written by a
// clock later than now (set back since) is not used, and is replaced. At
// worst a record makes the step read a source; it never stands in for a
// read that would have said otherwise.
class IncludeRecord
{
public:
    // Starts with what the record of the build whose manifest lies at
    // manifest holds, if it can be believed; the moment reading starts is
    // now.
    explicit IncludeRecord(const QByteArray &manifest);
    IncludeRecord(const IncludeRecord &) = delete;
    IncludeRecord &operator=(const IncludeRecord &) = delete;

    // What the record holds of the file at path (as the manifest names it),
    // whose facts are now these, kept for the next run too: nothing when
    // they no longer stand for it.
    const GeneratedIncludes *find(const QByteArray &path, const FileStatus &now);
    // Whether the record read holds nothing (or was not believed).
    bool isEmpty() const { return m_read.isEmpty(); }
    // What this run read of the file at path, with the facts of the file
    // read, taken before it was read, and whether a write through a shared
    // mapping moves its times where it lies: kept where they are settled.
    void note(const QByteArray &path, const FileStatus &facts, const GeneratedIncludes &includes, bool mappedWritesMove);
    // Puts this run's record in place where it differs from the one read.
    void close();

private:
    struct Kept {
        FileStatus facts;
        GeneratedIncludes includes;
    };
    QString m_dir;  // the user's cache directory; empty: no record
    QByteArray m_name;
    QByteArray m_manifest;
    FileTime m_startedAt;
    qint64 m_window = 0;
    bool m_usable = false;
    QHash<QByteArray, Kept> m_read;   // by path
    QByteArray m_readEntries;         // as they were written, to tell a change
    std::map<QByteArray, Kept> m_now; // by path, in the order they are written
};
