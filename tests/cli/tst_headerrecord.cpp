// The record of headers: a run reads no header it read before unchanged,
// and a record never stands in for a read that would have found otherwise.
#include "fixture.h"

#include <QCryptographicHash>

#include <cstring>

#include <sys/mman.h>
#include <sys/mount.h>

class HeaderRecord : public CliFixture
{
    Q_OBJECT

private slots:
    void unchangedHeadersAreNotRead();
    void changedHeadersAreReadAgain();
    void editWithinOneClockTick();
    void clockSetBack();
    void editThroughAMapping_data();
    void editThroughAMapping();
    void recordsNotToBelieve_data();
    void recordsNotToBelieve();
    void runsAtOnceLeaveWholeRecords();
    void killedRunLeavesTheRecordAsItWas();
    void outputsKnownByTheirStamp();
    void linkAtTheRecordsNewFile();
    void editThatPutsTheTimeBackExactly();

private:
    // Headers, some holding the marker, in one case's tree: below dir.
    void makeHeaders(const QString &dir);
    // What a run in one case's tree says it found.
    QStringList found() const;
    // A record notes a header only once its times are clearly in the past:
    // by 3 s, and on Linux by the window in which a write through a shared
    // mapping leaves them unmoved (35 s by default). Under wine the test
    // waits; on Linux the runs of the test from here on carry a clock an
    // hour ahead.
    void settle();
    // Runs as the fixture's, with that clock once the test settled.
    Result run(const RunOptions &options = RunOptions());
    void start(QProcess &process, const RunOptions &options = RunOptions());
    RunOptions settled(const RunOptions &options) const;
    QString m_settledIn; // the test, and its row, that settled
    // A run in dir, whose opens of headers are traced (Linux: strace).
    Result tracedRun(const QString &dir, const QStringList &settings = {});
    // How many headers the traced run opened to read them.
    int headersRead() const;
    // How many times it opened name.
    int opened(const QString &name) const;
    QString recordOf(const QString &dir) const;
    // The same size as the text without the marker, with it.
    static QByteArray marked() { return "class T { Q_OBJECT }; // one\n"; }
    static QByteArray plain() { return "class T { Q_OBJEKT }; // one\n"; }
};

void HeaderRecord::makeHeaders(const QString &dir)
{
    const QString at = dir.isEmpty() ? QString() : dir + '/';
    makeTree({ { at + "a/one.h", marked() }, { at + "a/three.h", marked() }, { at + "a/two.h", plain() },
               { at + "a/four.h", plain() }, { at + "b/five.h", plain() }, { at + "b/six.h", marked() },
               { at + "seven.h", marked() }, { at + "eight.h", plain() } });
}

void HeaderRecord::settle()
{
    if (windowsForms())
        QThread::msleep(3200);
    else
        m_settledIn = QString::fromLatin1(QTest::currentTestFunction()) + '/' + QTest::currentDataTag();
}

RunOptions HeaderRecord::settled(const RunOptions &options) const
{
    if (m_settledIn != QString::fromLatin1(QTest::currentTestFunction()) + '/' + QTest::currentDataTag())
        return options;
    RunOptions ahead = options;
    ahead.settings = QStringList{ "LD_PRELOAD=" FAKECLOCK_LIBRARY, "FAKECLOCK_SECONDS=3600" } + options.settings;
    return ahead;
}

Result HeaderRecord::run(const RunOptions &options)
{
    return CliFixture::run(settled(options));
}

void HeaderRecord::start(QProcess &process, const RunOptions &options)
{
    CliFixture::start(process, settled(options));
}

QStringList HeaderRecord::found() const
{
    QStringList lines;
    for (const char *header : { "seven.h", "a/one.h", "a/three.h", "b/six.h" })
        lines << "found MOCable file " + shown(QLatin1String(header));
    return lines;
}

