#include "generate/headerrecord.h"

#include "os/ownfile.h"
#include "scan/namelist.h"

#include <QCryptographicHash>
#include <QList>

#include <algorithm>
#include <cstring>

bool stillHolds(const FileStatus &then, bool settled, const FileStatus &now)
{
    return settled && now.type == FileType::Regular && then.type == FileType::Regular
        && now.size == then.size && now.modified == then.modified && now.changed == then.changed
        && now.inode == then.inode && now.device == then.device;
}

bool settledAt(const FileStatus &facts, const FileTime &listedAt, qint64 mappedWriteWindow)
{
    if (mappedWriteWindow < 0)
        return false;
    FileTime before = clearlyBefore(listedAt);
    before.seconds -= mappedWriteWindow;
    return facts.modified < before && facts.changed < before;
}

namespace {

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
constexpr char magic[] = "kelvor header record 2\n";
constexpr int magicLength = sizeof magic - 1;
constexpr quint32 longestText = 1 << 20; // a path or a name longer than any a system takes
constexpr int chunkSize = 64 * 1024;
constexpr char directoryEntry = 'D';
constexpr char fileEntry = 'F';
constexpr char endEntry = 'E';
constexpr quint8 markerFlag = 1;
constexpr quint8 settledFlag = 2;
constexpr quint8 outputFlag = 4;
constexpr quint8 outputSettledFlag = 8;
constexpr quint8 listedFlag = 16;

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

// The fixed parts of an entry: the file's facts and its flags after its
// name; its output's facts and the stamp's length after them.
constexpr int factsSize = 7 * 8 + 1;
constexpr int outputSize = 7 * 8 + 1;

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
    RecordIn(const File &file, qint64 offset) : m_file(file), m_offset(offset), m_base(offset), m_buffer(chunkSize) {}

    // The next entry; false at the end, or where the record is not as
    // kelvor writes it.
    bool entry(Entry &entry)
    {
        if (!ensure(1 + 4))
            return false;
        entry.kind = m_buffer[size_t(m_at)];
        if (entry.kind == endEntry)
            return false;
        const quint32 length = numberAt<quint32>(m_buffer.data() + m_at + 1);
        const qint64 rest = entry.kind == fileEntry ? factsSize : 0;
        if ((entry.kind != fileEntry && entry.kind != directoryEntry) || length > longestText
            || !ensure(1 + 4 + qint64(length) + rest))
            return false;
        qint64 size = 1 + 4 + qint64(length) + rest;
        const quint8 flags = rest ? quint8(m_buffer[size_t(m_at + size - 1)]) : 0;
        if (flags & outputFlag) { // and the output's facts, and its stamp
            if (!ensure(size + outputSize))
                return false;
            size += outputSize;
            const quint8 stampLength = quint8(m_buffer[size_t(m_at + size - 1)]);
            if (!ensure(size + stampLength))
                return false;
            size += stampLength;
        }
        qint64 listedAt = size;
        if (flags & listedFlag) { // and what the collection lists
            if (!ensure(size + 4))
                return false;
            const quint32 count = numberAt<quint32>(m_buffer.data() + m_at + size);
            size += 4;
            for (quint32 i = 0; i < count; ++i) {
                if (!ensure(size + 4))
                    return false;
                const quint32 itemLength = numberAt<quint32>(m_buffer.data() + m_at + size);
                if (itemLength > longestText || !ensure(size + 4 + itemLength))
                    return false;
                size += 4 + qint64(itemLength);
            }
        }
        const char *at = m_buffer.data() + m_at + 1 + 4;
        entry.text = at;
        entry.textLength = int(length);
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
                at = factsAt(at + 1, header.output);
                header.stamp = QByteArray(at + 1, quint8(at[0]));
            }
            header.listedKnown = flags & listedFlag;
            header.listed.clear();
            if (header.listedKnown) {
                const char *item = entry.text - 1 - 4 + listedAt;
                const quint32 count = numberAt<quint32>(item);
                for (item += 4; header.listed.size() < qsizetype(count); item += 4 + numberAt<quint32>(item))
                    header.listed << QByteArray(item + 4, int(numberAt<quint32>(item)));
            }
        }
        return true;
    }

private:
    // A file's facts as written, and where what follows them begins.
    static const char *factsAt(const char *at, FileStatus &facts)
    {
        facts.type = FileType::Regular;
        facts.size = numberAt<qint64>(at);
        facts.modified = { numberAt<qint64>(at + 8), numberAt<qint64>(at + 16) };
        facts.changed = { numberAt<qint64>(at + 24), numberAt<qint64>(at + 32) };
        facts.inode = numberAt<quint64>(at + 40);
        facts.device = numberAt<quint64>(at + 48);
        return at + 56;
    }
public:

