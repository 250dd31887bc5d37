#pragma once

#include "os/files.h"

#include <QByteArray>

class Console;

// The command log, "kelvor-log.txt" in the working directory: every generator
// command line run, one a line, as the bytes it was run with. It owns the
// file from open to close. Its lock keeps two runs in one directory apart,
// and it is the run's journal too: a command's text is written, and on the
// disk, before its generator starts, and its line end only once the
// generator has ended and its output is on the disk. A last line without its
// end names the output that a run was making when it was killed or lost its
// power.
class CommandLog
{
public:
    explicit CommandLog(Console &console) : m_console(console) {}

    // "kelvor-log.txt": the log's name in whichever directory a run starts.
    static const char *name();

    // Opens and locks the log, waiting for another run that holds it; warns
    // and goes on without a log when it cannot. An interrupted wait leaves it
    // as it was. It is not emptied yet.
    void open();
    // The command that the run before started and never saw end, and when it
    // was written; empty when there is none.
    QByteArray unfinishedCommand(FileTime &loggedAt) const;
    // Empties the log for this run's commands. One that is empty already is
    // left untouched, its time included.
    void start();
    // Before a generator starts.
    void beginCommand(const QByteArray &commandLine);
    // After it has ended.
    void endCommand();
    void close();

private:
    void warnNoLog(const QString &reason);

    Console &m_console;
    File m_file;
    FileStatus m_status; // as the run found it
};
