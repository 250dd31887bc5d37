#include "find/sentinelname.h"

#include <QCryptographicHash>

#include <cstring>

namespace {

constexpr char prefix[] = ".kelvor-";
constexpr int prefixLength = sizeof prefix - 1;
// The longest name most file systems take (NAME_MAX; 255 UTF-16 units on
// Windows, which UTF-8 bytes never undercount).
constexpr int longestName = 255;

} // namespace

QByteArrayList sentinelNames(const QByteArray &outputName)
{
    const QByteArray hashed = prefix + QCryptographicHash::hash(outputName, QCryptographicHash::Sha256).toHex();
    if (prefixLength + outputName.size() > longestName)
        return { hashed };
    return { prefix + outputName, hashed };
}

bool isSentinelName(const char *name, int length)
{
    if (length < prefixLength)
        return false;
#ifdef Q_OS_WIN
    // Names match without regard to case there: a sentinel may come back
    // from a copy or a share as ".KELVOR-UI_A.H".
    for (int i = 0; i < prefixLength; ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
        if (c != prefix[i])
            return false;
    }
    return true;
#else
    return std::memcmp(name, prefix, size_t(prefixLength)) == 0;
#endif
}