Result HeaderRecord::tracedRun(const QString &dir, const QStringList &settings)
{
    QFile::remove(m_bins.path() + "/trace");
    const QStringList strace{ QStandardPaths::findExecutable("strace"), "-f", "-qq", "-e", "trace=openat", "-o",
                              m_bins.path() + "/trace" };
    return run(RunOptions().startIn(dir).set(settings).through(windowsForms() ? QStringList() : strace));
}

int HeaderRecord::headersRead() const
{
    const QRegularExpression header(QStringLiteral("openat\\([0-9]+, \"[^\"]*\\.h\", O_RDONLY\\|O_NOCTTY\\|O_NONBLOCK\\|O_CLOEXEC\\)"));
    return int(QString::fromUtf8(contentOf(m_bins.path() + "/trace")).count(header));
}

int HeaderRecord::opened(const QString &name) const
{
    const QRegularExpression open("openat\\([0-9]+, \"" + QRegularExpression::escape(name) + "\"");
    return int(QString::fromUtf8(contentOf(m_bins.path() + "/trace")).count(open));
}

QString HeaderRecord::recordOf(const QString &dir) const
{
    const QByteArray root = QFile::encodeName(QFileInfo(at(dir)).canonicalFilePath());
    return m_cache->path() + "/kelvor/headers-"
        + QString::fromLatin1(QCryptographicHash::hash(root, QCryptographicHash::Sha256).toHex().left(32));
}

// With every header as it was, a run takes from the record whether each
// holds the marker, and reads none of them: a header without the marker
// between two with it, and the other way round, stays what it is.
void HeaderRecord::unchangedHeadersAreNotRead()
{
    makeHeaders("tree");
    settle();
    const Result first = run(RunOptions().startIn("tree"));
    QCOMPARE(first.status, 0);
    QCOMPARE(foundLines(first.out), found());
    for (int again = 0; again < 2; ++again) {
        const Result later = tracedRun("tree");
        QCOMPARE(later.status, 0);
        QCOMPARE(later.err, QString());
        QCOMPARE(foundLines(later.out), found());
        if (!windowsForms())
            QCOMPARE(headersRead(), 0);
    }
}

// Each way a header can change while its size, and its time, may stay the
// same: the next run reads it again and finds the marker now in two.h. On
// Linux the change time tells an edit that put its time back by hand;
// Windows has none to be had cheaply.
void HeaderRecord::changedHeadersAreReadAgain()
{
    struct Case {
        QString dir;
        std::function<void(const QString &)> change; // of tree/DIR, given its path
        QString runIn;                               // below the tree; DIR when empty
    };
    const auto editKeepingTime = [](const QString &path) {
        const QDateTime before = QFileInfo(path).lastModified();
        writeFile(path, marked());
        setModified(path, before);
    };
    const auto git = [](const QString &dir, const QStringList &arguments) {
        QProcess process;
        process.setWorkingDirectory(dir);
        process.start("git", QStringList{ "-c", "user.name=k", "-c", "user.email=k@k", "-c", "init.defaultBranch=main" }
                                 + arguments);
        return process.waitForFinished(60000) && process.exitCode() == 0;
    };
    QList<Case> cases{
        { "touched", [&](const QString &tree) { editKeepingTime(tree + "/a/two.h"); }, {} },
        { "renamed",
          [&](const QString &tree) {
              writeFile(tree + "/a/new.tmp", marked());
              setModified(tree + "/a/new.tmp", QFileInfo(tree + "/a/two.h").lastModified());
              QVERIFY(::rename(QFile::encodeName(tree + "/a/new.tmp").constData(),
                               QFile::encodeName(tree + "/a/two.h").constData()) == 0);
          },
          {} },
        { "copied-p",
          [&](const QString &tree) {
              writeFile(tree + "/other.txt", marked());
              setModified(tree + "/other.txt", QFileInfo(tree + "/a/two.h").lastModified());
              QCOMPARE(QProcess::execute("cp", { "-p", tree + "/other.txt", tree + "/a/two.h" }), 0);
          },
          {} },
        { "checkout",
          [&](const QString &tree) { QVERIFY(git(tree, { "checkout", "-q", "marked" })); },
          {} },
        { "moved",
          [&](const QString &tree) {
              QVERIFY(QDir().rename(tree, tree + "-away"));
              editKeepingTime(tree + "-away/a/two.h");
              QVERIFY(QDir().rename(tree + "-away", tree));
          },
          {} },
        { "copied-a",
          [&](const QString &tree) {
              QCOMPARE(QProcess::execute("cp", { "-a", tree, tree + "-copy" }), 0);
              editKeepingTime(tree + "-copy/a/two.h");
          },
          "copied-a-copy" },
    };
    for (const Case &c : cases) {
        makeHeaders(c.dir);
        if (c.dir == "checkout") {
            QVERIFY(git(at(c.dir), { "init", "-q" }));
            QVERIFY(git(at(c.dir), { "add", "." }));
            QVERIFY(git(at(c.dir), { "commit", "-q", "-m", "plain" }));
            QVERIFY(git(at(c.dir), { "checkout", "-q", "-b", "marked" }));
            writeFile(at(c.dir + "/a/two.h"), marked());
            QVERIFY(git(at(c.dir), { "commit", "-q", "-a", "-m", "marked" }));
            QVERIFY(git(at(c.dir), { "checkout", "-q", "main" }));
        }
    }
    settle();
    for (const Case &c : cases)
        QCOMPARE(foundLines(run(RunOptions().startIn(c.dir)).out), found());
    for (const Case &c : cases) {
        c.change(at(c.dir));
        if (QTest::currentTestFailed())
            return;
        const QString in = c.runIn.isEmpty() ? c.dir : c.runIn;
        const Result changed = run(RunOptions().startIn(in));
        QCOMPARE(changed.status, 0);
        QStringList expected = found();
        expected.insert(3, "found MOCable file " + shown("a/two.h"));
        QVERIFY2(foundLines(changed.out) == expected, qPrintable(c.dir + ": " + changed.out));
    }
}

