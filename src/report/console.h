#pragma once

#include "os/error.h"

#include <QByteArray>
#include <QString>

// What kelvor tells the user: one line a message, on the console. It
// remembers whether it reported an error, which decides the run's status.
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

    bool errorSeen() const { return m_errorSeen; }
    // Before a generator starts, so our lines stay ahead of its output, and
    // at the end.
    void flush();

private:
    bool m_errorSeen = false;
    QByteArray m_pending; // lines for standard output not written yet
};
