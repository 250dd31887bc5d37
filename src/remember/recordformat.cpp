/*
 * Lays a record of headers out as bytes and reads it back. RecordOut buffers writes a chunk at a
 * time. Each flushed chunk feeds a checksum of the whole record and, between startEntries and the
 * end's mark, a checksum of the entries. RecordIn walks entries from an offset, refilling its
 * buffer so that each entry lies whole in it before it is parsed in place. wholeRecordOf checks
 * the head, the clock and the whole checksum once, and gives the span of entries a RecordIn is
 * then started at.
 */
#include "remember/recordformat.h"

#include "os/files.h"

#include <algorithm>
#include <cstring>

namespace {

// Caps every length read, so that a damaged length fails the read instead of making ensure grow
// the buffer toward four gigabytes.
constexpr quint32 longestText = 1 << 20; // a path or a name longer than any a system takes
// Bits of the byte after a file's facts; outputSettledFlag is only ever written together with
// outputFlag.
constexpr quint8 markerFlag = 1;
constexpr quint8 settledFlag = 2;
constexpr quint8 outputFlag = 4;
constexpr quint8 outputSettledFlag = 8;
constexpr quint8 listedFlag = 16;

// The fixed parts of an entry: the file's facts and its flags after its
// name; its output's facts and the stamp's length after them.
constexpr int factsSize = 7 * 8 + 1;
// Seven eight-byte numbers plus one byte, 57 in all: size, two times as seconds and nanoseconds,
// inode and device, then the file's flags or, for its output, the stamp's length.
constexpr int outputSize = 7 * 8 + 1;

// A file's facts as written, and where what follows them begins.
const char *factsAt(const char *at, FileStatus &facts)
{
    // Only regular files are written with facts, so the type is not stored but set here; the
    // offsets follow the order RecordOut::facts writes in.
    facts.type = FileType::Regular;
    facts.size = numberAt<qint64>(at);
    facts.modified = { numberAt<qint64>(at + 8), numberAt<qint64>(at + 16) };
    facts.changed = { numberAt<qint64>(at + 24), numberAt<qint64>(at + 32) };
    facts.inode = numberAt<quint64>(at + 40);
    facts.device = numberAt<quint64>(at + 48);
    return at + 56;
}

bool sameFacts(const FileStatus &a, const FileStatus &b)
{
    return a.type == b.type && a.size == b.size && a.modified == b.modified && a.changed == b.changed
        && a.inode == b.inode && a.device == b.device;
}

} // namespace

bool RecordIn::entry(Entry &entry)
{
    // The kind byte and a length are the least any entry holds; a false here means a read failed
    // or the file ended with no end's mark.
    if (!ensure(1 + 4))
        return false;
    entry.kind = m_buffer[size_t(m_at)];
    if (entry.kind == endEntry)
        return false;
    const quint32 length = numberAt<quint32>(m_buffer.data() + m_at + 1);
    const qint64 rest = entry.kind == fileEntry ? factsSize : 0;
    // Only 'F' and 'D' go on; any other kind or an overlong length counts as a damaged record. A
    // file's fixed facts are ensured together with its name, so its flags byte can be read next.
    if ((entry.kind != fileEntry && entry.kind != directoryEntry) || length > longestText
        || !ensure(1 + 4 + qint64(length) + rest))
        return false;
    qint64 size = 1 + 4 + qint64(length) + rest;
    // The flags are the facts' last byte: for a name "a.h", size is 1 + 4 + 3 + 57 = 65, so they
    // sit at offset 64.
    const quint8 flags = rest ? quint8(m_buffer[size_t(m_at + size - 1)]) : 0;
    if (flags & outputFlag) { // and the output's facts, and its stamp
        if (!ensure(size + outputSize))
            return false;
        size += outputSize;
        // The output block ends in the stamp's length, one byte, so a stamp is at most 255 bytes.
        const quint8 stampLength = quint8(m_buffer[size_t(m_at + size - 1)]);
        if (!ensure(size + stampLength))
            return false;
        size += stampLength;
    }
    // The list's count lies at this offset within the entry; it is kept as an offset because the
    // ensure calls below may move the buffer.
    qint64 listedAt = size;
    if (flags & listedFlag) { // and what the collection lists
        if (!ensure(size + 4))
            return false;
        const quint32 count = numberAt<quint32>(m_buffer.data() + m_at + size);
        size += 4;
        // Each item is ensured before its length is read, so the whole entry, list included, is in
        // the buffer before anything is parsed.
        for (quint32 i = 0; i < count; ++i) {
            if (!ensure(size + 4))
                return false;
            const quint32 itemLength = numberAt<quint32>(m_buffer.data() + m_at + size);
            if (itemLength > longestText || !ensure(size + 4 + itemLength))
                return false;
            size += 4 + qint64(itemLength);
        }
    }
    // Pointers into the buffer are taken only now, after the last ensure, because ensure moves the
    // unread bytes to the buffer's front and may resize it.
    const char *at = m_buffer.data() + m_at + 1 + 4;
    entry.text = at;
    entry.textLength = int(length);
    // start and end are offsets in the file, because m_base is the file offset of the buffer's
    // first byte.
    entry.start = m_base + m_at;
    m_at += size;
    entry.end = m_base + m_at;
    if (entry.kind == fileEntry) {
        RecordedHeader &header = entry.header;
        at = factsAt(at + length, header.facts);
        header.marker = flags & markerFlag;
        header.settled = flags & settledFlag;
        header.outputSettled = flags & outputSettledFlag;
        header.output = {};
        header.stamp.clear();
        if (flags & outputFlag) {
            // at + 1 skips the file's flags byte; after the output's facts, at[0] is the stamp's
            // length and the stamp follows it.
            at = factsAt(at + 1, header.output);
            header.stamp = QByteArray(at + 1, quint8(at[0]));
        }
        header.listedKnown = flags & listedFlag;
        header.listed.clear();
        if (header.listedKnown) {
            // text lies five bytes past the entry's kind, so this is the entry's start plus
            // listedAt.
            const char *item = entry.text - 1 - 4 + listedAt;
            const quint32 count = numberAt<quint32>(item);
            // Each step moves past a u32 length and its bytes; every item was ensured above, so
            // none reads past the buffer.
            for (item += 4; header.listed.size() < qsizetype(count); item += 4 + numberAt<quint32>(item))
                header.listed << QByteArray(item + 4, int(numberAt<quint32>(item)));
        }
    }
    return true;
}

