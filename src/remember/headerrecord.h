#pragma once

#include "os/files.h"

#include <QByteArray>
#include <QList>

#include <memory>

// What runs learnt of each header by reading it, kept so that a later run
// reads no header it read before unchanged: whether it holds the marker,
// with what the system said of the file then; of each resource collection,
// the files it lists; and of each input's output, the version its stamp
// names, with what the system said of the output. A header is taken as
// unchanged only when all of that still matches, and only when its times
// were clearly older than the moment they were noted: an edit in the same
// clock tick, on a file system with coarse times, could hide behind them
// (git's racy-clean rule). A header whose text names plugin metadata is
// never kept: it is read each run.
//
// The record is the user's own, as the version cache is: one file a root
// in the user's cache directory, never in the project, used only when it is
// the user's, no link, and writable by no one else, and written by
// replacing it whole. It is read and written as a stream in the walk's
// order, so that memory stays flat whatever the tree. One that is not as
// kelvor writes it, is cut short, was made for another root, or was written
// by a clock later than now (set back since) is not used, and is replaced.
// At worst a record makes kelvor read a header; it never stands in for a
// read that would have said otherwise.

// What is kept of one file: a header, or another input, and its output.
struct RecordedHeader {
    FileStatus facts;
    bool marker = false;  // a header's text held the marker
    bool settled = false; // its times were clearly older than when they were noted
    // Its output, when its stamp was read: type Missing when it was not.
    FileStatus output;
    bool outputSettled = false;
    QByteArray stamp; // the version the output's stamp names; empty: none
    // A resource collection's: what it lists, when it was read whole and
    // well-formed, and not too long to keep.
    bool listedKnown = false;
    QList<QByteArray> listed;
};

// Whether facts noted of a file still stand for it, whose facts are now
// these: noted settled, and the same in every one (a regular file, its size,
// modification and change time to the nanosecond, inode and device; on
// Windows size, last write and change time).
bool stillHolds(const FileStatus &noted, bool settled, const FileStatus &now);
// Whether facts seen by a listing that started at listedAt are settled: both
// times clearly older than that moment, and older than it by the window in
// which a write through a shared mapping may leave them unmoved (seconds; a
// negative window has no bound, and nothing is ever settled).
bool settledAt(const FileStatus &facts, const FileTime &listedAt, qint64 mappedWriteWindow);

class HeaderRecordFile;

// One run's use of the record of its root: the earlier run's, read as the
// walk goes, and this run's, written as it goes and put in its place at the
// end. A run that cannot use it goes on without it.
class HeaderRecord
{
public:
    HeaderRecord();
    ~HeaderRecord();
    HeaderRecord(const HeaderRecord &) = delete;
    HeaderRecord &operator=(const HeaderRecord &) = delete;

    // Starts with what the record of root holds, if it can be believed.
    void open(const QByteArray &root);
    // The walk is in the directory path (below the root), in walk order.
    void enterDirectory(const QByteArray &path);
    // What the record holds of the header name of that directory, asked in
    // name order; nothing when it holds nothing. Valid until the next call.
    const RecordedHeader *find(const QByteArray &name);
    // What this run knows of the header name now, in name order; a header
    // not noted is not kept.
    void note(const QByteArray &name, const RecordedHeader &header);
    // Puts this run's record in place once a walk went through, where it
    // differs from the one read; drops it otherwise.
    void close(bool walkedThrough);

private:
    std::unique_ptr<HeaderRecordFile> m_file;
};
