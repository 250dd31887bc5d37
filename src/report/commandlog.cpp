#include "report/commandlog.h"

#include "os/interrupt.h"
#include "os/lock.h"
#include "report/console.h"

#include <algorithm>

namespace {

const char logName[] = "kelvor-log.txt";

#ifdef Q_OS_WIN
const char lineEnd[] = "\r\n";
#else
const char lineEnd[] = "\n";
#endif

// The longest command the journal is read back for: two paths of any depth
// a file system allows, with room to spare.
constexpr qint64 longestCommand = 1 << 20;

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

const char *CommandLog::name()
{
    return logName;
}

void CommandLog::warnNoLog(const QString &reason)
{
    m_console.printWarning(QLatin1String("cannot write ") + QLatin1String(logName) + QLatin1String(": ") + reason
                           + QLatin1String("; commands are not logged"));
}

void CommandLog::open()
{
    // Never written through a link or to a file with other names, and never
    // a FIFO or a device that could stall the run.
    File log;
    if (const OsError error = openForWriting(logName, log)) {
        warnNoLog(errorText(error));
        return;
    }
    // The log's lock is the run's: a second run in this directory waits
    // until the first has ended, so neither takes the other's half-written
    // outputs as fresh, and the log is not spliced.
    LockResult locked = tryLockFile(log);
    if (locked.state == LockState::Busy) {
        m_console.printWarning(QStringLiteral("another kelvor run is working in this directory; waiting for it to end"));
        locked = lockFile(log);
    }
    if (locked.state == LockState::Interrupted)
        return;
    if (locked.state != LockState::Held) {
        warnNoLog(errorText(locked.error));
        return;
    }
    if (const OsError error = fileStatusOf(log, m_status)) {
        warnNoLog(errorText(error));
        return;
    }
    m_file = std::move(log);
}

QByteArray CommandLog::unfinishedCommand(FileTime &loggedAt) const
{
    if (!m_file.isOpen())
        return QByteArray();
    loggedAt = m_status.modified;
    return lastLineWithoutEnd(m_file, m_status.size);
}

void CommandLog::start()
{
    if (!m_file.isOpen() || m_status.size == 0)
        return;
    if (const OsError error = truncateFile(m_file)) {
        m_file.close();
        warnNoLog(errorText(error));
    }
}

void CommandLog::beginCommand(const QByteArray &commandLine)
{
    if (!m_file.isOpen())
        return;
    // On the disk before the generator writes a byte of its output.
    if (!writeFile(m_file, commandLine))
        syncFile(m_file);
}

void CommandLog::endCommand()
{
    if (m_file.isOpen())
        writeFile(m_file, QByteArray(lineEnd));
}

void CommandLog::close()
{
    m_file.close();
}
