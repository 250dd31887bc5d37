/*
 * Writes the tool's standard output and error through descriptors 1 and 2, and encodes console
 * lines in the locale's encoding.
 */
#include "os/console.h"

#include "os/posix.h"

#include <unistd.h>

OsError writeStandard(StandardStream stream, const QByteArray &bytes)
{
    const int fd = stream == StandardStream::Output ? 1 : 2;
    for (qint64 written = 0; written < bytes.size();) {
        const ssize_t got = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (got < 0 && errno != EINTR)
            return lastError();
        // A write cut short by a signal returns -1 with EINTR, adds nothing, and is tried again.
        written += got > 0 ? got : 0;
    }
    return {};
}

QByteArray consoleLine(const QString &text)
{
    return (text + QLatin1Char('\n')).toLocal8Bit();
}
