/*
 * Helpers for tests that run the command-line tool against fake moc, uic and rcc programs copied
 * into temporary bin directories. initTestCase makes the shared fakes; init gives each test a
 * fresh source tree and cache and clears the record file the fakes append each call to. start
 * builds the environment (a PATH of fakes, the record, locale, settings) and command line, and
 * finish collects exit status, output, the tool's log and the recorded calls. When
 * KELVOR_TEST_WINDOWS is set, the free functions shape paths, line ends and messages as the
 * Windows build prints them. Other helpers hold and release fake generators, inspect processes
 * through /proc, and build files and trees with raw system calls.
 */
#include "fixture.h"

#include <sys/file.h>

// A header whose class carries Q_OBJECT, so moc has work to do on it.
const QByteArray withMarker = "#include <QObject>\nclass W : public QObject\n{\n    Q_OBJECT\n};\n";
// A resource collection that lists no files.
const QByteArray noResources = "<RCC/>\n";
// The replacement character, which QString::fromUtf8 puts for bytes that are not UTF-8.
const QString unreadable = QString(QChar::ReplacementCharacter);

// Every helper below that formats paths, line ends or messages switches on this.
bool windowsForms()
{
    return qEnvironmentVariableIsSet("KELVOR_TEST_WINDOWS");
}

QString eol()
{
    return windowsForms() ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

// A relative path as the tool prints it: in Windows runs a/b.h becomes a\b.h.
QString shown(const QString &relative)
{
    return windowsForms() ? QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\')) : relative;
}

// An absolute path as the Windows build sees it through the Z: drive: /tmp/x becomes Z:\tmp\x.
QString native(const QString &absolute)
{
    return windowsForms() ? QLatin1String("Z:") + shown(absolute) : absolute;
}

// Console bytes as text: UTF-8 here; on Windows the ANSI code page, which
// wine makes Windows-1252 (Latin-1 for every character the tests use).
QString consoleText(const QByteArray &bytes)
{
    return windowsForms() ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

// Text as the Windows console can show it: each character above Latin-1 becomes '?', so an arrow
// U+2192 prints as ?.
QString onConsole(const QString &text)
{
    if (!windowsForms())
        return text;
    QString shown = text;
    for (QChar &c : shown) {
        if (c.unicode() > 0xFF)
            c = QLatin1Char('?');
    }
    return shown;
}

// Expected stderr, one line per text, each prefixed and ended as the tool writes them.
QString messages(const QStringList &texts)
{
    QString out;
    for (const QString &text : texts)
        out += QLatin1String("kelvor : ") + text + eol();
    return out;
}

QString reminder(const QString &output)
{
    return QLatin1String("you have to add ") + shown(output) + QLatin1String(" to your project");
}

QString denied()
{
    return windowsForms() ? QStringLiteral("Access denied") : QStringLiteral("Permission denied");
}

QString notFound()
{
    return windowsForms() ? QStringLiteral("File not found") : QStringLiteral("No such file or directory");
}

// Parent directories are made first; on failure QVERIFY2 leaves only this helper, marking the test
// failed while its caller goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// A file headed as moc, uic or rcc output carrying version; any other kind gets rcc's head. Every
// '\n' is then replaced by lineEnd, so "\r\n" gives CRLF throughout, body included.
QByteArray stamped(const QString &kind, const QByteArray &version, const QByteArray &lineEnd)
{
    QByteArray head;
    if (kind == "moc")
        head = "/****\n** Meta object code from reading C++ file 'w.h'\n**\n** Created by: The Qt Meta Object Compiler "
               "version 68 (Qt " + version + ")\n**\n****/\n";
    else if (kind == "uic")
        head = "/****\n** Form generated from reading UI file 'w.ui'\n**\n** Created by: Qt User Interface Compiler "
               "version " + version + "\n**\n****/\n";
    else
        head = "/****\n** Resource object code\n**\n** Created by: The Resource Compiler for Qt version " + version
            + "\n**\n****/\n";
    return QByteArray(head + "int body;\n").replace("\n", lineEnd);
}

// Opened read-write because QFileDevice::setFileTime needs an open file.
void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadWrite), qPrintable(path));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Sets only the modification time, to the nanosecond, leaving the access time by UTIME_OMIT:
// 1500000000123456789 gives 1500000000 seconds and 123456789 nanoseconds.
void setModifiedPrecisely(const QString &path, qint64 nanosecondsSinceEpoch)
{
    const timespec times[2] = { { 0, UTIME_OMIT },
                                { time_t(nanosecondsSinceEpoch / 1000000000), long(nanosecondsSinceEpoch % 1000000000) } };
    QVERIFY2(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0, qPrintable(path));
}

