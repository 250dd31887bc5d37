#include "report/commandlog.h"

#include "os/lock.h"
#include "os/process.h"
#include "report/console.h"

namespace {

const char logName[] = "kelvor-log.txt";
File logFile;
FileStatus logStatus; // as the run found it

#ifdef Q_OS_WIN
const char lineEnd[] = "\r\n";
#else
const char lineEnd[] = "\n";
#endif

// The longest command the journal is read back for: two paths of any depth
// a file system allows, with room to spare.
constexpr qint64 longestCommand = 1 << 20;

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

// The log's last line, when it has no line end: read back from the end a
// chunk at a time, up to the line end before it.
QByteArray lastLineWithoutEnd(const File &log, qint64 size)
{
    char last = '\n';
    qint64 got = 0;
    if (size == 0 || readFileAt(log, size - 1, &last, 1, got) || got != 1 || last == '\n')
        return QByteArray();
    QByteArray line;
    char chunk[4096];
    for (qint64 end = size; end > 0 && line.size() < longestCommand;) {
        const qint64 start = std::max<qint64>(end - qint64(sizeof chunk), 0);
        if (readFileAt(log, start, chunk, end - start, got) || got != end - start)
            return QByteArray();
        const QByteArray read(chunk, int(got));
        const int newline = read.lastIndexOf('\n');
        line.prepend(read.mid(newline + 1));
        if (newline >= 0)
            return line;
        end = start;
    }
    return line.size() < longestCommand ? line : QByteArray();
}

} // namespace

const char *commandLogName()
{
    return logName;
}

void openCommandLog()
{
    // Never written through a link or to a file with other names, and never
    // a FIFO or a device that could stall the run.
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
    if (const OsError error = fileStatusOf(log, logStatus)) {
        warnNoLog(errorText(error));
        return;
    }
    logFile = std::move(log);
}

QByteArray unfinishedCommand(FileTime &loggedAt)
{
    if (!logFile.isOpen())
        return QByteArray();
    loggedAt = logStatus.modified;
    return lastLineWithoutEnd(logFile, logStatus.size);
}

void startCommandLog()
{
    if (!logFile.isOpen() || logStatus.size == 0)
        return;
    if (const OsError error = truncateFile(logFile)) {
        logFile.close();
        warnNoLog(errorText(error));
    }
}

void beginCommand(const QByteArray &commandLine)
{
    if (!logFile.isOpen())
        return;
    // On the disk before the generator writes a byte of its output.
    if (!writeFile(logFile, commandLine))
        syncFile(logFile);
}

void endCommand()
{
    if (logFile.isOpen())
        writeFile(logFile, QByteArray(lineEnd));
}

void closeCommandLog()
{
    logFile.close();
}
