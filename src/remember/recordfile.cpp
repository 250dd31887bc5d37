#include "remember/recordfile.h"

#include "os/ownfile.h"
#include "scan/namelist.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

namespace {

// The order the walk visits directories in: each directory's own files
// before those of the directories below it, siblings in name order. Negative
// when a comes first.
int walkOrder(const char *a, int aLength, const char *b, int bLength)
{
    int i = 0;
    int j = 0;
    while (i < aLength && j < bLength) {
        const char *aEnd = static_cast<const char *>(std::memchr(a + i, '/', size_t(aLength - i)));
        const char *bEnd = static_cast<const char *>(std::memchr(b + j, '/', size_t(bLength - j)));
        const int aName = int((aEnd ? aEnd - a : aLength) - i);
        const int bName = int((bEnd ? bEnd - b : bLength) - j);
        if (aName != bName || std::memcmp(a + i, b + j, size_t(aName)) != 0)
            return compareNames(a + i, aName, b + j, bName);
        i += aName + 1;
        j += bName + 1;
    }
    return (i < aLength) - (j < bLength); // the directory above comes first
}

QByteArray recordName(const QByteArray &root)
{
    return "headers-" + QCryptographicHash::hash(root, QCryptographicHash::Sha256).toHex().left(32);
}

} // namespace

HeaderRecordFile::HeaderRecordFile(const QByteArray &root)
    : m_root(root), m_dir(ownCacheDir()), m_name(recordName(root))
{
    if (m_dir.isEmpty()) {
        m_diverged = true; // and nothing to write to
        return;
    }
    // One that is not the user's own, or a link, is left as it is.
    if (openOwnFile(m_dir, m_name.constData(), m_old) == notOwn) {
        m_diverged = true;
        m_dir.clear();
        return;
    }
    if (m_old.isOpen() && believe()) {
        m_in = std::make_unique<RecordIn>(m_old, m_entriesAt);
        m_matchedTo = m_entriesAt;
        next();
    } else {
        diverge(); // no record, or none to believe: this run's replaces it whole
    }
}

void HeaderRecordFile::enterDirectory(const QByteArray &path)
{
    m_path = path;
    m_pathNoted = false;
    m_inOldDirectory = false;
    while (m_in && m_next.kind != endEntry) {
        if (m_next.kind == fileEntry) { // of a directory passed by
            next();
            continue;
        }
        const int order = m_next.textIs(path) ? 0
                                              : walkOrder(m_next.text, m_next.textLength, path.constData(),
                                                          int(path.size()));
        if (order > 0)
            return;
        m_oldDirectory = { m_next.start, m_next.end };
        next();
        if (order == 0) {
            m_inOldDirectory = true;
            return;
        }
    }
}

const RecordedHeader *HeaderRecordFile::find(const QByteArray &name)
{
    if (!m_inOldDirectory)
        return nullptr;
    while (m_next.kind == fileEntry) {
        const int order = m_next.textIs(name)
            ? 0
            : compareNames(m_next.text, m_next.textLength, name.constData(), int(name.size()));
        if (order == 0)
            return &m_next.header;
        if (order > 0)
            return nullptr;
        next();
    }
    return nullptr;
}

void HeaderRecordFile::note(const QByteArray &name, const RecordedHeader &header)
{
    if (!m_pathNoted) {
        m_pathNoted = true;
        if (!matches(m_inOldDirectory, m_oldDirectory))
            diverge();
        if (m_out)
            m_out->directory(m_path);
        ++m_written;
    }
    const bool recorded = m_next.kind == fileEntry && m_next.textIs(name);
    if (!matches(recorded && sameEntry(m_next.header, header), { m_next.start, m_next.end }))
        diverge();
    if (m_out)
        m_out->file(name, header);
    ++m_written;
    if (recorded)
        next();
}

void HeaderRecordFile::close(bool walkedThrough)
{
    if (!walkedThrough) { // what it saw is not all there is
        if (m_out)
            dropOwnReplacement(m_dir, m_name.constData(), m_new);
        return;
    }
    // The record read, to its end, is what this run found: it stays.
    if (!m_diverged && !(m_matchedTo == m_oldEnd && m_next.kind == endEntry))
        diverge();
    if (!m_out)
        return;
    m_out->end(m_written);
    // Windows replaces no file another handle holds: the old one goes first.
    m_in.reset();
    m_old.close();
    if (!m_out->failed())
        finishOwnReplacement(m_dir, m_name.constData(), m_new);
    else
        dropOwnReplacement(m_dir, m_name.constData(), m_new);
    m_out.reset();
}

bool HeaderRecordFile::matches(bool same, const Span &old)
{
    if (m_diverged || !same || old.start != m_matchedTo)
        return false;
    m_matchedTo = old.end;
    return true;
}

void HeaderRecordFile::next()
{
    if (!m_in || !m_in->entry(m_next)) {
        m_next.kind = endEntry;
        m_in.reset();
    }
}

void HeaderRecordFile::diverge()
{
    if (m_diverged)
        return;
    m_diverged = true;
    bool busy = false;
    if (m_dir.isEmpty() || startOwnReplacement(m_dir, m_name.constData(), m_new, busy) || busy || !m_new.isOpen())
        return;
    m_out = std::make_unique<RecordOut>(m_new);
    m_out->head(m_root, clockNow());
    m_out->startEntries();
    std::vector<char> chunk(recordChunkSize);
    qint64 got = 0;
    for (qint64 at = m_entriesAt; at < m_matchedTo; at += got) {
        if (readFileAt(m_old, at, chunk.data(), std::min<qint64>(recordChunkSize, m_matchedTo - at), got) || got == 0) {
            dropOwnReplacement(m_dir, m_name.constData(), m_new);
            m_out.reset();
            return;
        }
        m_out->write(chunk.data(), got);
    }
}
