#include "report/commandlog.h"

#include "os/interrupt.h"
#include "os/lock.h"
#include "report/console.h"

namespace {

const char logName[] = "kelvor-log.txt";

#ifdef Q_OS_WIN
const char lineEnd[] = "\r\n";
#else
const char lineEnd[] = "\n";
#endif

} // namespace

const char *CommandLog::name()
{
    return logName;
}

void CommandLog::giveUp(const QString &reason)
{
    m_file.close();
    m_console.printWarning(QLatin1String("cannot write ") + QLatin1String(logName) + QLatin1String(": ") + reason
                           + QLatin1String("; commands are not logged"));
}

void CommandLog::open()
{
    // Never written through a link or to a file with other names, and never
    // a FIFO or a device that could stall the run.
    File log;
    if (const OsError error = openForWriting(logName, log)) {
        giveUp(errorText(error));
        return;
    }
    // The log's lock is the run's: a second run in this directory waits
    // until the first has ended, and the log is not spliced.
    LockResult locked = tryLockFile(log);
    if (locked.state == LockState::Busy) {
        m_console.printWarning(QStringLiteral("another kelvor run is working in this directory; waiting for it to end"));
        locked = lockFile(log);
    }
    if (locked.state == LockState::Interrupted)
        return;
    FileStatus status;
    if (locked.state != LockState::Held) {
        giveUp(errorText(locked.error));
    } else if (const OsError error = fileStatusOf(log, status)) {
        giveUp(errorText(error));
    } else {
        m_file = std::move(log);
        m_sizeAtStart = status.size;
    }
}

void CommandLog::start()
{
    if (!m_file.isOpen() || m_sizeAtStart == 0)
        return;
    if (const OsError error = truncateFile(m_file))
        giveUp(errorText(error));
}

void CommandLog::writeNow(const QByteArray &bytes)
{
    if (!m_file.isOpen())
        return;
    // A full disk, say: the run goes on, and the user knows the log stops here.
    if (const OsError error = writeFile(m_file, bytes))
        giveUp(errorText(error));
    else
        m_written += bytes.size();
}

void CommandLog::write(const QByteArray &bytes)
{
    m_order.say([this, bytes] { writeNow(bytes); });
}

bool CommandLog::beginCommand(const QByteArray &commandLine)
{
    if (!m_order.saysAtOnce())
        return false;
    writeNow(commandLine);
    return true;
}

void CommandLog::abandonCommand(const QByteArray &commandLine, bool begun)
{
    // Begun, it is the last thing written: the commands after it wait.
    if (!begun || !m_file.isOpen())
        return;
    if (const OsError error = truncateFile(m_file, m_written - commandLine.size()))
        giveUp(errorText(error));
    else
        m_written -= commandLine.size();
}

void CommandLog::endCommand(const QByteArray &commandLine, bool begun)
{
    write(begun ? QByteArray(lineEnd) : commandLine + lineEnd);
}

void CommandLog::close()
{
    m_file.close();
}