private:
    // Whether size bytes from m_at are in the buffer, read on as needed.
    bool ensure(qint64 size)
    {
        if (m_end - m_at >= size)
            return true;
        std::memmove(m_buffer.data(), m_buffer.data() + m_at, size_t(m_end - m_at));
        m_base += m_at;
        m_end -= m_at;
        m_at = 0;
        if (qint64(m_buffer.size()) < size)
            m_buffer.resize(size_t(size));
        while (m_end < size) {
            qint64 got = 0;
            if (readFileAt(m_file, m_offset, m_buffer.data() + m_end, qint64(m_buffer.size()) - m_end, got) || got == 0)
                return false;
            m_offset += got;
            m_end += got;
        }
        return true;
    }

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
    explicit RecordOut(File &file) : m_file(file), m_buffer(chunkSize) {}

    void write(const void *data, qint64 size)
    {
        if (m_used + size > qint64(m_buffer.size())) {
            flush();
            if (size > qint64(m_buffer.size()))
                m_buffer.resize(size_t(size));
        }
        std::memcpy(m_buffer.data() + m_used, data, size_t(size));
        m_used += size;
    }
    template <typename Number> void number(Number value) { write(&value, sizeof value); }
    void text(const char *data, int length)
    {
        number(quint32(length));
        write(data, length);
    }
    // From here on the bytes are entries, up to and with the end's mark,
    // whose own checksum tells whether two records hold the same.
    void startEntries()
    {
        m_entriesFrom = m_used;
        m_inEntries = true;
    }
    void endEntries()
    {
        flush();
        m_inEntries = false;
    }
    quint64 entriesSum() const { return m_entries.value(); }
    quint64 wholeSum()
    {
        flush();
        return m_whole.value();
    }
    void flush()
    {
        m_whole.add(m_buffer.data(), m_used);
        if (m_inEntries)
            m_entries.add(m_buffer.data() + m_entriesFrom, m_used - m_entriesFrom);
        m_entriesFrom = 0;
        if (!m_failed && writeFile(m_file, QByteArray::fromRawData(m_buffer.data(), int(m_used))))
            m_failed = true;
        m_used = 0;
    }
    bool failed() const { return m_failed; }

private:
    File &m_file;
    std::vector<char> m_buffer;
    qint64 m_used = 0;
    qint64 m_entriesFrom = 0;
    bool m_inEntries = false;
    Checksum m_whole;
    Checksum m_entries;
    bool m_failed = false;
};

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

// The record read, and the record written, of one root.
class HeaderRecordFile
{
public:
    explicit HeaderRecordFile(const QByteArray &root)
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

    void enterDirectory(const QByteArray &path)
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

    const RecordedHeader *find(const QByteArray &name)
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

    // Each entry this run would write is first held against the record
    // read: while they are the same, one after another, nothing is written.
    // At the first that differs, the new record is started with what was the
    // same so far, copied from the old one.
    void note(const QByteArray &name, const RecordedHeader &header)
    {
        if (!m_pathNoted) {
            m_pathNoted = true;
            if (!matches(m_inOldDirectory, m_oldDirectory))
                diverge();
            if (m_out) {
                m_out->number(directoryEntry);
                m_out->text(m_path.constData(), int(m_path.size()));
            }
            ++m_written;
        }
        const bool recorded = m_next.kind == fileEntry && m_next.textIs(name);
        if (!matches(recorded && sameAs(m_next.header, header), { m_next.start, m_next.end }))
            diverge();
        if (m_out) {
            const bool output = header.output.type == FileType::Regular && header.stamp.size() < 256;
            m_out->number(fileEntry);
            m_out->text(name.constData(), int(name.size()));
            writeFacts(header.facts, quint8((header.marker ? markerFlag : 0) | (header.settled ? settledFlag : 0)
                                            | (output ? outputFlag : 0)
                                            | (output && header.outputSettled ? outputSettledFlag : 0)
                                            | (header.listedKnown ? listedFlag : 0)));
            if (output) {
                writeFacts(header.output, quint8(header.stamp.size()));
                m_out->write(header.stamp.constData(), header.stamp.size());
            }
            if (header.listedKnown) {
                m_out->number(quint32(header.listed.size()));
                for (const QByteArray &listed : header.listed)
                    m_out->text(listed.constData(), int(listed.size()));
            }
        }
        ++m_written;
        if (recorded)
            next();
    }

    void close(bool walkedThrough)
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
        m_out->number(endEntry);
        m_out->endEntries();
        m_out->number(quint64(m_written));
        m_out->number(m_out->entriesSum());
        const quint64 sum = m_out->wholeSum();
        m_out->number(sum);
        m_out->flush();
        // Windows replaces no file another handle holds: the old one goes first.
        m_in.reset();
        m_old.close();
        if (!m_out->failed())
            finishOwnReplacement(m_dir, m_name.constData(), m_new);
        else
            dropOwnReplacement(m_dir, m_name.constData(), m_new);
        m_out.reset();
    }

