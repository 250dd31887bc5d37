/*
 * Decides whether facts noted of a file still stand and whether they were settled when noted, and
 * forwards each walk call to the HeaderRecordFile that open makes. Each forwarded call does
 * nothing while none is open, and close ends it.
 */
#include "remember/headerrecord.h"

#include "remember/recordfile.h"

bool stillHolds(const FileStatus &then, bool settled, const FileStatus &now)
{
    // Both the noted and the current facts must be of a regular file, and a note that was not
    // settled never holds.
    return settled && now.type == FileType::Regular && then.type == FileType::Regular
        && now.size == then.size && now.modified == then.modified && now.changed == then.changed
        && now.inode == then.inode && now.device == then.device;
}

bool settledAt(const FileStatus &facts, const FileTime &listedAt, qint64 mappedWriteWindow)
{
    // A negative window has no bound, so no facts are ever settled.
    if (mappedWriteWindow < 0)
        return false;
    FileTime before = clearlyBefore(listedAt);
    // The bound moves back by the window: with a window of 2, a bound of 100 seconds becomes 98.
    before.seconds -= mappedWriteWindow;
    return facts.modified < before && facts.changed < before;
}

HeaderRecord::HeaderRecord() = default;
HeaderRecord::~HeaderRecord() = default;

void HeaderRecord::open(const QByteArray &root)
{
    m_file = std::make_unique<HeaderRecordFile>(root);
}

void HeaderRecord::enterDirectory(const QByteArray &path)
{
    if (m_file)
        m_file->enterDirectory(path);
}

const RecordedHeader *HeaderRecord::find(const QByteArray &name)
{
    return m_file ? m_file->find(name) : nullptr;
}

void HeaderRecord::note(const QByteArray &name, const RecordedHeader &header)
{
    if (m_file)
        m_file->note(name, header);
}

void HeaderRecord::close(bool walkedThrough)
{
    if (m_file)
        m_file->close(walkedThrough);
    // Reset even when nothing was open, so after close find returns nullptr until open is called
    // again.
    m_file.reset();
}
