/*
 * Keeps one directory's names in a single string, each followed by a '\0' and, when sorting is
 * wanted, by its case-folded key. Items hold offsets into that string, so its growth leaves them
 * valid. sortNames orders by folded key, then by raw bytes, and compareNames gives the same order
 * for two names outside any list.
 */
#include "scan/namelist.h"

#include "paths/paths.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace {

bool isAscii(const char *name, int length)
{
    for (int i = 0; i < length; ++i) {
        if (uchar(name[i]) >= 0x80)
            return false;
    }
    return true;
}

// Each name is folded once, not at every comparison. Plain ASCII, nearly
// every name, folds byte by byte; other names fold as the text they read as.
void appendFolded(std::string &bytes, const char *name, int length)
{
    if (isAscii(name, length)) {
        const size_t at = bytes.size();
        bytes.append(name, size_t(length));
        for (size_t i = at; i < bytes.size(); ++i) {
            if (bytes[i] >= 'A' && bytes[i] <= 'Z')
                bytes[i] = char(bytes[i] - 'A' + 'a');
        }
        return;
    }
    // Non-ASCII names are decoded as path text, folded as Unicode, and stored as UTF-8.
    bytes += pathText(QByteArray(name, length)).toCaseFolded().toUtf8().toStdString();
}

} // namespace

void clearNames(NameList &list)
{
    list.bytes.clear();
    list.items.clear();
}

void addName(NameList &list, const DirEntry &entry, int role, bool inOrder)
{
    NameList::Item item{ int(list.bytes.size()), entry.nameLength, 0, 0, role, entry.isLink, entry.target, entry.listed };
    list.bytes.append(entry.name, size_t(entry.nameLength));
    list.bytes += '\0';
    // The key starts right after the name's '\0'; with inOrder false nothing is appended, so
    // keyLength comes out 0.
    item.key = int(list.bytes.size());
    if (inOrder)
        appendFolded(list.bytes, entry.name, entry.nameLength);
    item.keyLength = int(list.bytes.size()) - item.key;
    list.items.push_back(item);
}

int compareNames(const char *a, int aLength, const char *b, int bLength)
{
    int byKey = 0;
    if (isAscii(a, aLength) && isAscii(b, bLength)) {
        // Folded as they are compared: nearly every name, and no copy.
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        // Example: "Ab" and "ab" fold equal here, so byKey stays 0 and the raw bytes decide: 'A'
        // is 0x41, below 'a' at 0x61, so "Ab" sorts first.
        for (int i = 0; i < aLength && i < bLength && byKey == 0; ++i)
            byKey = int(uchar(fold(a[i]))) - int(uchar(fold(b[i])));
        if (byKey == 0)
            byKey = aLength - bLength;
    } else {
        std::string keys;
        appendFolded(keys, a, aLength);
        const size_t split = keys.size();
        appendFolded(keys, b, bLength);
        // Compares the first name's folded key, keys[0, split), with the second's, the rest of
        // keys.
        byKey = keys.compare(0, split, keys, split, std::string::npos);
    }
    if (byKey != 0)
        return byKey;
    const int common = std::memcmp(a, b, size_t(std::min(aLength, bLength)));
    return common != 0 ? common : aLength - bLength;
}

void sortNames(NameList &list)
{
    const char *bytes = list.bytes.data();
    const auto compare = [bytes](int a, int aLength, int b, int bLength) {
        // With a common prefix the shorter sorts first: "ab" before "abc", as the length
        // difference is negative.
        const int common = std::memcmp(bytes + a, bytes + b, size_t(std::min(aLength, bLength)));
        return common != 0 ? common : aLength - bLength;
    };
    std::sort(list.items.begin(), list.items.end(), [&](const NameList::Item &a, const NameList::Item &b) {
        const int byKey = compare(a.key, a.keyLength, b.key, b.keyLength);
        return byKey != 0 ? byKey < 0 : compare(a.name, a.nameLength, b.name, b.nameLength) < 0;
    });
}
