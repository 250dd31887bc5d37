#pragma once

#include "os/files.h"
#include "remember/headerrecord.h"

#include <QByteArray>

#include <cstring>
#include <vector>

// The record of headers as bytes: how its entries are laid out, read and
// written as a stream, and summed. Nothing here opens, locks or replaces a
// file; that is the record file's (recordfile.h).
//
// The record's layout, each number in the machine's own order (a record
// read on another machine tells nothing it can use, and costs reads):
//   "kelvor header record 2\n", the root (u32 length, bytes), the clock
//   when written (i64 seconds, i64 nanoseconds);
//   entries in walk order: 'D', a directory below the root (u32, bytes),
//   and its headers and other inputs: 'F', the name (u32, bytes), size,
//   modification and change time (i64 each), inode and device (u64), flags
//   (marker, settled, output known, output settled, listed known); where the
//   output is known, its facts as the file's, and its stamp (u8, bytes);
//   where what a collection lists is known, their number (u32) and each
//   (u32, bytes);
//   'E', the number of entries and a checksum of them, then a checksum of
//   every byte before it.
constexpr char recordMagic[] = "kelvor header record 2\n";
constexpr int recordMagicLength = sizeof recordMagic - 1;
constexpr char directoryEntry = 'D';
constexpr char fileEntry = 'F';
constexpr char endEntry = 'E';
// The end: its mark, the number of entries, their checksum, and the
// checksum of every byte before the last.
constexpr qint64 recordTrailerSize = 1 + 3 * 8;
// How much is read or written at a time.
constexpr int recordChunkSize = 64 * 1024;

// A checksum of bytes as they stream by, eight at a time: enough to tell a
// record that was cut short or damaged from one as kelvor wrote it.
class Checksum
{
public:
    void add(const char *data, qint64 size)
    {
        m_length += size;
        qint64 at = 0;
        while (at < size && m_fill != 0)
            take(data[at++]);
        for (; at + 8 <= size; at += 8)
            mixWord(data + at);
        while (at < size)
            take(data[at++]);
    }
    quint64 value() const
    {
        Checksum last = *this;
        while (last.m_fill != 0)
            last.take(0);
        last.mix(quint64(m_length));
        return last.m_hash;
    }

private:
    void take(char byte)
    {
        m_word[m_fill & 7] = byte;
        if (++m_fill == 8)
            mixWord(m_word);
    }
    void mixWord(const char *bytes)
    {
        quint64 word;
        std::memcpy(&word, bytes, 8);
        mix(word);
        m_fill = 0;
    }
    void mix(quint64 word)
    {
        m_hash ^= word;
        m_hash = ((m_hash << 31) | (m_hash >> 33)) * 0x9E3779B97F4A7C15ULL;
    }

    quint64 m_hash = 0x6B656C766F72ULL;
    qint64 m_length = 0;
    char m_word[8] = {};
    int m_fill = 0;
};

// One entry of a record as it is read. Its text lies in the reader's
// buffer, valid until the next entry is read.
struct Entry {
    char kind = endEntry;
    const char *text = nullptr; // a directory's path, or a header's name
    int textLength = 0;
    RecordedHeader header;      // a header's
    qint64 start = 0;           // where it lies in the record
    qint64 end = 0;

    bool textIs(const QByteArray &other) const
    {
        return textLength == other.size() && std::memcmp(text, other.constData(), size_t(textLength)) == 0;
    }
};

template <typename Number> Number numberAt(const char *bytes)
{
    Number value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// A record's entries read a chunk at a time, from an offset on, each parsed
// where it lies in the buffer.
class RecordIn
{
public:
    RecordIn(const File &file, qint64 offset) : m_file(file), m_offset(offset), m_base(offset), m_buffer(recordChunkSize) {}

    // The next entry; false at the end, or where the record is not as
    // kelvor writes it.
    bool entry(Entry &entry);

private:
    // Whether size bytes from m_at are in the buffer, read on as needed.
    bool ensure(qint64 size);

    const File &m_file;
    qint64 m_offset; // of the next byte to read
    qint64 m_base;   // of the buffer's first byte
    std::vector<char> m_buffer;
    qint64 m_at = 0;
    qint64 m_end = 0;
};

// A record's bytes written a chunk at a time, summed as they go.
class RecordOut
{
public:
    explicit RecordOut(File &file) : m_file(file), m_buffer(recordChunkSize) {}

    void write(const void *data, qint64 size);
    template <typename Number> void number(Number value) { write(&value, sizeof value); }
    void text(const char *data, int length)
    {
        number(quint32(length));
        write(data, length);
    }
    // The record's head: its magic, its root and the clock now.
    void head(const QByteArray &root, const FileTime &now);
    // From here on the bytes are entries, up to and with the end's mark,
    // whose own checksum tells whether two records hold the same.
    void startEntries();
    void directory(const QByteArray &path);
    void file(const QByteArray &name, const RecordedHeader &header);
    // The end's mark, the entries' count and checksums, all written.
    void end(quint64 entries);
    bool failed() const { return m_failed; }

private:
    // A file's facts, then a byte: its flags, or its stamp's length.
    void facts(const FileStatus &facts, quint8 last);
    void flush();

    File &m_file;
    std::vector<char> m_buffer;
    qint64 m_used = 0;
    qint64 m_entriesFrom = 0;
    bool m_inEntries = false;
    Checksum m_whole;
    Checksum m_entries;
    bool m_failed = false;
};

// Whether two entries of a file would be written the same.
bool sameEntry(const RecordedHeader &a, const RecordedHeader &b);

// Whether the record in file is as kelvor writes it, whole, of root, and
// written by a clock no later than now: its bytes are summed once, before
// any of it is used. Where its entries start and end, when it is.
bool wholeRecordOf(const File &file, const QByteArray &root, qint64 &entriesAt, qint64 &entriesEnd);
