#include "generate/pluginmetadata.h"

#include "os/interrupt.h"

#include <QSet>

#include <algorithm>
#include <cstring>

namespace {

// How far back from a literal's end its start, and the literals written
// before it, are looked for: past any path a file system takes.
constexpr qint64 longestName = 32 * 1024;
// How many literals written one after another are joined at most.
constexpr int joinedLiterals = 8;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isWordByte(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether the quote at text[at] is escaped: an odd number of backslashes
// before it.
bool escaped(const char *text, qint64 at)
{
    qint64 slashes = 0;
    while (at - 1 - slashes >= 0 && text[at - 1 - slashes] == '\\')
        ++slashes;
    return slashes % 2 == 1;
}

// The literal's opening quote, for its closing one at close: on the same
// line, not escaped; -1 when there is none in reach.
qint64 openingQuote(const char *text, qint64 close)
{
    for (qint64 at = close - 1; at >= 0 && close - at <= longestName; --at) {
        if (text[at] == '\n')
            return -1;
        if (text[at] == '"' && !escaped(text, at))
            return at;
    }
    return -1;
}

// The literal's closing quote, for its opening one at open; -1 when there
// is none on its line, in what is read so far.
qint64 closingQuote(const char *text, qint64 size, qint64 open)
{
    for (qint64 at = open + 1; at < size && at - open <= longestName; ++at) {
        if (text[at] == '\n')
            return -1;
        if (text[at] == '"' && !escaped(text, at))
            return at;
    }
    return -1;
}

// A backslash that ends a line joins it to the next, wherever it stands:
// moc's preprocessor does so before it reads a literal.
bool isSplice(const char *data, qint64 size, qint64 at)
{
    return data[at] == '\\' && (at + 1 == size || data[at + 1] == '\n' || data[at + 1] == '\r');
}

// Reads the names in a header's text fed a chunk at a time. Memory stays
// flat: what a name may reach back into is kept of one chunk for the next.
class Scan
{
public:
    // The next chunk; last tells that no more come.
    void feed(const char *data, qint64 size, bool last)
    {
        // Nearly every header comes in one chunk, without a line's end
        // escaped: read where it lies.
        if (last && m_tail.isEmpty() && m_held.isEmpty() && !holdsSplice(data, size)) {
            scan(data, size);
            return;
        }
        QByteArray text;
        text.reserve(int(m_tail.size() + size));
        text = m_tail;
        const qint64 from = text.size();
        appendSpliced(text, data, size);
        scan(text.constData(), text.size(), from);
        if (!last)
            keepTail(text.constData(), text.size());
    }

    QList<QByteArray> names;

private:
    static bool holdsSplice(const char *data, qint64 size)
    {
        for (const char *at = data; (at = static_cast<const char *>(std::memchr(at, '\\', size_t(data + size - at))));
             ++at) {
            if (isSplice(data, size, at - data))
                return true;
        }
        return false;
    }

    // data after what was held back of the last chunk, every escaped line's
    // end taken out; a backslash (and a carriage return) at the end is held
    // back, for the next chunk may start with the line's end.
    void appendSpliced(QByteArray &text, const char *data, qint64 size)
    {
        QByteArray joined;
        if (!m_held.isEmpty()) { // rare: a chunk that ended in a backslash
            joined = m_held + QByteArray(data, int(size));
            data = joined.constData();
            size = joined.size();
            m_held.clear();
        }
        const char *bytes = data;
        const qint64 length = size;
        for (qint64 at = 0; at < length;) {
            const char *slash = static_cast<const char *>(std::memchr(bytes + at, '\\', size_t(length - at)));
            const qint64 stop = slash ? slash - bytes : length;
            text.append(bytes + at, int(stop - at));
            if (!slash)
                break;
            if (stop + 1 == length || (stop + 2 == length && bytes[stop + 1] == '\r')) {
                m_held = QByteArray(bytes + stop, int(length - stop));
                break;
            }
            if (bytes[stop + 1] == '\n')
                at = stop + 2;
            else if (bytes[stop + 1] == '\r')
                at = stop + (bytes[stop + 2] == '\n' ? 3 : 2); // CRLF, or a CR alone
            else {
                text.append('\\');
                at = stop + 1;
            }
        }
    }

    void keepTail(const char *text, qint64 size)
    {
        const qint64 kept = std::min(size, longestName);
        m_tail = QByteArray(text + size - kept, int(kept));
    }

    // The names whose literals end at or after from, where the text read
    // before ended.
    void scan(const char *text, qint64 size, qint64 from = 0)
    {
        // "….json": a 'j' is rare in C++, so memchr skips far between tries.
        const char *start = text + std::max<qint64>(from - 4, 0);
        for (char j : { 'j', 'J' }) {
            for (const char *at = start; (at = static_cast<const char *>(std::memchr(at, j, size_t(text + size - at))));
                 ++at) {
                const qint64 p = at - text;
                if (p >= 1 && p + 4 < size && text[p - 1] == '.' && lower(text[p + 1]) == 's'
                    && lower(text[p + 2]) == 'o' && lower(text[p + 3]) == 'n' && text[p + 4] == '"')
                    endsAt(text, p + 4);
            }
        }
        // FILE "name", whatever the name ends in.
        for (const char *hit = text; (hit = static_cast<const char *>(std::memchr(hit, 'F', size_t(text + size - hit))));
             ++hit) {
            const qint64 at = hit - text;
            if (at + 4 > size || std::memcmp(hit, "FILE", 4) != 0 || (at > 0 && isWordByte(text[at - 1]))
                || (at + 4 < size && isWordByte(text[at + 4])))
                continue;
            qint64 open = at + 4;
            while (open < size && isSpace(text[open]))
                ++open;
            if (open < size && text[open] == '"')
                startsAt(text, size, open);
        }
    }

    // A literal, and the literals written right before it, joined.
    void endsAt(const char *text, qint64 close)
    {
        QByteArray name;
        for (int joined = 0; joined < joinedLiterals; ++joined) {
            const qint64 open = openingQuote(text, close);
            if (open < 0)
                return;
            name.prepend(text + open + 1, int(close - open - 1));
            add(name);
            for (close = open - 1; close >= 0 && open - close <= longestName && isSpace(text[close]);)
                --close;
            if (close < 0 || text[close] != '"')
                return;
        }
    }

    // A literal, and the literals written right after it, joined.
    void startsAt(const char *text, qint64 size, qint64 open)
    {
        QByteArray name;
        for (int joined = 0; joined < joinedLiterals; ++joined) {
            const qint64 close = closingQuote(text, size, open);
            if (close < 0)
                return;
            name.append(text + open + 1, int(close - open - 1));
            add(name);
            for (open = close + 1; open < size && open - close <= longestName && isSpace(text[open]);)
                ++open;
            if (open >= size || text[open] != '"')
                return;
        }
    }

    void add(const QByteArray &name)
    {
        if (!name.isEmpty() && !m_seen.contains(name)) {
            m_seen.insert(name);
            names << name;
        }
    }

    QByteArray m_tail; // the last bytes of the text read so far, lines joined
    QByteArray m_held; // a backslash, and a carriage return, that may join two lines
    QSet<QByteArray> m_seen;
};

} // namespace

QList<QByteArray> pluginMetadataFiles(const File &header, const TextRead &read)
{
    Scan scan;
    if (read.wholeFile) {
        scan.feed(read.data, read.size, true);
        return scan.names;
    }
    // A header longer than a chunk, rare: read again from its start.
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    qint64 got = 0;
    for (qint64 offset = 0; !readFileAt(header, offset, chunk.data(), chunk.size(), got) && got > 0; offset += got) {
        if (interruption())
            return {};
        scan.feed(chunk.constData(), got, false);
    }
    scan.feed("", 0, true);
    return scan.names;
}

QList<QByteArray> pluginMetadataFilesIn(const QList<QByteArray> &chunks)
{
    Scan scan;
    for (int i = 0; i < chunks.size(); ++i)
        scan.feed(chunks[i].constData(), chunks[i].size(), i + 1 == chunks.size());
    return scan.names;
}
