#pragma once

#include "os/error.h"
#include "report/inorder.h"

#include <QByteArray>
#include <QString>

#include <functional>

// What kelvor tells the user: one line a message, on the console. It
// remembers whether it reported an error, which decides the run's status.
//
// Work done side by side is told in the order a run one at a time tells it:
// a place is held for what a generation will say, and what is said after
// it waits until the generation is done and its place released.
class Console
{
public:
    // "kelvor : " + message on standard output.
    void printMessage(const QString &message);
    // "kelvor : error: " / "kelvor : warning: " + message on standard error.
    // Errors make the run end with status 1.
    void printError(const QString &message);
    void printWarning(const QString &message);
    // The warning for a file or directory below the root (empty: the root
    // itself) that cannot be read, and why; an error when the reason is the
    // tool's own (no more files may be open), never the tree's.
    void printUnreadable(const QByteArray &path, OsError error);
    // Bytes a generator wrote, on the stream it wrote them to, after what
    // was said before them.
    void relay(const QByteArray &output, const QByteArray &error);

    bool errorSeen() const { return m_errorSeen; }
    // Before a generator starts, so our lines stay ahead of its output, and
    // at the end.
    void flush();

    // The order of what is said, while generations run side by side.
    InOrder &order() { return m_order; }

private:
    void say(const std::function<void()> &what);
    void writeOutput(const QByteArray &line);
    void writeError(const QByteArray &line);
    void flushNow();

    bool m_errorSeen = false;
    QByteArray m_pending; // lines for standard output not written yet
    InOrder m_order;
};
