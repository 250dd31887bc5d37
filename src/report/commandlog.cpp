#include "report/commandlog.h"

#include "os/os.h"
#include "report/report.h"

namespace {

const char logName[] = "kelvor-log.txt";
int logFd = -1;

void warnNoLog(const QString &reason)
{
    logWarning(QLatin1String("cannot write ") + QLatin1String(logName) + QLatin1String(": ") + reason
               + QLatin1String("; commands are not logged"));
}

} // namespace

void openCommandLog()
{
    // Never written through a link, and never a FIFO or a device that could
    // stall the run.
    if (const int error = openForWriting(logName, logFd)) {
        warnNoLog(errorText(error));
        return;
    }
    // The log's lock is the run's: a second run in this directory waits
    // until the first has ended, so neither takes the other's half-written
    // outputs as fresh, and the log is not spliced.
    if (!tryLockFile(logFd)) {
        logWarning(QStringLiteral("another kelvor run is working in this directory; waiting for it to end"));
        if (const int error = lockFile(logFd)) {
            closeFile(logFd);
            logFd = -1;
            if (!interruption())
                warnNoLog(errorText(error));
            return;
        }
    }
    if (const int error = truncateFile(logFd)) {
        closeFile(logFd);
        logFd = -1;
        warnNoLog(errorText(error));
    }
}

void recordCommand(const QByteArray &commandLine)
{
    if (logFd < 0)
        return;
#ifdef Q_OS_WIN
    writeFile(logFd, commandLine + "\r\n");
#else
    writeFile(logFd, commandLine + '\n');
#endif
}

void closeCommandLog()
{
    if (logFd >= 0)
        closeFile(logFd);
    logFd = -1;
}