// On a file system that keeps whole seconds, an edit in the same second as
// the run before, its size and time as they were, leaves every fact the
// same, change time included: a header noted within a clock tick of its
// last change is read again by the next run.
void HeaderRecord::editWithinOneClockTick()
{
    UNIX_ONLY("a file system of whole seconds is mounted with Unix tools");
    if (!mountFileSystem("disk", "seconds", "8m"))
        QSKIP("no file system can be mounted here: that takes root and a loop device");
    // At the start of a second, so that all that follows falls in it.
    while (QDateTime::currentMSecsSinceEpoch() % 1000 > 100)
        QThread::msleep(5);
    writeFile(at("disk/a.h"), plain());
    QCOMPARE(foundLines(run(RunOptions().startIn("disk")).out), QStringList());
    const QDateTime before = QFileInfo(at("disk/a.h")).lastModified();
    writeFile(at("disk/a.h"), marked());
    setModified(at("disk/a.h"), before);
    QCOMPARE(foundLines(run(RunOptions().startIn("disk")).out), QStringList{ "found MOCable file a.h" });
}

// A record written while the clock was ahead is not believed once it went
// back: a header edited meanwhile may carry any time. Every header is read.
void HeaderRecord::clockSetBack()
{
    UNIX_ONLY("the clock is set forward by a library preloaded into the run");
    makeHeaders("tree");
    settle();
    const QStringList ahead{ "LD_PRELOAD=" FAKECLOCK_LIBRARY, "FAKECLOCK_SECONDS=86400" };
    QCOMPARE(foundLines(run(RunOptions().startIn("tree").set(ahead)).out), found());
    const Result back = tracedRun("tree");
    QCOMPARE(foundLines(back.out), found());
    QCOMPARE(headersRead(), 8);
    tracedRun("tree"); // and the record it left is believed
    QCOMPARE(headersRead(), 0);
}

