#include "report/console.h"

#include "os/console.h"
#include "paths/paths.h"

#include <algorithm>

void Console::say(const std::function<void()> &what)
{
    m_order.say(what);
}

void Console::writeOutput(const QByteArray &line)
{
    // Kept until a flush, or until they fill a pipe's worth: a few writes a
    // run, not one a line.
    m_pending += line;
    if (m_pending.size() >= 64 * 1024)
        flushNow();
}

void Console::writeError(const QByteArray &line)
{
    flushNow();
    writeStandard(StandardStream::Error, line);
}

void Console::flushNow()
{
    // What a closed stream cannot take is dropped, as the spoken word is.
    if (!m_pending.isEmpty())
        writeStandard(StandardStream::Output, m_pending);
    m_pending.clear();
}

void Console::printMessage(const QString &message)
{
    if (m_quiet)
        return;
    const QByteArray line = consoleLine(QLatin1String("kelvor : ") + message);
    if (m_order.saysAtOnce())
        writeOutput(line); // a no-op run's every line: no detour
    else
        say([this, line] { writeOutput(line); });
}

void Console::printError(const QString &message)
{
    m_errorSeen = true;
    const QByteArray line = consoleLine(QLatin1String("kelvor : error: ") + message);
    say([this, line] { writeError(line); });
}

void Console::printWarning(const QString &message)
{
    const QByteArray line = consoleLine(QLatin1String("kelvor : warning: ") + message);
    say([this, line] { writeError(line); });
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

namespace {

// Passes on what a file of the tool's own holds, from its start, a chunk at
// a time.
void passOn(const File &file, StandardStream stream)
{
    if (!file.isOpen())
        return;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 got = 0;
    for (qint64 at = 0; !readFileAt(file, at, chunk.data(), chunk.size(), got) && got > 0; at += got)
        writeStandard(stream, QByteArray::fromRawData(chunk.constData(), int(got)));
}

} // namespace

void Console::relay(std::shared_ptr<File> output, std::shared_ptr<File> error)
{
    // A generator that printed nothing holds nothing open.
    int files = 0;
    for (const std::shared_ptr<File> *file : { &output, &error }) {
        FileStatus status;
        if ((*file)->isOpen() && !fileStatusOf(**file, status) && status.size == 0)
            (*file)->close();
        files += (*file)->isOpen() ? 1 : 0;
    }
    if (files == 0)
        return;
    m_filesWaiting += files;
    say([this, output, error, files] {
        flushNow();
        passOn(*output, StandardStream::Output);
        passOn(*error, StandardStream::Error);
        output->close();
        error->close();
        m_filesWaiting -= files;
    });
}

void Console::flush()
{
    say([this] { flushNow(); });
}
