#pragma once

// kelvor as its users meet it: the built program run in temporary trees, with
// fake generators first on PATH. Each test file holds one behaviour; this is
// what they share.
#include "widetext.h"

#include <QtTest>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using Files = QVector<QPair<QString, QByteArray>>;
Q_DECLARE_METATYPE(Files)

extern const QByteArray withMarker;
extern const QByteArray noResources; // a collection must be well-formed to be up to date
extern const QString unreadable;     // how messages show a byte that is not text

// Expectations take Windows forms when the program under test is the Windows
// build, run under wine: KELVOR_TEST_WINDOWS set, KELVOR_EXE and FAKEGEN_EXE
// naming the .exe files and KELVOR_RUNNER the program that starts them.
bool windowsForms();

// Cases made with Unix calls (links, FIFOs, signals, permissions, names of
// raw bytes) run against the Unix build only.
#define UNIX_ONLY(reason)                                                                                             \
    do {                                                                                                               \
        if (windowsForms())                                                                                            \
            QSKIP(reason);                                                                                             \
    } while (false)

QString eol();
// A path below the root as messages show it.
QString shown(const QString &relative);
// An absolute path as the program hands it to a generator and logs it.
QString native(const QString &absolute);
// Console bytes as text.
QString consoleText(const QByteArray &bytes);
// Text as the console shows it: on Windows a character outside the ANSI code
// page becomes a question mark.
QString onConsole(const QString &text);
// Message lines as standard output holds them.
QString messages(const QStringList &texts);
QString reminder(const QString &output);
// The system's own words for a permission denied, and for a file that is
// not there.
QString denied();
QString notFound();

void writeFile(const QString &path, const QByteArray &content = QByteArray());
// An output as the real tool of that version writes it (moc, uic or rcc),
// its stamp at its head.
QByteArray stamped(const QString &kind, const QByteArray &version, const QByteArray &lineEnd = "\n");
void setModified(const QString &path, const QDateTime &time);
// To the nanosecond where the system keeps it so.
void setModifiedPrecisely(const QString &path, qint64 nanosecondsSinceEpoch);
QByteArray contentOf(const QString &path);
// Waits for a file that another process makes, and returns its content.
QByteArray waitForFile(const QString &path);

struct Result {
    int status = -1; // -1 also when it was killed
    QString out;
    QString err;
    QString log;
    QList<QStringList> calls; // each: generator name, then its arguments
    QByteArray rawLog;        // the same two as bytes, for names that are not text
    QByteArray rawCalls;
};

// Lines of standard output that report found inputs.
QStringList foundLines(const QString &out);

// What the system says a process is doing: the number of the call it is in
// and its first argument, from /proc (empty when it runs, or is gone).
QByteArray callOf(qint64 pid);
// Whether the process is blocked writing to the descriptor, waiting up to
// timeoutMs: seen twice, a while apart, in the same call.
bool blockedWriting(qint64 pid, int fd, int timeoutMs = 60000);
// A FIFO at path whose buffer is full, open for reading (returned, without
// blocking): whoever writes to it next waits until it is read.
int fullFifo(const QString &path);

// Whether the process has ended (a zombie counts), waiting for it up to
// timeoutMs: a process that a signal is to end ends soon, not at once.
bool processEnded(qint64 pid, int timeoutMs = 20000);
// Whether every process of the group has ended, waiting up to timeoutMs.
bool processGroupEnded(qint64 group, int timeoutMs = 20000);
// What the fake's chunks mode writes, whole.
QByteArray chunkedOutput(const QString &generator);
// Sends signal to the running process and waits for it to end; returns how
// long that took, in milliseconds.
qint64 signalAndTime(QProcess &process, int signal);
// Reads what the running process writes on standard output or error until
// it holds text (or it ends); returns all of it.
QByteArray readUntil(QProcess &process, QProcess::ProcessChannel channel, const QByteArray &text);

// Takes a directory's lock as a kelvor run takes it (Unix), so that a run
// that reaches the directory waits; closing the descriptor returned lets it
// go on.
int lockDirectory(const QString &path);

// A file below base named by raw bytes, with the directories on its way.
void makeRaw(const QByteArray &base, const QByteArray &relative, const QByteArray &content);
QByteArray rawContentOf(const QByteArray &path);
// A chain of levels directories named name, made relative to each other so
// that it can reach past PATH_MAX; returns a descriptor of the deepest.
int makeChain(const QByteArray &base, const QByteArray &name, int levels);
void writeAt(int dirFd, const char *name, const QByteArray &content, qint64 secondsAgo);
// A shell command that enters a directory named by raw bytes and starts
// kelvor there ($0).
QString enterAndRun(const QByteArray &dir);

