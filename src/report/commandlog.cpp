#include "report/commandlog.h"

#include "os/lock.h"
#include "os/process.h"
#include "report/console.h"

namespace {

const char logName[] = "kelvor-log.txt";
File logFile;

void warnNoLog(const QString &reason)
{
    printWarning(QLatin1String("cannot write ") + QLatin1String(logName) + QLatin1String(": ") + reason
                 + QLatin1String("; commands are not logged"));
}

// The log's lock is the run's: a second run in this directory waits until
// the first has ended, so neither takes the other's half-written outputs as
// fresh, and the log is not spliced.
OsError lockLog(const File &log)
{
    bool locked = false;
    if (!tryLockFile(log, locked) && locked)
        return {};
    printWarning(QStringLiteral("another kelvor run is working in this directory; waiting for it to end"));
    return lockFile(log);
}

} // namespace

void openCommandLog()
{
    // Never written through a link, and never a FIFO or a device that could
    // stall the run.
    File log;
    if (const OsError error = openForWriting(logName, log)) {
        warnNoLog(errorText(error));
        return;
    }
    if (const OsError error = lockLog(log)) {
        if (!interruption())
            warnNoLog(errorText(error));
        return;
    }
    if (const OsError error = truncateFile(log)) {
        warnNoLog(errorText(error));
        return;
    }
    logFile = std::move(log);
}

void recordCommand(const QByteArray &commandLine)
{
    if (!logFile.isOpen())
        return;
#ifdef Q_OS_WIN
    writeFile(logFile, commandLine + "\r\n");
#else
    writeFile(logFile, commandLine + '\n');
#endif
}

void closeCommandLog()
{
    logFile.close();
}
