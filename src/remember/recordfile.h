#pragma once

#include "os/files.h"
#include "remember/headerrecord.h"
#include "remember/recordformat.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The record of one root as a file, from its open to its replacement: the
// record read, believed only when it is the user's own, no link, whole and
// of this root, and the record written, a new file of the user's own that
// replaces it whole, and only where it differs. What the bytes are is the
// record format's (recordformat.h).
class HeaderRecordFile
{
public:
    // The record of root in the user's cache directory, opened when it is
    // the user's own and believed when it is whole; this run's is started
    // at once where there is none to believe.
    explicit HeaderRecordFile(const QByteArray &root);
    HeaderRecordFile(const HeaderRecordFile &) = delete;
    HeaderRecordFile &operator=(const HeaderRecordFile &) = delete;

    // As HeaderRecord's: the walk enters a directory, asks what the record
    // holds of a file, notes what it knows now, and ends.
    void enterDirectory(const QByteArray &path);
    const RecordedHeader *find(const QByteArray &name);

    // Each entry this run would write is first held against the record
    // read: while they are the same, one after another, nothing is written.
    // At the first that differs, the new record is started with what was the
    // same so far, copied from the old one.
    void note(const QByteArray &name, const RecordedHeader &header);
    // This run's record replaces the old one through a new file of the
    // user's own, renamed over it, once the walk went through and they
    // differ; it is dropped otherwise.
    void close(bool walkedThrough);

private:
    struct Span {
        qint64 start = 0;
        qint64 end = 0;
    };

    // Whether the entry written now is the old record's next one, the same:
    // then it is passed over, not written.
    bool matches(bool same, const Span &old);

    // Whether the record read is one to believe: whole, of this root, and
    // written by a clock no later than now.
    bool believe() { return wholeRecordOf(m_old, m_root, m_entriesAt, m_oldEnd); }

    // Reads the old record's next entry.
    void next();

    // From here on this run's record is written: its head, and what it had
    // the same as the old one up to here, copied.
    void diverge();

    QByteArray m_root;
    QString m_dir;
    QByteArray m_name;
    // The record read.
    File m_old;
    qint64 m_entriesAt = 0;
    qint64 m_oldEnd = 0; // where its entries end
    std::unique_ptr<RecordIn> m_in;
    Entry m_next;              // its next entry not yet passed by; kind endEntry at its end
    bool m_inOldDirectory = false;
    Span m_oldDirectory;       // its entry for the directory the walk is in
    // The record written.
    bool m_diverged = false;   // from the record read: this run's is written
    qint64 m_matchedTo = 0;    // while not, how much of the record read it has had the same
    File m_new;
    std::unique_ptr<RecordOut> m_out;
    QByteArray m_path;         // the directory the walk is in
    bool m_pathNoted = false;
    quint64 m_written = 0;     // entries, those passed over included
};