// A wrapper that lets kelvor use that many processors (taskset), where it
// runs side by side as many generators; empty when this machine has fewer.
QStringList onProcessors(int count);

// How a test starts kelvor, each part set by name:
//   run(RunOptions().set({ "FAKEGEN_UIC=fail" }).through({ "setsid" })).
struct RunOptions {
    QStringList arguments;
    QStringList path;     // PATH's entries (relative ones stay so); the fakes when empty
    QStringList settings; // environment variables, NAME=value
    QStringList wrapper;  // a program that starts kelvor, its arguments before kelvor's path
    QString in;           // the working directory below the tree; the tree itself when empty

    RunOptions &withArguments(const QStringList &list) { arguments = list; return *this; }
    RunOptions &onPath(const QString &dir) { path = dir.isEmpty() ? QStringList() : QStringList{ dir }; return *this; }
    RunOptions &onPath(const QStringList &entries) { path = entries; return *this; }
    RunOptions &set(const QStringList &variables) { settings += variables; return *this; }
    // A lower limit, another user, a closed stream, a process group of its own.
    RunOptions &through(const QStringList &program) { wrapper = program; return *this; }
    RunOptions &startIn(const QString &dir) { in = dir; return *this; }
};

// A fresh tree for each test, the fakes, and the program under test.
class CliFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

protected:
    Result run(const RunOptions &options = RunOptions());
    // The same in two steps, for runs that must be met while they run.
    void start(QProcess &process, const RunOptions &options = RunOptions());
    Result finish(QProcess &process, const QByteArray &errSoFar = QByteArray());
    QString root() const { return m_root; }
    QString at(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    QStringList call(const QString &name, const QString &input, const QString &output) const;
    // The command line the log holds for a generator's run on input, paths
    // below the tree: without its line end, as a killed run leaves it, and
    // with it.
    QString command(const QString &name, const QString &input, const QString &output) const;
    QString logLine(const QString &name, const QString &input, const QString &output) const;
    // A uic.exe that writes half its output and then holds, until
    // releaseGenerator(): a run caught in the middle of a generation. The
    // settings that make it so; then waitUntilHeld() gives its pid, or 0
    // when it never got there. modes may have it do something else first,
    // one mode a run ("edit,hold").
    QStringList holdingGenerator(const QString &modes = QStringLiteral("hold"));
    qint64 waitUntilHeld();
    // The same for the generator that makes output (its file name): one of
    // several held at once.
    qint64 waitUntilHeld(const QString &output);
    // Lets every held generator go on, or the one that makes output.
    void releaseGenerator(const QString &output = QString());
    // A run started in dir (below the tree), killed with its generator while
    // the generator holds half an output, as an IDE's cancel kills a build.
    // The test has failed when this returns with QTest::currentTestFailed().
    void killRunWhileItsGeneratorHolds(const QString &dir, const QString &modes = QStringLiteral("hold"));
    void makeTree(const Files &files);
    // A small file system of its own mounted at relative (made if missing)
    // for the rest of the test: "tmpfs" (of size bytes), or "seconds", an
    // ext4 image that keeps whole seconds. False when it cannot be mounted
    // here (that takes root, and a loop device for an image): the test
    // then skips.
    bool mountFileSystem(const QString &relative, const QString &kind, const QString &size = QStringLiteral("4m"));
    // The fake generator as a program of its own (under wine, a Windows
    // one), started with arguments: a helper such as "hold-open".
    void startFakegen(QProcess &process, const QStringList &arguments);
    // Where the test runs as root, the unprivileged user; kelvor is copied
    // where that user can run it. Under wine none is needed: the wine
    // server, which opens every file, runs without root's override of
    // permissions (windows-cross starts it so).
    QStringList asAnotherUser();
    // A directory of the three fakes of their own, made once a test program:
    // programs with an identity of their own, so that what the user's cache
    // holds for one never stands for another (under wine, that cache is
    // the prefix's, shared by every test).
    QString fakesIn(const QString &label);

    QTemporaryDir m_bins;    // all/ holds the three fakes, nomoc/ lacks moc.exe
    QString m_record;        // where the fakes write their argument vectors
    QScopedPointer<QTemporaryDir> m_tree;
    QScopedPointer<QTemporaryDir> m_cache; // the user's cache directory, a new one for each test
    QString m_root;
    QString m_program; // the kelvor under test
    QStringList m_mounted; // by this test, unmounted as it ends
};