private:
    struct Span {
        qint64 start = 0;
        qint64 end = 0;
    };

    static bool sameFacts(const FileStatus &a, const FileStatus &b)
    {
        return a.type == b.type && a.size == b.size && a.modified == b.modified && a.changed == b.changed
            && a.inode == b.inode && a.device == b.device;
    }
    static bool sameAs(const RecordedHeader &a, const RecordedHeader &b)
    {
        const bool output = a.output.type == FileType::Regular;
        return a.marker == b.marker && a.settled == b.settled && sameFacts(a.facts, b.facts)
            && sameFacts(a.output, b.output)
            && (!output || (a.outputSettled == b.outputSettled && a.stamp == b.stamp))
            && a.listedKnown == b.listedKnown && a.listed == b.listed;
    }

    // A file's facts, then a byte: its flags, or its stamp's length.
    void writeFacts(const FileStatus &facts, quint8 last)
    {
        char fixed[factsSize];
        const qint64 numbers[] = { facts.size, facts.modified.seconds, facts.modified.nanoseconds,
                                   facts.changed.seconds, facts.changed.nanoseconds, qint64(facts.inode),
                                   qint64(facts.device) };
        std::memcpy(fixed, numbers, sizeof numbers);
        fixed[56] = char(last);
        m_out->write(fixed, factsSize);
    }

    // Whether the entry written now is the old record's next one, the same:
    // then it is passed over, not written.
    bool matches(bool same, const Span &old)
    {
        if (m_diverged || !same || old.start != m_matchedTo)
            return false;
        m_matchedTo = old.end;
        return true;
    }

    // Whether the record read is one to believe: as kelvor writes it, whole,
    // of this root, and written by a clock no later than now. Its bytes are
    // summed once, before any of it is used.
    bool believe()
    {
        FileStatus status;
        char head[magicLength + 4];
        qint64 got = 0;
        if (fileStatusOf(m_old, status) || readFileAt(m_old, 0, head, sizeof head, got) || got != qint64(sizeof head)
            || std::memcmp(head, magic, magicLength) != 0)
            return false;
        const quint32 rootLength = numberAt<quint32>(head + magicLength);
        if (rootLength != quint32(m_root.size()))
            return false;
        QByteArray rest(int(rootLength) + 16, Qt::Uninitialized);
        if (readFileAt(m_old, sizeof head, rest.data(), rest.size(), got) || got != rest.size()
            || std::memcmp(rest.constData(), m_root.constData(), rootLength) != 0)
            return false;
        const FileTime written{ numberAt<qint64>(rest.constData() + rootLength),
                                numberAt<qint64>(rest.constData() + rootLength + 8) };
        m_entriesAt = qint64(sizeof head) + rest.size();
        constexpr qint64 trailer = 1 + 3 * 8;
        if (clockNow() < written || status.size < m_entriesAt + trailer)
            return false;
        Checksum whole;
        std::vector<char> chunk(chunkSize);
        for (qint64 at = 0; at < status.size - 8; at += got) {
            if (readFileAt(m_old, at, chunk.data(), std::min<qint64>(chunkSize, status.size - 8 - at), got) || got == 0)
                return false;
            whole.add(chunk.data(), got);
        }
        char end[trailer];
        if (readFileAt(m_old, status.size - trailer, end, trailer, got) || got != trailer || end[0] != endEntry
            || numberAt<quint64>(end + 17) != whole.value())
            return false;
        m_oldEnd = status.size - trailer;
        return true;
    }

    void next()
    {
        if (!m_in || !m_in->entry(m_next)) {
            m_next.kind = endEntry;
            m_in.reset();
        }
    }

    // From here on this run's record is written: its head, and what it had
    // the same as the old one up to here, copied.
    void diverge()
    {
        if (m_diverged)
            return;
        m_diverged = true;
        bool busy = false;
        if (m_dir.isEmpty() || startOwnReplacement(m_dir, m_name.constData(), m_new, busy) || busy || !m_new.isOpen())
            return;
        m_out = std::make_unique<RecordOut>(m_new);
        const FileTime now = clockNow();
        m_out->write(magic, magicLength);
        m_out->text(m_root.constData(), int(m_root.size()));
        m_out->number(now.seconds);
        m_out->number(now.nanoseconds);
        m_out->startEntries();
        std::vector<char> chunk(chunkSize);
        qint64 got = 0;
        for (qint64 at = m_entriesAt; at < m_matchedTo; at += got) {
            if (readFileAt(m_old, at, chunk.data(), std::min<qint64>(chunkSize, m_matchedTo - at), got) || got == 0) {
                dropOwnReplacement(m_dir, m_name.constData(), m_new);
                m_out.reset();
                return;
            }
            m_out->write(chunk.data(), got);
        }
    }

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
    m_file.reset();
}