// An editor that writes through a shared mapping: Linux moves the file's
// times at the first write to a clean page, not at a write to one still
// dirty. A header noted ten seconds after such a write (the run's clock set
// ahead), then given the marker through the same dirty page, is read again,
// for its page may not have been written back yet.
void HeaderRecord::editThroughAMapping_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("ahead"); // seconds since the write that moved the times
    QTest::newRow("a disk's file system, within the window") << "" << "10";
    // Pages there are never written back: the times never move again, and
    // no window bounds that.
    QTest::newRow("tmpfs, past any window") << "shm" << "3600";
}

void HeaderRecord::editThroughAMapping()
{
    UNIX_ONLY("a shared mapping and a clock set ahead are Unix ones here");
    QFETCH(QString, where);
    QFETCH(QString, ahead);
    if (!where.isEmpty() && !mountFileSystem(where, "tmpfs"))
        QSKIP("no file system can be mounted here: that takes root");
    const QString in = where;
    const QString header = where.isEmpty() ? QStringLiteral("a.h") : where + "/a.h";
    writeFile(at(header), plain());
    const QByteArray path = QFile::encodeName(at(header));
    const int fd = ::open(path.constData(), O_RDWR);
    QVERIFY(fd >= 0);
    const auto closeIt = qScopeGuard([fd] { ::close(fd); });
    const qsizetype size = plain().size();
    char *text = static_cast<char *>(::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    QVERIFY(text != MAP_FAILED);
    const auto unmap = qScopeGuard([text, size] { ::munmap(text, size_t(size)); });
    text[size - 2] = 'e'; // the byte it holds: the page is dirty now, and the times moved once
    const QStringList later{ "LD_PRELOAD=" FAKECLOCK_LIBRARY, "FAKECLOCK_SECONDS=" + ahead };
    QCOMPARE(foundLines(run(RunOptions().set(later).startIn(in)).out), QStringList());

    struct stat before;
    QVERIFY(::stat(path.constData(), &before) == 0);
    std::memcpy(text, marked().constData(), size_t(size)); // Q_OBJEKT becomes Q_OBJECT, through the dirty page
    struct stat after;
    QVERIFY(::stat(path.constData(), &after) == 0);
    if (after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_mtim.tv_sec != before.st_mtim.tv_sec
        || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
        QSKIP("the page was written back meanwhile: its times moved");
    const Result result = run(RunOptions().set(later).startIn(in));
    QCOMPARE(foundLines(result.out), QStringList{ "found MOCable file a.h" });
    QCOMPARE(result.log, logLine("moc", header, where.isEmpty() ? "moc_a.cpp" : where + "/moc_a.cpp"));
}

void HeaderRecord::recordsNotToBelieve_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("replaced"); // by the run that does not believe it
    QTest::newRow("another user's") << "owner" << false;
    QTest::newRow("a link to a record of the user's") << "link" << false;
    QTest::newRow("one byte changed") << "corrupt" << true;
    QTest::newRow("cut short") << "short" << true;
    QTest::newRow("made for another root") << "other root" << true;
}

// A record that is not the user's own is neither believed nor written; one
// that is not as kelvor wrote it, or not of this root, is not believed, and
// replaced whole. Either way every header is read.
void HeaderRecord::recordsNotToBelieve()
{
    UNIX_ONLY("owners, links and the run's opens are Unix ones");
    QFETCH(QString, how);
    QFETCH(bool, replaced);
    if (how == "owner" && geteuid() != 0)
        QSKIP("another user's files are made by root");
    makeHeaders("tree");
    makeHeaders("other");
    settle();
    QCOMPARE(foundLines(run(RunOptions().startIn("tree")).out), found());
    QCOMPARE(run(RunOptions().startIn("other")).status, 0);
    const QString record = recordOf("tree");
    QVERIFY(QFileInfo::exists(record));
    QByteArray planted = contentOf(record);
    if (how == "owner") {
        QVERIFY(chown(QFile::encodeName(record).constData(), 65534, 65534) == 0);
    } else if (how == "link") {
        QVERIFY(QFile::rename(record, record + ".elsewhere"));
        QVERIFY(QFile::link(record + ".elsewhere", record));
    } else if (how == "corrupt") {
        planted[planted.size() / 2] = char(planted[planted.size() / 2] ^ 0x01);
    } else if (how == "short") {
        planted.chop(100);
    } else {
        planted = contentOf(recordOf("other"));
    }
    if (how == "corrupt" || how == "short" || how == "other root")
        writeFile(record, planted);

    const Result result = tracedRun("tree");
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(foundLines(result.out), found());
    QCOMPARE(headersRead(), 8);
    QCOMPARE(contentOf(record) != planted, replaced);
    QCOMPARE(QFileInfo(record).isSymLink(), how == "link");
    tracedRun("tree");
    QCOMPARE(headersRead(), replaced ? 0 : 8);
}

// Two runs of one root at once (its log a directory, so that neither waits
// for the other) each leave a record that is whole: the next run believes
// it, whichever was put in place last.
void HeaderRecord::runsAtOnceLeaveWholeRecords()
{
    UNIX_ONLY("the run's opens are traced with a Unix tool");
    for (int i = 0; i < 40; ++i)
        writeFile(at(QStringLiteral("tree/d%1/h%2.h").arg(i % 8).arg(i)), i % 3 ? plain() : marked());
    QVERIFY(QDir().mkpath(at("tree/kelvor-log.txt")));
    settle();
    for (int round = 0; round < 5; ++round) {
        writeFile(at(QStringLiteral("tree/d0/new%1.h").arg(round)), plain()); // the record changes each round
        QProcess first;
        QProcess second;
        start(first, RunOptions().startIn("tree"));
        start(second, RunOptions().startIn("tree"));
        QCOMPARE(finish(first).status, 0);
        QCOMPARE(finish(second).status, 0);
    }
    settle();
    QCOMPARE(run(RunOptions().startIn("tree")).status, 0); // notes the new ones settled
    QCOMPARE(tracedRun("tree").status, 0);
    QCOMPARE(headersRead(), 0);
}

// A run killed while it walks leaves the record as it was, whatever it had
// written of its own: the next run believes that one.
void HeaderRecord::killedRunLeavesTheRecordAsItWas()
{
    UNIX_ONLY("the run's opens are traced with a Unix tool");
    makeHeaders("tree");
    settle();
    QCOMPARE(run(RunOptions().startIn("tree")).status, 0);
    const QByteArray record = contentOf(recordOf("tree"));
    QVERIFY(!record.isEmpty());
    writeFile(at("tree/a/two.h"), plain() + "// longer now\n"); // read again: a record of its own begins
    writeFile(at("tree/zz/z.h"), marked());                     // whose generator holds, after every header
    QProcess killed;
    QFile::remove(m_bins.path() + "/release");
    start(killed, RunOptions().startIn("tree").set({ "FAKEGEN_MOC=hold", "FAKEGEN_RELEASE=" + m_bins.path() + "/release" }));
    QVERIFY2(waitUntilHeld() > 0, "the generator never started");
    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished(60000));
    QCOMPARE(contentOf(recordOf("tree")), record);

    const Result next = tracedRun("tree");
    QCOMPARE(next.status, 0);
    QCOMPARE(foundLines(next.out), found() + QStringList{ "found MOCable file " + shown("zz/z.h") });
    QCOMPARE(headersRead(), 2); // two.h and z.h, noted by the killed run alone, and no other
}

