#pragma once

#include "os/error.h"
#include "os/files.h"
#include "report/inorder.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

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
    // What a generator wrote into files of the tool's own, each on the
    // stream it wrote to, after what was said before them: read back a
    // chunk at a time when it is said, so that what a generator prints
    // costs no memory while it waits its turn. The files go once said.
    void relay(std::shared_ptr<File> output, std::shared_ptr<File> error);

    // Messages not said at all: a look at a tree that tells nothing of
    // itself. Warnings and errors are still said.
    void keepQuiet() { m_quiet = true; }

    bool errorSeen() const { return m_errorSeen; }
    // How many files of generators' output wait to be said, each held open.
    int filesWaiting() const { return m_filesWaiting; }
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
    bool m_quiet = false;
    int m_filesWaiting = 0;
    QByteArray m_pending; // lines for standard output not written yet
    InOrder m_order;
};
