#pragma once

#include "os/files.h"

#include <QByteArray>

class Console;

// The command log, "kelvor-log.txt" in the working directory: every generator
// command line run, one a line, as the bytes it was run with. It owns the
// file from open to close. Its lock keeps two runs in one directory apart.
// A command's text is written as its generator starts and its line end once
// the generator has ended, so a run that was killed leaves the command it was
// running last, without its end. The log is what the user reads; no run
// reads it back.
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
    // As a generator starts.
    void beginCommand(const QByteArray &commandLine);
    // After it has ended.
    void endCommand();
    // Takes back the command begun last: its generator never started.
    void abandonCommand();
    void close();

private:
    void write(const QByteArray &bytes);
    // Says why there is no log, once, and goes on without one.
    void giveUp(const QString &reason);

    Console &m_console;
    File m_file;
    qint64 m_sizeAtStart = 0;
    qint64 m_written = 0;      // since the log was emptied
    qint64 m_commandStart = 0; // where the command begun last starts
};
