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
    m_written = 0;
    m_pendingSize = 0;
    if (!m_file.isOpen() || m_sizeAtStart == 0)
        return;
    if (const OsError error = truncateFile(m_file))
        giveUp(errorText(error));
}

void CommandLog::writeNow(const QByteArray &bytes)
{
    if (!m_file.isOpen())
        return;
    // A full disk, say: the run goes on, and the user knows the log stops
    // here. What was pending after the lines said is written again after
    // this one.
    OsError error = m_pendingSize ? truncateFile(m_file, m_written) : OsError{};
    if (!error)
        error = writeFile(m_file, bytes);
    if (error) {
        giveUp(errorText(error));
        return;
    }
    m_written += bytes.size();
    m_pendingSize = 0;
    writePending();
}

void CommandLog::writePending()
{
    if (!m_file.isOpen())
        return;
    QByteArray text;
    for (size_t i = 0; i < m_pending.size(); ++i) {
        text += m_pending[i].text;
        if (m_pending[i].ended || i + 1 < m_pending.size())
            text += lineEnd;
    }
    OsError error = m_pendingSize ? truncateFile(m_file, m_written) : OsError{};
    if (!error && !text.isEmpty())
        error = writeFile(m_file, text);
    if (error)
        giveUp(errorText(error));
    else
        m_pendingSize = text.size();
}

void CommandLog::write(const QByteArray &bytes)
{
    m_order.say([this, bytes] { writeNow(bytes); });
}

bool CommandLog::beginCommand(const QByteArray &commandLine)
{
    if (!m_file.isOpen())
        return false;
    // Place 0 is the end: after every place held.
    const InOrder::Place place = m_order.speakingAt();
    const auto order = [](InOrder::Place held) { return held ? held : ~InOrder::Place(0) - 1; };
    auto at = m_pending.begin();
    while (at != m_pending.end() && order(at->place) <= order(place))
        ++at;
    m_pending.insert(at, { place, commandLine, false });
    writePending();
    return true;
}

void CommandLog::abandonCommand(const QByteArray &, bool begun)
{
    if (!begun)
        return;
    const InOrder::Place place = m_order.speakingAt();
    for (auto at = m_pending.begin(); at != m_pending.end(); ++at) {
        if (at->place == place && !at->ended) {
            m_pending.erase(at);
            break;
        }
    }
    writePending();
}

void CommandLog::endCommand(const QByteArray &commandLine, bool begun)
{
    const InOrder::Place place = m_order.speakingAt();
    if (begun) {
        for (Pending &pending : m_pending) {
            if (pending.place == place && !pending.ended && pending.text == commandLine) {
                pending.ended = true;
                break;
            }
        }
        writePending();
    }
    // Its line, said in its turn, takes its place among the pending.
    m_order.say([this, commandLine, place] {
        for (auto at = m_pending.begin(); at != m_pending.end(); ++at) {
            if (at->place == place && at->text == commandLine) {
                m_pending.erase(at);
                break;
            }
        }
        writeNow(commandLine + lineEnd);
    });
}

void CommandLog::close()
{
    m_file.close();
}
