#include "report/console.h"

#include "os/console.h"
#include "paths/paths.h"

void Console::printMessage(const QString &message)
{
    // Kept until a flush, or until they fill a pipe's worth: a few writes a
    // run, not one a line.
    m_pending += consoleLine(QLatin1String("kelvor : ") + message);
    if (m_pending.size() >= 64 * 1024)
        flush();
}

void Console::printError(const QString &message)
{
    m_errorSeen = true;
    flush();
    writeStandard(StandardStream::Error, consoleLine(QLatin1String("kelvor : error: ") + message));
}

void Console::printWarning(const QString &message)
{
    flush();
    writeStandard(StandardStream::Error, consoleLine(QLatin1String("kelvor : warning: ") + message));
}

void Console::printUnreadable(const QByteArray &path, OsError error)
{
    const QString message = QLatin1String("cannot read ") + displayText(path.isEmpty() ? QByteArray(".") : path)
        + QLatin1String(": ") + errorText(error);
    if (outOfDescriptors(error))
        printError(message);
    else
        printWarning(message);
}

void Console::flush()
{
    // What a closed stream cannot take is dropped, as the spoken word is.
    if (!m_pending.isEmpty())
        writeStandard(StandardStream::Output, m_pending);
    m_pending.clear();
}
