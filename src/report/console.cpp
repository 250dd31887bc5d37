#include "report/console.h"

#include "paths/paths.h"

#include <iostream>

namespace {

bool errorSeen = false;

// Message text becomes bytes here, in the locale's encoding, one write a line.
void writeLine(std::ostream &stream, const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    stream.write(bytes.constData(), bytes.size());
}

} // namespace

void printMessage(const QString &message)
{
    writeLine(std::cout, QLatin1String("kelvor : ") + message);
}

void printError(const QString &message)
{
    errorSeen = true;
    flushConsole();
    writeLine(std::cerr, QLatin1String("kelvor : error: ") + message);
}

void printWarning(const QString &message)
{
    flushConsole();
    writeLine(std::cerr, QLatin1String("kelvor : warning: ") + message);
}

void printUnreadable(const QByteArray &path, const QString &reason)
{
    printWarning(QLatin1String("cannot read ") + displayText(path.isEmpty() ? QByteArray(".") : path)
                 + QLatin1String(": ") + reason);
}

bool errorsPrinted()
{
    return errorSeen;
}

void flushConsole()
{
    std::cout.flush();
}
