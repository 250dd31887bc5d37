/*
 * Writes the tool's standard output and error through the process's standard handles, and encodes
 * console lines in the ANSI code page.
 */
#include "os/console.h"

#include "os/windows.h"

OsError writeStandard(StandardStream stream, const QByteArray &bytes)
{
    const HANDLE handle = GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return OsError{ ERROR_INVALID_HANDLE }; // a windowed program started without them
    for (qint64 written = 0; written < bytes.size();) {
        DWORD wrote = 0;
        if (!WriteFile(handle, bytes.constData() + written, DWORD(bytes.size() - written), &wrote, nullptr))
            return lastError();
        // A partial write advances by what it took, and the loop writes the rest.
        written += wrote;
    }
    return {};
}

QByteArray consoleLine(const QString &text)
{
    // WC_NO_BEST_FIT_CHARS: "COM⁴.h" must not be shown as COM4.h, a device's name.
    const QString line = text + QLatin1String("\r\n");
    const wchar_t *source = wide(line);
    // The first call, given no buffer, only measures the converted length; the second fills a
    // buffer of that size. A failed measure gives an empty line.
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, source, int(line.size()), nullptr, 0, "?",
                                           nullptr);
    QByteArray bytes(length > 0 ? length : 0, '\0');
    if (length > 0)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, source, int(line.size()), bytes.data(), length, "?", nullptr);
    return bytes;
}
