/*
 * Writes prefixed log lines: messages go to standard output, and warnings and errors go to
 * standard error after standard output is flushed. An error also sets the flag that anyErrors
 * returns.
 */
#include "report/report.h"

#include <iostream>

namespace {

bool errorsSeen = false;

// Message text becomes bytes here, in the locale's encoding, one write a line.
void writeLine(std::ostream &stream, const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    stream.write(bytes.constData(), bytes.size());
}

} // namespace

void logMessage(const QString &message)
{
    writeLine(std::cout, QLatin1String("kelvor : ") + message);
}

void logError(const QString &message)
{
    errorsSeen = true;
    // Standard output may be buffered while standard error is not, so flushing first keeps earlier
    // messages ahead of this line.
    flushMessages();
    writeLine(std::cerr, QLatin1String("kelvor : error: ") + message);
}

void logWarning(const QString &message)
{
    flushMessages();
    writeLine(std::cerr, QLatin1String("kelvor : warning: ") + message);
}

bool anyErrors()
{
    return errorsSeen;
}

void flushMessages()
{
    std::cout.flush();
}
