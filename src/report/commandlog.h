#pragma once

#include "os/files.h"
#include "report/inorder.h"

#include <QByteArray>

#include <vector>

class Console;

// The command log, "kelvor-log.txt" in the working directory: every generator
// command line run, one a line, as the bytes it was run with, in the order
// a run one at a time runs them. It owns the file from open to close. Its
// lock keeps two runs in one directory apart. The lines said in that order
// come first; after them, the commands whose turn has not come yet, every
// one running and every one ended early, in that order too, each written as
// its generator starts (taken back if it could not): a run that was killed
// leaves every command it was running, the last one without its line's end.
// The log is what the user reads; no run reads it back.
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
    // As a generator starts, in the place it speaks at: its text goes into
    // the log's end at once. Before the start, for a generator may end the
    // run as soon as it runs. True when it did.
    bool beginCommand(const QByteArray &commandLine);
    // A generator that did not start: its text taken back.
    void abandonCommand(const QByteArray &commandLine, bool begun);
    // After it has ended: its line, in its turn.
    void endCommand(const QByteArray &commandLine, bool begun);
    void close();

    // The order of the commands, while generators run side by side: a
    // generation's place is released once its last command has ended.
    InOrder &order() { return m_order; }

private:
    // A command whose line has not been said in order yet.
    struct Pending {
        InOrder::Place place;
        QByteArray text;
        bool ended = false;
    };
    void write(const QByteArray &bytes);
    void writeNow(const QByteArray &bytes);
    // The pending commands after what was said, in place of those before.
    void writePending();
    // Says why there is no log, once, and goes on without one.
    void giveUp(const QString &reason);

    Console &m_console;
    File m_file;
    qint64 m_sizeAtStart = 0;
    qint64 m_written = 0; // said in order since the log was emptied
    qint64 m_pendingSize = 0; // written after it
    std::vector<Pending> m_pending; // by place, in order
    InOrder m_order;
};