// Empty for a missing file, one that cannot be opened, and anything not a regular file.
QByteArray contentOf(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return QByteArray(); // a FIFO would block the reader
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Polls every 10 ms for up to a minute; a file that never shows gives empty content, which
// toLongLong turns into 0.
QByteArray waitForFile(const QString &path)
{
    QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(path) && !deadline.hasExpired())
        QThread::msleep(10);
    return contentOf(path);
}


// Splits at the platform's line end and keeps lines starting "kelvor : found ", without their
// "kelvor : " prefix: "kelvor : found a.h" gives "found a.h".
QStringList foundLines(const QString &out)
{
    QStringList found;
    for (const QString &line : out.split(eol(), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("kelvor : found ")))
            found << line.mid(int(qstrlen("kelvor : ")));
    }
    return found;
}


// The first two fields of /proc/<pid>/syscall: the call number and first argument in hex, as in "1
// 0x5".
QByteArray callOf(qint64 pid)
{
    return contentOf(QStringLiteral("/proc/%1/syscall").arg(pid)).split(' ').mid(0, 2).join(' ');
}

// Waits for the fields to read "1 0x<fd>", a write on fd, twice 50 ms apart, so a write that only
// passes through is not taken for a block; false at the deadline or once the process ends.
bool blockedWriting(qint64 pid, int fd, int timeoutMs)
{
    const QByteArray writing = "1 0x" + QByteArray::number(fd, 16);
    QDeadlineTimer deadline(timeoutMs);
    while (!(callOf(pid) == writing && (QThread::msleep(50), callOf(pid) == writing))) {
        if (deadline.hasExpired() || processEnded(pid, 0))
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Makes a FIFO whose pipe is full and returns its reader end, which is never read, so anything
// writing to it blocks; -1 if mkfifo fails. The reader opens first: a non-blocking write-only open
// of a FIFO fails while no reader has it open.
int fullFifo(const QString &path)
{
    QFile::remove(path);
    if (mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        return -1;
    const int reader = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    fcntl(reader, F_SETPIPE_SZ, 4096); // the least a pipe holds
    const QByteArray filler(4096, '.');
    // Writes until the non-blocking write fails, which it does once the pipe is full.
    while (writer >= 0 && write(writer, filler.constData(), size_t(filler.size())) > 0) {
    }
    // Only the writer closes: the open reader keeps the pipe and its content.
    if (writer >= 0)
        close(writer);
    return reader;
}

// A process counts as ended when its /proc entry is gone or its state is Z or X; the state is the
// character two past the last ')', which ends the name. A timeout of 0 checks once.
bool processEnded(qint64 pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray fields = stat.readAll();
        const int end = int(fields.lastIndexOf(')'));
        // A stat too short to reach the state counts as ended.
        const char state = end >= 0 && end + 2 < fields.size() ? fields[end + 2] : 'Z';
        if (state == 'Z' || state == 'X')
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

namespace {

// The state and process group of a process, from /proc: the fields after
// the name, which may hold anything but ends in the last ')'.
bool liveInGroup(const QString &pid, qint64 group)
{
    QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    // After ") " the fields run state, parent, process group, so after[0] is the state and
    // after[2] the group.
    const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
    return after.size() > 2 && after[0] != "Z" && after[0] != "X" && after[2].toLongLong() == group;
}

} // namespace

// Scans /proc every 10 ms until no entry is a live process in group; entries that are not
// processes have no stat and never match. The default timeout comes from the declaration.
bool processGroupEnded(qint64 group, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        if (std::none_of(pids.begin(), pids.end(), [&](const QString &pid) { return liveInGroup(pid, group); }))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

// Twenty lines naming the generator, the first "// chunk 1 of 20, by fake moc" for moc.
QByteArray chunkedOutput(const QString &generator)
{
    QByteArray content;
    for (int index = 1; index <= 20; ++index)
        content += "// chunk " + QByteArray::number(index) + " of 20, by fake " + generator.toUtf8() + "\n";
    return content;
}

// Milliseconds from sending the signal until the process finished, or until the minute's wait gave
// up.
qint64 signalAndTime(QProcess &process, int signal)
{
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(process.processId()), signal);
    process.waitForFinished(60000);
    return timer.elapsed();
}

// Reads in 100 ms waits until text shows, the process stops or a minute passes; the last readAll
// adds whatever came with or after the match.
QByteArray readUntil(QProcess &process, QProcess::ProcessChannel channel, const QByteArray &text)
{
    QByteArray read;
    process.setReadChannel(channel);
    QDeadlineTimer deadline(60000);
    while (!read.contains(text) && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(100);
        read += process.readAll();
    }
    return read + process.readAll();
}

// A directory descriptor holding an exclusive flock, blocking until it is granted; -1 when the
// directory cannot be opened or locked. Closing the descriptor frees the lock.
int lockDirectory(const QString &path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Creates the file with plain system calls, making missing parents on the way and taking existing
// ones: "a/b/c" makes a and a/b, then writes c with content.
void makeRaw(const QByteArray &base, const QByteArray &relative, const QByteArray &content)
{
    const QList<QByteArray> names = relative.split('/');
    QByteArray path = base;
    for (int i = 0; i + 1 < names.size(); ++i) {
        path += '/' + names[i];
        QVERIFY2(mkdir(path.constData(), 0755) == 0 || errno == EEXIST, path.constData());
    }
    const int fd = open((path + '/' + names.last()).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    close(fd);
}

// The whole file read in 4096-byte pieces with read(2); empty when it cannot be opened.
QByteArray rawContentOf(const QByteArray &path)
{
    QByteArray content;
    const int fd = open(path.constData(), O_RDONLY);
    char buffer[4096];
    for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, int(got));
    if (fd >= 0)
        close(fd);
    return content;
}

// Nests levels directories called name under base, each made and opened relative to the last, so
// the depth is not bound by the length of a path; returns a descriptor on the deepest, -1 if an
// open fails. A failed mkdirat is ignored, so existing levels are reused.
int makeChain(const QByteArray &base, const QByteArray &name, int levels)
{
    int fd = open(base.constData(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < levels && fd >= 0; ++level) {
        mkdirat(fd, name.constData(), 0755);
        const int next = openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    return fd;
}

// Writes the file under dirFd and sets its modification time secondsAgo whole seconds before now,
// leaving its access time.
void writeAt(int dirFd, const char *name, const QByteArray &content, qint64 secondsAgo)
{
    const int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    const timespec times[2] = { { 0, UTIME_OMIT }, { time(nullptr) - secondsAgo, 0 } };
    QVERIFY(futimens(fd, times) == 0);
    close(fd);
}

// A shell command that enters dir and runs the program given as $0; each byte is written as a \ooo
// octal escape that printf turns back, so quotes and spaces reach cd unchanged: byte 'a' becomes
// \141.
QString enterAndRun(const QByteArray &dir)
{
    QString octal;
    for (char c : dir)
        octal += QString::asprintf("\\%03o", uint(uchar(c)));
    return "cd \"$(printf '" + octal + "')\" && exec \"$0\"";
}


// Copies the fake as moc.exe, uic.exe and rcc.exe into all/, and into nomoc/ without moc, for runs
// whose PATH has no moc.
void CliFixture::initTestCase()
{
    QVERIFY(m_bins.isValid());
    const QString fake = qEnvironmentVariable("FAKEGEN_EXE", QStringLiteral(FAKEGEN_EXE));
    for (const char *dir : { "all", "nomoc" }) {
        QVERIFY(QDir(m_bins.path()).mkpath(QLatin1String(dir)));
        for (const char *tool : { "moc", "uic", "rcc" }) {
            if (qstrcmp(dir, "nomoc") == 0 && qstrcmp(tool, "moc") == 0)
                continue;
            QVERIFY(QFile::copy(fake, m_bins.path() + QLatin1Char('/') + QLatin1String(dir)
                                          + QLatin1Char('/') + QLatin1String(tool) + QLatin1String(".exe")));
        }
    }
    // The file the fakes append calls to; start hands it over in FAKEGEN_RECORD.
    m_record = m_bins.path() + QStringLiteral("/calls.txt");
}

// Runs before each test: clears the record and its side files so a test sees only its own calls,
// and makes a new tree and cache.
void CliFixture::init()
{
    m_program = qEnvironmentVariable("KELVOR_EXE", QStringLiteral(KELVOR_EXE));
    QFile::remove(m_record);
    QFile::remove(m_record + ".held");
    QFile::remove(m_record + ".holding");
    QFile::remove(m_record + ".progress");
    QFile::remove(m_record + ".edited");
    m_tree.reset(new QTemporaryDir);
    QVERIFY(m_tree->isValid());
    m_cache.reset(new QTemporaryDir);
    QVERIFY(m_cache->isValid());
    // Canonical, so paths compare equal to those the tool prints even when the temporary path goes
    // through a link.
    m_root = QFileInfo(m_tree->path()).canonicalFilePath();
}

// Trees deeper than PATH_MAX, or with entries only their owner may enter,
// are beyond QDir's own removal.
void CliFixture::cleanup()
{
    // Unmounts the newest first, then gives the owner every permission so rm can enter each
    // directory.
    while (!m_mounted.isEmpty())
        QProcess::execute(QStringLiteral("umount"), { m_mounted.takeLast() });
    QProcess::execute(QStringLiteral("chmod"), { QStringLiteral("-R"), QStringLiteral("u+rwx"), m_root });
    QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), m_root });
}

// Mounts a new file system at relative: tmpfs of size, or for kind "seconds" an ext4 image with
// 128-byte inodes. False in Windows runs and when any command fails; cleanup unmounts what
// succeeded.
bool CliFixture::mountFileSystem(const QString &relative, const QString &kind, const QString &size)
{
    if (windowsForms())
        return false;
    const QString dir = at(relative);
    QDir().mkpath(dir);
    QStringList mount{ QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=") + size,
                       QStringLiteral("kelvor-test"), dir };
    if (kind == QLatin1String("seconds")) {
        // Inodes of 128 bytes have no room for parts of a second.
        const QString image = m_bins.path() + QStringLiteral("/seconds-") + QString::number(m_mounted.size()) + QStringLiteral(".img");
        QFile::remove(image);
        // truncate gets the size in capitals, "10m" becoming "10M".
        if (QProcess::execute(QStringLiteral("truncate"), { QStringLiteral("-s"), size.toUpper(), image }) != 0
            || QProcess::execute(QStringLiteral("mkfs.ext4"), { QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-I"),
                                                              QStringLiteral("128"), image }) != 0)
            return false;
        mount = QStringList{ QStringLiteral("-o"), QStringLiteral("loop"), image, dir };
    }
    if (QProcess::execute(QStringLiteral("mount"), mount) != 0)
        return false;
    m_mounted << dir;
    return true;
}

// Builds a run's environment and command line. PATH holds only the fakes in all/ unless options
// give entries; a KELVOR_RUNNER goes before the program and a wrapper before both, so wrapper
// {setsid} with runner R starts setsid R program arguments.
void CliFixture::start(QProcess &process, const RunOptions &options)
{
    // Relative PATH entries stay as they are.
    QStringList entries = options.path.isEmpty() ? QStringList{ m_bins.path() + QStringLiteral("/all") } : options.path;
    if (windowsForms()) {
        // Absolute entries go through native, relative ones only get backslashes.
        for (QString &entry : entries)
            entry = entry.startsWith(QLatin1Char('/')) ? native(entry) : shown(entry);
    }
    const QString generators = entries.join(windowsForms() ? QLatin1Char(';') : QLatin1Char(':'));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (windowsForms()) {
        env.insert(QStringLiteral("WINEPATH"), generators); // wine's own PATH stays
        env.insert(QStringLiteral("FAKEGEN_RECORD"), native(m_record));
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    } else {
        env.insert(QStringLiteral("PATH"), generators);
        env.insert(QStringLiteral("FAKEGEN_RECORD"), m_record);
    }
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_cache->path());
    // A UTF-8 locale, which consoleText expects outside Windows runs.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Splits at the first '=' only: "A=b=c" sets A to "b=c", overriding what came before.
    for (const QString &setting : options.settings)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));

    QString program = m_program;
    QStringList programArguments = options.arguments;
    const QString runner = qEnvironmentVariable("KELVOR_RUNNER");
    if (!runner.isEmpty()) {
        programArguments.prepend(program);
        program = runner;
    }
    if (!options.wrapper.isEmpty()) {
        programArguments = options.wrapper.mid(1) + QStringList{ program } + programArguments;
        program = options.wrapper.first();
    }
    process.setProcessEnvironment(env);
    // The tree root unless options name a directory, which goes through at.
    process.setWorkingDirectory(options.in.isEmpty() ? m_root : at(options.in));
    process.start(program, programArguments);
    process.waitForStarted();
}

Result CliFixture::run(const RunOptions &options)
{
    QProcess process;
    start(process, options);
    return finish(process);
}

// Waits up to two minutes, warning and returning a default Result on timeout. status is set only
// on a normal exit, so a crash leaves its default. errSoFar is stderr a caller already read, put
// before the rest; the log comes from kelvor-log.txt in the working directory, each recorded call
// from one line split on tabs.
Result CliFixture::finish(QProcess &process, const QByteArray &errSoFar)
{
    Result result;
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(120000)) {
        qWarning("kelvor did not finish: %s", qPrintable(process.errorString()));
        return result;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        result.status = process.exitCode();
    result.out = consoleText(process.readAllStandardOutput());
    result.err = consoleText(errSoFar + process.readAllStandardError());
    result.rawLog = contentOf(process.workingDirectory() + QStringLiteral("/kelvor-log.txt"));
    result.log = QString::fromUtf8(result.rawLog);
    result.rawCalls = contentOf(m_record);
    for (const QString &line : QString::fromUtf8(contentOf(m_record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        result.calls << line.split(QLatin1Char('\t'));
    return result;
}

// A directory of fakes under label, made on first use and reused afterward.
QString CliFixture::fakesIn(const QString &label)
{
    const QString dir = m_bins.path() + QLatin1Char('/') + label;
    if (QFileInfo::exists(dir))
        return dir;
    const QString fake = qEnvironmentVariable("FAKEGEN_EXE", QStringLiteral(FAKEGEN_EXE));
    QDir().mkpath(dir);
    for (const char *tool : { "moc", "uic", "rcc" })
        QFile::copy(fake, dir + QLatin1Char('/') + QLatin1String(tool) + QLatin1String(".exe"));
    return dir;
}

// The argument list a fake records for one call; rcc also gets "-name resources", and both paths
// go through at and native.
QStringList CliFixture::call(const QString &name, const QString &input, const QString &output) const
{
    QStringList call{ name };
    if (name == QLatin1String("rcc"))
        call << QStringLiteral("-name") << QStringLiteral("resources");
    return call << native(at(input)) << QStringLiteral("-o") << native(at(output));
}

// The call as the log writes it: "moc.exe " then the quoted native input, -o and the quoted native
// output.
QString CliFixture::command(const QString &name, const QString &input, const QString &output) const
{
    const QString prefix = name == QLatin1String("rcc") ? QStringLiteral("rcc.exe -name resources ") : name + ".exe ";
    return prefix + '"' + native(at(input)) + "\" -o \"" + native(at(output)) + '"';
}

QString CliFixture::logLine(const QString &name, const QString &input, const QString &output) const
{
    return command(name, input, output) + eol();
}

// Removes release files and held markers left from before, so an earlier release cannot free this
// run, then gives the settings: the fake uic's modes and the native release path it waits on.
QStringList CliFixture::holdingGenerator(const QString &modes)
{
    for (const QString &release : QDir(m_bins.path()).entryList({ "release*" }, QDir::Files))
        QFile::remove(m_bins.path() + '/' + release);
    const QFileInfo record(m_record);
    for (const QString &held : QDir(record.path()).entryList({ record.fileName() + ".held*" }, QDir::Files))
        QFile::remove(record.path() + '/' + held);
    return { "FAKEGEN_UIC=" + modes, "FAKEGEN_RELEASE=" + native(m_bins.path() + "/release") };
}

// The number the fake writes into the .held marker; 0 when none shows within a minute.
qint64 CliFixture::waitUntilHeld()
{
    return waitForFile(m_record + ".held").toLongLong();
}

qint64 CliFixture::waitUntilHeld(const QString &output)
{
    return waitForFile(m_record + ".held." + output).toLongLong();
}

// Creating release, or release.<output> for one output, lets the held generators go on.
void CliFixture::releaseGenerator(const QString &output)
{
    writeFile(m_bins.path() + "/release" + (output.isEmpty() ? QString() : '.' + output));
}

// Under setsid the run's pid is its group's id, so kill with the negated pid sends SIGKILL to the
// run and the generator it started; the check then waits until none of the group lives.
void CliFixture::killRunWhileItsGeneratorHolds(const QString &dir, const QString &modes)
{
    // setsid: a process group of the run's own, killed whole.
    QProcess killed;
    start(killed, RunOptions().set(holdingGenerator(modes)).startIn(dir).through({ QStandardPaths::findExecutable("setsid") }));
    QVERIFY2(waitUntilHeld() > 0, "the generator never started");
    const pid_t group = pid_t(killed.processId());
    QVERIFY(::kill(-group, SIGKILL) == 0);
    QVERIFY(killed.waitForFinished(60000));
    QVERIFY2(processGroupEnded(group), "the generator outlived kelvor");
}

// Starts the fake as fakegen, a copy under its own name, not as moc, uic or rcc.
void CliFixture::startFakegen(QProcess &process, const QStringList &arguments)
{
    const QString fake = qEnvironmentVariable("FAKEGEN_EXE", QStringLiteral(FAKEGEN_EXE));
    const QString copy = m_bins.path() + (windowsForms() ? "/fakegen.exe" : "/fakegen");
    if (!QFileInfo::exists(copy))
        QFile::copy(fake, copy); // started under its own name
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FAKEGEN_RECORD"), native(m_record));
    process.setProcessEnvironment(env);
    const QString runner = qEnvironmentVariable("KELVOR_RUNNER");
    if (runner.isEmpty())
        process.start(copy, arguments);
    else
        process.start(runner, QStringList{ copy } + arguments);
    process.waitForStarted();
}

// Writes each content at its path in the tree.
void CliFixture::makeTree(const Files &files)
{
    for (const auto &file : files)
        writeFile(at(file.first), file.second);
}

// Where the test runs as root, the unprivileged user; kelvor is copied where
// that user can run it.
QStringList CliFixture::asAnotherUser()
{
    // Empty when not root or in Windows runs, leaving the run under the test's own user.
    if (geteuid() != 0 || windowsForms())
        return {};
    const QString copy = m_bins.path() + "/kelvor";
    QFile::remove(copy);
    if (!QFile::copy(m_program, copy))
        return {};
    // Lets group and others read and enter bins, so the other user can run the copy there.
    QFile::setPermissions(m_bins.path(), QFileDevice::Permissions(0x7755));
    m_program = copy;
    return { QStandardPaths::findExecutable("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups" };
}

// taskset arguments pinning a run to the first count processors: 3 gives "-c 0-2", 1 gives "-c 0";
// empty when the machine has fewer.
QStringList onProcessors(int count)
{
    if (QThread::idealThreadCount() < count)
        return QStringList();
    return { QStandardPaths::findExecutable("taskset"), "-c", count == 1 ? "0" : "0-" + QString::number(count - 1) };
}
