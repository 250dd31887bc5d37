#include "scan/marker.h"

#include "os/os.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The marker as it appears in a file's bytes. A header with a UTF-16 or UTF-32
// byte-order mark holds it as wide characters, which must start on a
// character boundary; every other header is searched as ASCII-compatible bytes.
struct Needle {
    std::string bytes;
    int unit;
    size_t anchor; // index of the byte searched with memchr: the 'J', rare in C++
};

Needle widen(int unit, bool bigEndian)
{
    const std::string ascii = "Q_OBJECT";
    std::string bytes;
    for (char c : ascii) {
        std::string wide(size_t(unit), '\0');
        wide[bigEndian ? size_t(unit - 1) : 0] = c;
        bytes += wide;
    }
    return { bytes, unit, bytes.find('J') };
}

const Needle &needleFor(const char *start, qint64 size)
{
    static const Needle ascii = widen(1, false);
    static const Needle utf16le = widen(2, false);
    static const Needle utf16be = widen(2, true);
    static const Needle utf32le = widen(4, false);
    static const Needle utf32be = widen(4, true);
    const auto startsWith = [&](const char *bom, qint64 length) {
        return size >= length && std::memcmp(start, bom, size_t(length)) == 0;
    };
    if (startsWith("\xFF\xFE\0\0", 4))
        return utf32le;
    if (startsWith("\0\0\xFE\xFF", 4))
        return utf32be;
    if (startsWith("\xFF\xFE", 2))
        return utf16le;
    if (startsWith("\xFE\xFF", 2))
        return utf16be;
    return ascii;
}

// Offset of the first needle at or after from in data[0, size), or -1.
qint64 find(const char *data, qint64 size, qint64 from, const Needle &needle)
{
    const qint64 length = qint64(needle.bytes.size());
    const qint64 anchor = qint64(needle.anchor);
    for (qint64 start = from; start + length <= size; ++start) {
        const void *hit = std::memchr(data + start + anchor, needle.bytes[needle.anchor],
                                      size_t(size - length - start + 1));
        if (!hit)
            return -1;
        start = static_cast<const char *>(hit) - data - anchor;
        if (std::memcmp(data + start, needle.bytes.data(), size_t(length)) == 0)
            return start;
    }
    return -1;
}

bool isIdentifierByte(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The name in Q_PLUGIN_METADATA(IID "..." FILE "name") within text, or
// nothing: moc embeds that file, so the output depends on it too.
QByteArray pluginMetadataFile(const char *text, qint64 size)
{
    const QByteArray bytes = QByteArray::fromRawData(text, int(size));
    for (int at = bytes.indexOf("Q_PLUGIN_METADATA"); at >= 0; at = bytes.indexOf("Q_PLUGIN_METADATA", at + 1)) {
        const int open = at + int(qstrlen("Q_PLUGIN_METADATA"));
        const int close = bytes.indexOf(')', open);
        if (close < 0)
            return QByteArray();
        const QByteArray arguments = bytes.mid(open, close - open).trimmed();
        if (!arguments.startsWith('('))
            continue; // the macro's own definition, or a word that merely starts so
        for (int file = arguments.indexOf("FILE"); file >= 0; file = arguments.indexOf("FILE", file + 1)) {
            if (file > 0 && isIdentifierByte(arguments[file - 1]))
                continue;
            const QByteArray rest = arguments.mid(file + 4).trimmed();
            const int end = rest.indexOf('"', 1);
            if (rest.startsWith('"') && end > 1)
                return rest.mid(1, end - 1);
        }
    }
    return QByteArray();
}

} // namespace

bool containsQObjectMarker(int fd, QByteArray *pluginMetadata)
{
    constexpr qint64 chunkSize = 256 * 1024;
    constexpr qint64 longestNeedle = 32;
    // One buffer for the whole run: the tool is single-threaded, and a header
    // costs no allocation.
    static char buffer[chunkSize + longestNeedle];

    const Needle *needle = nullptr;
    qint64 carried = 0; // bytes kept from the last chunk, for a marker split across two
    qint64 offset = 0;  // file offset of buffer[0]
    for (;;) {
        const qint64 got = std::max<qint64>(readFile(fd, buffer + carried, chunkSize), 0);
        const qint64 size = carried + got;
        if (!needle)
            needle = &needleFor(buffer, size);
        for (qint64 at = find(buffer, size, 0, *needle); at >= 0; at = find(buffer, size, at + 1, *needle)) {
            if ((offset + at) % needle->unit != 0) // the byte-order mark is one unit long
                continue;
            // The plugin's metadata is looked for in what is read already:
            // the whole of any header shorter than a chunk.
            if (pluginMetadata && needle->unit == 1)
                *pluginMetadata = pluginMetadataFile(buffer, size);
            return true;
        }
        if (got < chunkSize) // a short read of a regular file: its end (or an error)
            return false;
        // A file longer than one chunk must be a regular one before it is
        // read on: a device in a header's place would never end.
        FileStatus status;
        if (offset == 0 && fileStatusOf(fd, status) != 0)
            return false;
        carried = std::min(size, qint64(needle->bytes.size()) - 1);
        std::memmove(buffer, buffer + size - carried, size_t(carried));
        offset += size - carried;
    }
}