bool RecordIn::ensure(qint64 size)
{
    if (m_end - m_at >= size)
        return true;
    // Unread bytes move to the front and m_base moves with them, so offsets reported in Entry stay
    // offsets in the file.
    std::memmove(m_buffer.data(), m_buffer.data() + m_at, size_t(m_end - m_at));
    m_base += m_at;
    m_end -= m_at;
    m_at = 0;
    // Grows only when one entry is longer than the buffer; nothing here shrinks it.
    if (qint64(m_buffer.size()) < size)
        m_buffer.resize(size_t(size));
    while (m_end < size) {
        qint64 got = 0;
        // Reads as much as fits, not just what is missing; an error, or a read of zero bytes at
        // the file's end, leaves the entry unread.
        if (readFileAt(m_file, m_offset, m_buffer.data() + m_end, qint64(m_buffer.size()) - m_end, got) || got == 0)
            return false;
        m_offset += got;
        m_end += got;
    }
    return true;
}

void RecordOut::write(const void *data, qint64 size)
{
    // Flushes first so that bytes keep their order, then grows the buffer only for a single write
    // larger than it.
    if (m_used + size > qint64(m_buffer.size())) {
        flush();
        if (size > qint64(m_buffer.size()))
            m_buffer.resize(size_t(size));
    }
    std::memcpy(m_buffer.data() + m_used, data, size_t(size));
    m_used += size;
}

void RecordOut::head(const QByteArray &root, const FileTime &now)
{
    // The magic, the root as u32 length and bytes, and the clock as two numbers, at the offsets
    // wholeRecordOf reads them from.
    write(recordMagic, recordMagicLength);
    text(root.constData(), int(root.size()));
    number(now.seconds);
    number(now.nanoseconds);
}

void RecordOut::startEntries()
{
    // Bytes already in the buffer belong to the head, so the entries' checksum starts at this
    // offset of the current chunk.
    m_entriesFrom = m_used;
    m_inEntries = true;
}

void RecordOut::directory(const QByteArray &path)
{
    number(directoryEntry);
    text(path.constData(), int(path.size()));
}

void RecordOut::file(const QByteArray &name, const RecordedHeader &header)
{
    // The stamp's length goes in one byte, so an output with a stamp of 256 bytes or more is
    // written as unknown, and so is its settled flag.
    const bool output = header.output.type == FileType::Regular && header.stamp.size() < 256;
    number(fileEntry);
    text(name.constData(), int(name.size()));
    facts(header.facts, quint8((header.marker ? markerFlag : 0) | (header.settled ? settledFlag : 0)
                               | (output ? outputFlag : 0) | (output && header.outputSettled ? outputSettledFlag : 0)
                               | (header.listedKnown ? listedFlag : 0)));
    if (output) {
        facts(header.output, quint8(header.stamp.size()));
        write(header.stamp.constData(), header.stamp.size());
    }
    if (header.listedKnown) {
        number(quint32(header.listed.size()));
        for (const QByteArray &listed : header.listed)
            text(listed.constData(), int(listed.size()));
    }
}

