#include "find/marker.h"

#include "os/interrupt.h"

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
    size_t anchor; // index of the byte searched with memchr: the rarest in C++ text
};

Needle widen(const std::string &ascii, int unit, bool bigEndian)
{
    std::string bytes;
    for (char c : ascii) {
        std::string wide(size_t(unit), '\0');
        wide[bigEndian ? size_t(unit - 1) : 0] = c;
        bytes += wide;
    }
    // 'J' in "Q_OBJECT": rare in C++, so memchr skips far between candidates.
    const size_t rare = ascii.find('J');
    const size_t anchor = rare == std::string::npos ? 0 : rare * size_t(unit) + (bigEndian ? size_t(unit - 1) : 0);
    return { bytes, unit, anchor };
}

// The marker's five forms, made once for the marker last asked for.
struct Needles {
    std::string marker;
    Needle ascii, utf16le, utf16be, utf32le, utf32be;
};

const Needles &needlesFor(std::string_view marker)
{
    // A pure cache, the same for every run: the needles only depend on the
    // marker, and making them for each header would cost an allocation.
    static Needles needles;
    if (needles.marker != marker) {
        const std::string ascii(marker);
        needles = { ascii, widen(ascii, 1, false), widen(ascii, 2, false), widen(ascii, 2, true),
                    widen(ascii, 4, false), widen(ascii, 4, true) };
    }
    return needles;
}

const Needle &needleFor(const Needles &needles, const char *start, qint64 size)
{
    const auto startsWith = [&](const char *bom, qint64 length) {
        return size >= length && std::memcmp(start, bom, size_t(length)) == 0;
    };
    if (startsWith("\xFF\xFE\0\0", 4))
        return needles.utf32le;
    if (startsWith("\0\0\xFE\xFF", 4))
        return needles.utf32be;
    if (startsWith("\xFF\xFE", 2))
        return needles.utf16le;
    if (startsWith("\xFE\xFF", 2))
        return needles.utf16be;
    return needles.ascii;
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

} // namespace

bool containsMarker(const File &file, std::string_view marker, TextRead *read, OsError *error)
{
    constexpr qint64 chunkSize = 256 * 1024;
    constexpr qint64 longestNeedle = 16 * 4;
    // A pure cache: one buffer for the whole run, whose content never
    // outlives a search (but for what read points to). The tool is
    // single-threaded, and a header costs no allocation.
    static char buffer[chunkSize + longestNeedle];

    const Needles &needles = needlesFor(marker);
    const Needle *needle = nullptr;
    qint64 carried = 0; // bytes kept from the last chunk, for a marker split across two
    qint64 offset = 0;  // file offset of buffer[0]
    for (;;) {
        qint64 got = 0;
        if (const OsError failed = readFile(file, buffer + carried, chunkSize, got); failed && error)
            *error = failed; // and the text ends here, as at its end
        const qint64 size = carried + got;
        if (!needle)
            needle = &needleFor(needles, buffer, size);
        for (qint64 at = find(buffer, size, 0, *needle); at >= 0; at = find(buffer, size, at + 1, *needle)) {
            if ((offset + at) % needle->unit != 0) // the byte-order mark is one unit long
                continue;
            if (read)
                *read = { buffer, size, offset == 0 && got < chunkSize };
            return true;
        }
        if (got < chunkSize) // a short read of a regular file: its end (or an error)
            return false;
        if (interruption()) // a header of gigabytes must not hold up Ctrl-C
            return false;
        // A file longer than one chunk must be a regular one before it is
        // read on: a device in a header's place would never end.
        FileStatus status;
        if (offset == 0 && fileStatusOf(file, status))
            return false;
        carried = std::min(size, qint64(needle->bytes.size()) - 1);
        std::memmove(buffer, buffer + size - carried, size_t(carried));
        offset += size - carried;
    }
}