// An output whose stamp a run read is known by it while it is unchanged:
// a later run does not open it (Unix, where a stat shows a link as one).
// One of another Qt put in its place, its size and time as they were, is
// read again and made anew; and a generator of another Qt makes it anew
// whatever the record says of its stamp.
void HeaderRecord::outputsKnownByTheirStamp()
{
    UNIX_ONLY("the run's opens are traced with a Unix tool");
    writeFile(at("tree/a.ui"));
    writeFile(at("tree/ui_a.h"), stamped("uic", "6.4.2"));
    setModified(at("tree/a.ui"), QDateTime::currentDateTime().addSecs(-100));
    settle();
    const QList<QStringList> asked{ { "uic", "-v" } };
    QCOMPARE(run(RunOptions().startIn("tree")).calls, asked);
    QCOMPARE(tracedRun("tree").log, QString());
    QCOMPARE(opened("ui_a.h"), 0);

    const QDateTime time = QFileInfo(at("tree/ui_a.h")).lastModified();
    writeFile(at("tree/ui_a.h"), stamped("uic", "6.4.3")); // another Qt's, of the same size
    setModified(at("tree/ui_a.h"), time);
    const Result other = run(RunOptions().startIn("tree"));
    QVERIFY2(other.out.contains("updating file ui_a.h"), qPrintable(other.out));

    writeFile(at("tree/ui_a.h"), stamped("uic", "6.4.2"));
    setModified(at("tree/ui_a.h"), time);
    settle();
    QCOMPARE(run(RunOptions().startIn("tree")).log, QString());
    const Result upgraded = run(RunOptions().startIn("tree").onPath(fakesIn("upgraded")).set({ "FAKEGEN_VERSION=6.5.0" }));
    QVERIFY2(upgraded.out.contains("updating file ui_a.h"), qPrintable(upgraded.out));
}