void RecordOut::end(quint64 entries)
{
    // The end's mark is flushed while m_inEntries holds, so the entries' checksum covers it. The
    // count and that checksum go into the whole checksum only. wholeRecordOf sums every byte
    // before the last eight, the whole checksum itself.
    number(endEntry);
    flush();
    m_inEntries = false;
    number(entries);
    number(m_entries.value());
    flush();
    number(m_whole.value());
    flush();
}

void RecordOut::facts(const FileStatus &facts, quint8 last)
{
    // Numbers are copied in the machine's order; inode and device keep their bits through the cast
    // and are read back as quint64.
    char fixed[factsSize];
    const qint64 numbers[] = { facts.size, facts.modified.seconds, facts.modified.nanoseconds,
                               facts.changed.seconds, facts.changed.nanoseconds, qint64(facts.inode),
                               qint64(facts.device) };
    std::memcpy(fixed, numbers, sizeof numbers);
    fixed[56] = char(last);
    write(fixed, factsSize);
}

void RecordOut::flush()
{
    // Every chunk feeds the whole checksum. After the first flush of entries, any later chunk is
    // entries from its start, hence m_entriesFrom returns to 0.
    m_whole.add(m_buffer.data(), m_used);
    if (m_inEntries)
        m_entries.add(m_buffer.data() + m_entriesFrom, m_used - m_entriesFrom);
    m_entriesFrom = 0;
    // After the first failed write nothing more is written, though both checksums go on; failed()
    // reports it.
    if (!m_failed && writeFile(m_file, QByteArray::fromRawData(m_buffer.data(), int(m_used))))
        m_failed = true;
    m_used = 0;
}

bool sameEntry(const RecordedHeader &a, const RecordedHeader &b)
{
    // The output's settled flag and stamp count only when a's output is a regular file, because
    // file() writes them only then.
    const bool output = a.output.type == FileType::Regular;
    return a.marker == b.marker && a.settled == b.settled && sameFacts(a.facts, b.facts)
        && sameFacts(a.output, b.output) && (!output || (a.outputSettled == b.outputSettled && a.stamp == b.stamp))
        && a.listedKnown == b.listedKnown && a.listed == b.listed;
}

bool wholeRecordOf(const File &file, const QByteArray &root, qint64 &entriesAt, qint64 &entriesEnd)
{
    FileStatus status;
    char head[recordMagicLength + 4];
    qint64 got = 0;
    // The head is the magic and the root's length; a file without the magic, or one of another
    // root, is rejected before anything else is read.
    if (fileStatusOf(file, status) || readFileAt(file, 0, head, sizeof head, got) || got != qint64(sizeof head)
        || std::memcmp(head, recordMagic, recordMagicLength) != 0)
        return false;
    const quint32 rootLength = numberAt<quint32>(head + recordMagicLength);
    if (rootLength != quint32(root.size()))
        return false;
    // The root's bytes, then the clock's sixteen bytes, as head() writes them.
    QByteArray rest(int(rootLength) + 16, Qt::Uninitialized);
    if (readFileAt(file, sizeof head, rest.data(), rest.size(), got) || got != rest.size()
        || std::memcmp(rest.constData(), root.constData(), rootLength) != 0)
        return false;
    const FileTime written{ numberAt<qint64>(rest.constData() + rootLength),
                            numberAt<qint64>(rest.constData() + rootLength + 8) };
    entriesAt = qint64(sizeof head) + rest.size();
    // A record whose written time is after the clock now is rejected, and so is a file too small
    // to hold both the entries' start and the trailer.
    if (clockNow() < written || status.size < entriesAt + recordTrailerSize)
        return false;
    Checksum whole;
    std::vector<char> chunk(recordChunkSize);
    // Every byte but the last eight is summed in chunks, matching what RecordOut fed m_whole
    // before writing it.
    for (qint64 at = 0; at < status.size - 8; at += got) {
        if (readFileAt(file, at, chunk.data(), std::min<qint64>(recordChunkSize, status.size - 8 - at), got) || got == 0)
            return false;
        whole.add(chunk.data(), got);
    }
    char end[recordTrailerSize];
    // The trailer holds the 'E' mark at 0, the entry count at 1, the entries' checksum at 9 and
    // the whole checksum at 17.
    if (readFileAt(file, status.size - recordTrailerSize, end, recordTrailerSize, got) || got != recordTrailerSize
        || end[0] != endEntry || numberAt<quint64>(end + 17) != whole.value())
        return false;
    // The entries end at the trailer's 'E' mark, where a RecordIn over them stops.
    entriesEnd = status.size - recordTrailerSize;
    return true;
}
