#pragma once

#include "os/files.h"
#include "report/inorder.h"

#include <QByteArray>

class Console;

// The command log, "kelvor-log.txt" in the working directory: every generator
// command line run, one a line, as the bytes it was run with, in the order
// a run one at a time runs them. It owns the file from open to close. Its
// lock keeps two runs in one directory apart. A command's text is written
// as its generator starts (taken back if it could not) and its line end once
// the generator has ended: a run that was killed leaves the first command it
// was running, without its end (others that ran beside it may be missing,
// their outputs still marked). The log is what the user reads; no run reads
// it back.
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
    // Empties the log for this run's commands. One that is empty already is
    // left untouched, its time included.
    void start();
    // As a generator starts: its text goes into the log at once where
    // nothing before it waits to be written; true when it did. Before the
    // start, for a generator may end the run as soon as it runs.
    bool beginCommand(const QByteArray &commandLine);
    // A generator that did not start: its text taken back.
    void abandonCommand(const QByteArray &commandLine, bool begun);
    // After it has ended: its line's end, after its text where that waited.
    void endCommand(const QByteArray &commandLine, bool begun);
    void close();

    // The order of the commands, while generators run side by side: a
    // generation's place is released once its last command has ended.
    InOrder &order() { return m_order; }

private:
    void write(const QByteArray &bytes);
    void writeNow(const QByteArray &bytes);
    // Says why there is no log, once, and goes on without one.
    void giveUp(const QString &reason);

    Console &m_console;
    File m_file;
    qint64 m_sizeAtStart = 0;
    qint64 m_written = 0; // since the log was emptied
    InOrder m_order;
};