// A link that leads nowhere, planted where a run writes its record anew
// (under wine, one that Windows sees as nothing at all, and cannot remove):
// the run writes nothing where it leads, and goes on.
void HeaderRecord::linkAtTheRecordsNewFile()
{
    makeHeaders("tree");
    settle();
    QString record = recordOf("tree");
    if (windowsForms()) {
        // The user's cache under wine, and the root as Windows names it.
        const QString users = qEnvironmentVariable("WINEPREFIX") + "/drive_c/users";
        const QStringList found = QDir(users).entryList({ qEnvironmentVariable("USER", "root") }, QDir::Dirs);
        QVERIFY2(!found.isEmpty(), "no wine user");
        const QByteArray root = "Z:" + QFile::encodeName(QFileInfo(at("tree")).canonicalFilePath());
        record = users + '/' + found.first() + "/AppData/Local/cache/kelvor/headers-"
            + QString::fromLatin1(QCryptographicHash::hash(root, QCryptographicHash::Sha256).toHex().left(32));
    }
    QVERIFY(QDir().mkpath(QFileInfo(record).path()));
    QFile::remove(record);
    const QString planted = m_bins.path() + "/planted-by-the-link";
    QFile::remove(planted);
    QFile::remove(record + ".new");
    QVERIFY(QFile::link(planted, record + ".new"));
    const Result result = run(RunOptions().startIn("tree"));
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), found());
    QVERIFY2(!QFileInfo::exists(planted), "the run wrote where the link leads");
    QFile::remove(record + ".new");
}

// An edit that keeps a header's size and then puts its last-write time
// back exactly, to the nanosecond (as SetFileTime, a ReplaceFileW, a
// MoveFileEx or a CopyFileW from a file of that time do on Windows): the
// change time moved, on Windows as on Unix, and the header is read again.
void HeaderRecord::editThatPutsTheTimeBackExactly()
{
    makeHeaders("tree");
    settle();
    QCOMPARE(foundLines(run(RunOptions().startIn("tree")).out), found());
    const QByteArray path = QFile::encodeName(at("tree/a/two.h"));
    struct stat before;
    QVERIFY(::stat(path.constData(), &before) == 0);
    writeFile(at("tree/a/two.h"), marked());
    const timespec times[2] = { before.st_atim, before.st_mtim };
    QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
    struct stat after;
    QVERIFY(::stat(path.constData(), &after) == 0);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(after.st_size, before.st_size);
    QStringList expected = found();
    expected.insert(3, "found MOCable file " + shown("a/two.h"));
    QCOMPARE(foundLines(run(RunOptions().startIn("tree")).out), expected);
}

QTEST_GUILESS_MAIN(HeaderRecord)
#include "tst_headerrecord.moc"
