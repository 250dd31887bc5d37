#include "report/console.h"

#include "paths/paths.h"

#include <iostream>

namespace {

// Message text becomes bytes here, in the locale's encoding, one write a line.
void writeLine(std::ostream &stream, const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    stream.write(bytes.constData(), bytes.size());
}

} // namespace

void Console::printMessage(const QString &message)
{
    writeLine(std::cout, QLatin1String("kelvor : ") + message);
}

void Console::printError(const QString &message)
{
    m_errorSeen = true;
    flush();
    writeLine(std::cerr, QLatin1String("kelvor : error: ") + message);
}

void Console::printWarning(const QString &message)
{
    flush();
    writeLine(std::cerr, QLatin1String("kelvor : warning: ") + message);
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
    std::cout.flush();
}
