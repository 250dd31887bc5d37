// Trees that try to break the walk: names that reach no shell, links, depth, size, special files, names of any bytes, unreadable entries, outputs that are not files.
#include "fixture.h"

#include <algorithm>

class HostileTrees : public CliFixture
{
    Q_OBJECT

private slots:
    void namesReachNoShell_data();
    void namesReachNoShell();
    void linksBackUpAreNotWalkedAgain();
    void deepTree();
    void manyFilesInOneDirectory();
    void specialFilesNamedLikeInputs();
    void hugeHeaderWithoutMarker();
    void namesOfAnyBytes_data();
    void namesOfAnyBytes();
    void longAndDeepPaths_data();
    void longAndDeepPaths();
    void unreadableEntriesAreNamed();
    void workingDirectoryThatCannotBeRead_data();
    void workingDirectoryThatCannotBeRead();
    void closedStandardStreams_data();
    void closedStandardStreams();
    void headerReplacedByAFifo();
    void outputsThatAreNotRegularFiles_data();
    void outputsThatAreNotRegularFiles();
    void pathsPastTheWindowsLimit();
    void outputWithOtherNames_data();
    void outputWithOtherNames();
    void hugeResourceCollections_data();
    void hugeResourceCollections();
    void projectFilesTouchNothingElse_data();
    void projectFilesTouchNothingElse();
    void fewOpenFilesAllowed();
    void namesWindowsTakesForOthers_data();
    void namesWindowsTakesForOthers();
};

void HostileTrees::namesReachNoShell_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("command substitution") << "$(touch INJECTED).h" << "moc_$(touch INJECTED).cpp";
    QTest::newRow("quotes and a separator") << "\"; touch INJECTED; \".h" << "moc_\"; touch INJECTED; \".cpp";
    QTest::newRow("backticks") << "`touch INJECTED`.h" << "moc_`touch INJECTED`.cpp";
    QTest::newRow("ampersand and variable") << "a & touch INJECTED %PATH%.ui" << "ui_a & touch INJECTED %PATH%.h";
}

void HostileTrees::namesReachNoShell()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    if (windowsForms() && input.contains('"'))
        QSKIP("Windows allows no double quote in a file name");
    writeFile(at(input), withMarker);

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    QVERIFY(QFileInfo::exists(at(output)));
    QCOMPARE(result.calls, QList<QStringList>{ call(input.endsWith(".h") ? "moc" : "uic", input, output) });
    QVERIFY2(!QFileInfo::exists(at("INJECTED")), "a file name was run as a command");
}

// Under wine a Unix link to a directory shows as a reparse point of no known
// tag: it is known by where it leads all the same.
void HostileTrees::linksBackUpAreNotWalkedAgain()
{
    QTemporaryDir outside;
    writeFile(outside.path() + "/c.ui");
    writeFile(at("a.ui"));
    writeFile(at("sub/b.ui"));
    QVERIFY(QFile::link(outside.path(), at("ext")));
    QVERIFY(QFile::link("..", at("sub/up")));
    QVERIFY(QFile::link(".", at("sub/self")));
    QVERIFY(QFile::link("../ext", at("sub/peer"))); // elsewhere: still walked

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file a.ui", "found UICable file " + shown("ext/c.ui"),
                                                   "found UICable file " + shown("sub/b.ui"),
                                                   "found UICable file " + shown("sub/peer/c.ui") }));
}

void HostileTrees::deepTree()
{
    QString deepest = root();
    QString shownDir;
    for (int level = 0; level < 300; ++level) {
        deepest += "/d";
        shownDir += "d/";
    }
    writeFile(deepest + "/deep.ui");
    writeFile(at("top.ui"));

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file top.ui",
                                                   "found UICable file " + shown(shownDir + "deep.ui") }));
    QVERIFY(QFileInfo::exists(deepest + "/ui_deep.h"));
}

void HostileTrees::manyFilesInOneDirectory()
{
    QDir().mkpath(at("many"));
    for (int i = 0; i < 50000; ++i) {
        QFile file(at(QString::asprintf("many/f%05d.txt", i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    writeFile(at("many/Zz.ui"));
    writeFile(at("many/aa.ui"));

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file " + shown("many/aa.ui"),
                                                   "found UICable file " + shown("many/Zz.ui") }));
}

void HostileTrees::specialFilesNamedLikeInputs()
{
    UNIX_ONLY("special files are made with Unix calls");
    QVERIFY(mkfifo(QFile::encodeName(at("fifo.h")).constData(), 0644) == 0); // opening it would block
    QVERIFY(mkfifo(QFile::encodeName(at("pipe.ui")).constData(), 0644) == 0);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(at("sock.h"));
    QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
    qstrcpy(address.sun_path, socketPath.constData());
    QVERIFY(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(QFile::link(at("missing.h"), at("dangling.h")));
    writeFile(at("real/inner.ui"));
    QVERIFY(QFile::link(at("real"), at("dir.h")));
    writeFile(at("x.ui"));

    const Result result = run();
    ::close(fd);
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file x.ui", "found UICable file dir.h/inner.ui",
                                                   "found UICable file real/inner.ui" }));
}

void HostileTrees::hugeHeaderWithoutMarker()
{
    QFile huge(at("huge.h"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(qint64(1) << 30)); // sparse: a gibibyte of zeros that costs no disk
    huge.close();
    writeFile(at("a.ui"));

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file a.ui" }));
}

void HostileTrees::namesOfAnyBytes_data()
{
    QTest::addColumn<QByteArrayList>("inputs");  // below the tree; headers get the marker
    QTest::addColumn<QByteArrayList>("outputs"); // below the tree, in walk order
    QTest::addColumn<QByteArray>("runIn");       // below the tree; empty for the tree itself
    QTest::addColumn<QStringList>("found");      // as messages show them

    QTest::newRow("header named \\xff\\xfe.h")
        << QByteArrayList{ "\xff\xfe.h" } << QByteArrayList{ "moc_\xff\xfe.cpp" } << QByteArray()
        << QStringList{ "found MOCable file " + unreadable + unreadable + ".h" };
    QTest::newRow("directory named bad\\xe9dir")
        << QByteArrayList{ "bad\xe9" "dir/w.ui" } << QByteArrayList{ "bad\xe9" "dir/ui_w.h" } << QByteArray()
        << QStringList{ "found UICable file bad" + unreadable + "dir/w.ui" };
    QTest::newRow("form named lat\\xe9.ui")
        << QByteArrayList{ "lat\xe9.ui" } << QByteArrayList{ "ui_lat\xe9.h" } << QByteArray()
        << QStringList{ "found UICable file lat" + unreadable + ".ui" };
    QTest::newRow("two names that read alike stay two")
        << QByteArrayList{ "x\xe9.h", "x\xef\xbf\xbd.h" } << QByteArrayList{ "moc_x\xe9.cpp", "moc_x\xef\xbf\xbd.cpp" }
        << QByteArray() << QStringList{ "found MOCable file x" + unreadable + ".h", "found MOCable file x" + unreadable + ".h" };
    // Shown escaped, on one line: a name cannot forge a line of kelvor's.
    QTest::newRow("directory named with a newline and a line of kelvor's")
        << QByteArrayList{ "x\nkelvor : you have to add evil.cpp to your project/w.ui" }
        << QByteArrayList{ "x\nkelvor : you have to add evil.cpp to your project/ui_w.h" } << QByteArray()
        << QStringList{ "found UICable file x\\nkelvor : you have to add evil.cpp to your project/w.ui" };
    QTest::newRow("root path that is not text")
        << QByteArrayList{ "r\xe9oot/w.ui" } << QByteArrayList{ "r\xe9oot/ui_w.h" } << QByteArray("r\xe9oot")
        << QStringList{ "found UICable file w.ui" };
}

void HostileTrees::namesOfAnyBytes()
{
    UNIX_ONLY("Windows names are wide text, never stray bytes");
    QFETCH(QByteArrayList, inputs);
    QFETCH(QByteArrayList, outputs);
    QFETCH(QByteArray, runIn);
    QFETCH(QStringList, found);
    const QByteArray tree = QFile::encodeName(root());
    for (const QByteArray &input : inputs)
        makeRaw(tree, input, input.endsWith(".h") ? withMarker : QByteArray());

    const QStringList wrapper = runIn.isEmpty() ? QStringList() : QStringList{ "sh", "-c", enterAndRun(runIn) };
    const Result result = run(RunOptions().through(wrapper));
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(foundLines(result.out), found);
    // The frame, and a line found and one made for each input: no more.
    QCOMPARE(result.out.count('\n'), 3 + 2 * inputs.size());

    // Each generator got the paths byte for byte, the log holds the same
    // bytes, and each output lies beside its input under the same bytes.
    QByteArray calls;
    QByteArray log;
    for (int i = 0; i < inputs.size(); ++i) {
        const QByteArray input = tree + '/' + inputs[i];
        const QByteArray output = tree + '/' + outputs[i];
        const QByteArray program = inputs[i].endsWith(".h") ? "moc" : "uic";
        calls += program + '\t' + input + "\t-o\t" + output + '\n';
        log += program + ".exe \"" + input + "\" -o \"" + output + "\"\n";
        struct stat status;
        QVERIFY2(stat(output.constData(), &status) == 0, output.constData());
    }
    // The generators run side by side: which records its call first is
    // left to chance, the log's order is not.
    QByteArrayList madeCalls = result.rawCalls.split('\n');
    QByteArrayList expectedCalls = calls.split('\n');
    std::sort(madeCalls.begin(), madeCalls.end());
    std::sort(expectedCalls.begin(), expectedCalls.end());
    QCOMPARE(madeCalls, expectedCalls);
    QCOMPARE(rawContentOf(tree + (runIn.isEmpty() ? "" : "/" + runIn) + "/kelvor-log.txt"), log);
}

void HostileTrees::longAndDeepPaths_data()
{
    QTest::addColumn<QByteArray>("name"); // of each level
    QTest::addColumn<int>("levels");
    QTest::newRow("past PATH_MAX: 24 levels of 200-byte names") << QByteArray(200, 'n') << 24;
    QTest::newRow("10,000 levels deep") << QByteArray("d") << 10000;
}

// Reached under a descriptor limit far below the depth. A generator still
// gets absolute paths, too long for the fake to write to, and its failure is
// reported like any other.
void HostileTrees::longAndDeepPaths()
{
    UNIX_ONLY("a descriptor limit and PATH_MAX are Unix matters");
    QFETCH(QByteArray, name);
    QFETCH(int, levels);
    writeFile(at("top.ui"));
    const int deepest = makeChain(QFile::encodeName(root()), name, levels);
    QVERIFY(deepest >= 0);
    writeAt(deepest, "deep.h", withMarker, 0);
    writeAt(deepest, "form.ui", QByteArray(), 100);
    writeAt(deepest, "ui_form.h", "up to date", 0);
    close(deepest);

    const Result result = run(RunOptions().through({ "prlimit", "--nofile=32:32" }));
    QString dir;
    for (int level = 0; level < levels; ++level)
        dir += QString::fromLatin1(name) + '/';
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file top.ui", "found MOCable file " + dir + "deep.h",
                                                   "found UICable file " + dir + "form.ui" }));
    QCOMPARE(result.err, "kelvor : error: " + dir + "deep.h: moc.exe wrote no " + dir + "moc_deep.cpp\n");
    QCOMPARE(result.status, 1);
    QCOMPARE(result.calls.size(), 2);
    QCOMPARE(result.calls.last(), call("moc", dir + "deep.h", dir + "moc_deep.cpp"));
}

void HostileTrees::unreadableEntriesAreNamed()
{
    writeFile(at("open.ui"));
    setModified(at("open.ui"), QDateTime::currentDateTime().addSecs(-100));
    writeFile(at("ui_open.h"), "up to date"); // an empty ui_ output is never up to date
    writeFile(at("secret.h"), withMarker);
    writeFile(at("moc_secret.cpp"), stamped("moc", "6.4.2")); // its input may be there: no orphan
    writeFile(at("locked/inner.ui"));
    QVERIFY(chmod(QFile::encodeName(at("secret.h")).constData(), 0) == 0);
    QVERIFY(chmod(QFile::encodeName(at("locked")).constData(), 0) == 0);
    QVERIFY(chmod(QFile::encodeName(root()).constData(), 0777) == 0);

    const Result result = run(RunOptions().through(asAnotherUser()));
    QCOMPARE(result.err, "kelvor : warning: cannot read secret.h: " + denied() + eol()
                             + "kelvor : warning: cannot read locked: " + denied() + eol());
    QCOMPARE(result.status, 0); // nothing of Qt's was lost for certain
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file open.ui" }));
}

void HostileTrees::workingDirectoryThatCannotBeRead_data()
{
    QTest::addColumn<QString>("script"); // run in the tree, with kelvor as $0
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<QString>("error");
    // PATH holds only the fakes here.
    QTest::newRow("gone") << "/bin/mkdir wd && cd wd && /bin/rmdir \"$PWD\" && exec \"$0\" \"$@\"" << false
                          << "cannot find the working directory: NOTFOUND";
    QTest::newRow("unreadable") << "/bin/mkdir wd && /bin/chmod 0333 wd && cd wd && exec \"$0\" \"$@\"" << true
                                << "cannot read the working directory ROOT/wd: DENIED";
}

void HostileTrees::workingDirectoryThatCannotBeRead()
{
    UNIX_ONLY("wine starts a program whose working directory is gone or unreadable in the Windows directory");
    QFETCH(QString, script);
    QFETCH(bool, otherUser);
    QFETCH(QString, error);
    QVERIFY(chmod(QFile::encodeName(root()).constData(), 0777) == 0);
    const QStringList user = otherUser ? asAnotherUser() : QStringList();
    const Result result = run(RunOptions().through(QStringList{ "sh", "-c", script } + user));
    error.replace("ROOT", native(root())).replace("DENIED", denied()).replace("NOTFOUND", notFound());
    QVERIFY2(result.err.endsWith("kelvor : error: " + error + eol()), qPrintable(result.err));
    QCOMPARE(result.status, 1);
    QCOMPARE(result.out, messages({ "running" }));
}

void HostileTrees::closedStandardStreams_data()
{
    QTest::addColumn<QString>("script"); // starts kelvor, $0, with a stream closed
    QTest::newRow("stdout closed") << "exec \"$0\" >&-";
    QTest::newRow("stderr closed") << "exec \"$0\" 2>&-";
    QTest::newRow("both closed") << "exec \"$0\" >&- 2>&-";
}

// Messages must never land in the log when a stream's descriptor is free.
void HostileTrees::closedStandardStreams()
{
    UNIX_ONLY("wine hands a Windows program its own standard handles");
    QFETCH(QString, script);
    writeFile(at("a.ui"));
    const Result result = run(RunOptions().set({ "FAKEGEN_UIC=fail" }).through({ "sh", "-c", script }));
    QCOMPARE(result.status, 1);
    QCOMPARE(result.log, logLine("uic", "a.ui", "ui_a.h"));
}

// A header that turns into a FIFO after the listing must not stall the run.
// The run is held at the directory's lock, taken at its first input, while
// the header after it is replaced.
void HostileTrees::headerReplacedByAFifo()
{
    UNIX_ONLY("FIFOs and the directory's lock are Unix ones");
    writeFile(at("a.ui"));
    writeFile(at("b.h"), withMarker);
    const int lock = lockDirectory(root());
    QVERIFY(lock >= 0);
    QProcess process;
    start(process);
    const QByteArray waiting = "kelvor : warning: another kelvor run is working in this directory; waiting for it to end";
    const QByteArray err = readUntil(process, QProcess::StandardError, waiting);
    QVERIFY2(err.contains(waiting), err.constData());
    QVERIFY(QFile::remove(at("b.h")));
    QVERIFY(mkfifo(QFile::encodeName(at("b.h")).constData(), 0644) == 0);
    close(lock);

    const Result result = finish(process, err);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString::fromLatin1(waiting) + "\n");
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file a.ui" }));
}

void HostileTrees::outputsThatAreNotRegularFiles_data()
{
    QTest::addColumn<QString>("kind");    // what stands in ui_a.h's place
    QTest::addColumn<int>("age");         // of it, or of what it leads to: seconds newer than a.ui
    QTest::addColumn<bool>("regular");    // a control: what may stand there
    QTest::newRow("a link to an older file outside the tree") << "link" << -100 << false;
    QTest::newRow("a link to a newer file outside the tree") << "link" << 100 << false;
    QTest::newRow("a dangling link to a new file outside") << "dangling" << 0 << false;
    QTest::newRow("a directory") << "directory" << 0 << false;
    QTest::newRow("a FIFO") << "fifo" << 0 << false;
    QTest::newRow("control: an older file") << "file" << -100 << true;
    QTest::newRow("control: a newer file") << "file" << 100 << true;
    QTest::newRow("control: nothing") << "nothing" << 0 << true;
}

// A cloned repository can hold moc_x.cpp as a link to ~/.bashrc. Older than
// the input, it would be written through; newer, taken as up to date. Under
// wine, and on some shares, a link to a file shows as a plain file, and a
// dangling one as nothing at all: the output is known by what the system
// opens under its name, and where nothing shows, by a probe.
void HostileTrees::outputsThatAreNotRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(int, age);
    QFETCH(bool, regular);
    if (kind == "fifo")
        UNIX_ONLY("wine has no FIFOs");
    QTemporaryDir outside;
    const QString target = outside.path() + "/bashrc";
    writeFile(at("a.ui"));
    setModified(at("a.ui"), QDateTime::currentDateTime().addSecs(-200));
    const QDateTime time = QDateTime::currentDateTime().addSecs(-200 + age);
    if (kind == "link") {
        writeFile(target, "precious");
        setModified(target, time);
        QVERIFY(QFile::link(target, at("ui_a.h")));
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(target, at("ui_a.h")));
    } else if (kind == "directory") {
        QVERIFY(QDir(root()).mkdir("ui_a.h"));
    } else if (kind == "fifo") {
        QVERIFY(mkfifo(QFile::encodeName(at("ui_a.h")).constData(), 0644) == 0);
    } else if (kind == "file") {
        writeFile(at("ui_a.h"), "made before");
        setModified(at("ui_a.h"), time);
    }

    const Result result = run();
    if (regular) {
        QCOMPARE(result.err, QString());
        QCOMPARE(result.status, 0);
        QCOMPARE(result.calls.size(), age > 0 ? 0 : 1);
        QCOMPARE(contentOf(at("ui_a.h")), age > 0 ? QByteArray("made before") : QByteArray("// made by fake uic\n"));
        return;
    }
    QCOMPARE(result.err, "kelvor : error: a.ui: ui_a.h is not a regular file" + eol());
    QCOMPARE(result.status, 1);
    QVERIFY(result.calls.isEmpty());
    QCOMPARE(result.log, QString());
    QCOMPARE(contentOf(target), kind == "link" ? QByteArray("precious") : QByteArray());
    QCOMPARE(QFileInfo::exists(target), kind == "link");
}

// Windows' plain paths end at 260 characters; deep trees are common there.
void HostileTrees::pathsPastTheWindowsLimit()
{
    const QString dir = QString(200, 'a') + '/' + QString(150, 'b');
    writeFile(at(dir + "/form.ui"));
    QVERIFY(at(dir + "/form.ui").size() > 300);

    const Result result = run();
    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    QCOMPARE(foundLines(result.out), QStringList({ "found UICable file " + shown(dir + "/form.ui") }));
    QCOMPARE(result.calls, QList<QStringList>{ call("uic", dir + "/form.ui", dir + "/ui_form.h") });
    QCOMPARE(result.log, logLine("uic", dir + "/form.ui", dir + "/ui_form.h"));
    QCOMPARE(contentOf(at(dir + "/ui_form.h")), "// made by fake uic\n");
    QCOMPARE(run().log, QString());
}

void HostileTrees::outputWithOtherNames_data()
{
    QTest::addColumn<QString>("mode"); // of uic.exe
    QTest::addColumn<QByteArray>("left");
    QTest::newRow("made anew") << "ok" << QByteArray("// made by fake uic\n");
    QTest::newRow("its generator fails") << "fail" << QByteArray("the original's own");
    QTest::newRow("its input keeps changing") << "edit" << QByteArray("the original's own");
}

// A tree copied with cp -al shares its outputs with the original: making one
// anew in one tree must leave the other's as it was; and when it cannot be
// made, the older one is kept under both names, as any older output is.
void HostileTrees::outputWithOtherNames()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, left);
    QTemporaryDir original;
    writeFile(original.path() + "/ui_a.h", "the original's own");
    writeFile(at("a.ui"));
    QVERIFY(::link(QFile::encodeName(original.path() + "/ui_a.h").constData(),
                   QFile::encodeName(at("ui_a.h")).constData()) == 0);
    setModified(at("ui_a.h"), QDateTime::currentDateTime().addSecs(-100));

    const Result result = run(RunOptions().set({ "FAKEGEN_UIC=" + mode }));
    QCOMPARE(result.status, mode == "ok" ? 0 : 1);
    QCOMPARE(result.calls.size(), mode == "edit" ? 3 : 1);
    QCOMPARE(contentOf(at("ui_a.h")), left);
    QCOMPARE(contentOf(original.path() + "/ui_a.h"), "the original's own");
    QCOMPARE(QDir(root()).entryList({ ".kelvor-*" }, QDir::Files | QDir::Hidden), QStringList());
}

void HostileTrees::hugeResourceCollections_data()
{
    QTest::addColumn<QByteArray>("head"); // of the collection, before its bulk
    QTest::addColumn<char>("bulk");       // a byte repeated for the collection's size
    QTest::addColumn<qint64>("size");
    QTest::newRow("4 GiB of nothing") << QByteArray() << '\0' << (qint64(4) << 30);
    QTest::newRow("one file element of 256 MiB") << QByteArray("<RCC><qresource><file>") << 'a' << (qint64(256) << 20);
}

// A collection far larger than memory allows is read as it streams by, and
// taken as out of date, for rcc to say what is wrong with it: no crash.
void HostileTrees::hugeResourceCollections()
{
    UNIX_ONLY("the memory limit is set with a Unix tool");
    QFETCH(QByteArray, head);
    QFETCH(char, bulk);
    QFETCH(qint64, size);
    QFile collection(at("big.qrc"));
    QVERIFY(collection.open(QIODevice::WriteOnly));
    collection.write(head);
    if (bulk == '\0') {
        QVERIFY(collection.resize(size)); // sparse
    } else {
        const QByteArray block(1 << 20, bulk);
        for (qint64 written = head.size(); written < size; written += block.size())
            collection.write(block);
    }
    collection.close();
    setModified(at("big.qrc"), QDateTime::currentDateTime().addSecs(-100));
    writeFile(at("qrc_big.cpp"), "made before");

    const Result result = run(RunOptions().through({ "prlimit", "--as=" + QString::number(qint64(768) << 20) }));
    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    QCOMPARE(result.calls.size(), 1);
}

void HostileTrees::projectFilesTouchNothingElse_data()
{
    QTest::addColumn<QString>("what"); // what the project brings
    QTest::addColumn<int>("runs");     // generator runs it makes on the first run: at most that of a current input
    // Under wine a link to a file shows as a plain file, and opens what it
    // leads to: no sentinel of kelvor's, never removed nor followed.
    QTest::addColumn<int>("runsUnderWine");
    QTest::newRow("a log whose last line names a file outside the root") << "log outside" << 0 << 0;
    QTest::newRow("a log whose last line names a hand-written file") << "log hand-written" << 0 << 0;
    QTest::newRow("a sentinel beside a hand-written file of no input") << "sentinel hand-written" << 0 << 0;
    QTest::newRow("a sentinel beside the output of a header without Q_OBJECT") << "sentinel plain header" << 0 << 0;
    QTest::newRow("a sentinel beside an output that is up to date") << "sentinel" << 1 << 1;
    QTest::newRow("a sentinel in other case") << "sentinel upper" << 0 << 1;
    QTest::newRow("a sentinel that is a link to a file outside") << "sentinel link" << 1 << 0;
    QTest::newRow("a sentinel that is a link to its input") << "sentinel link input" << 1 << 0;
    // Its name taken, the sentinel of a generation lies under another.
    QTest::newRow("a sentinel that is a link, its output out of date") << "sentinel link, output older" << 1 << 1;
    QTest::newRow("a sentinel that is a directory") << "sentinel directory" << 0 << 0;
    QTest::newRow("a sentinel that is a directory, its output out of date") << "sentinel directory, output older" << 1 << 1;
}

// What a run reads from the project (a log it brings, a sentinel committed by
// mistake) can at most make it remake the output of an input that is there
// now, once. It never deletes or changes anything else.
void HostileTrees::projectFilesTouchNothingElse()
{
    QFETCH(QString, what);
    QFETCH(int, runs);
    QFETCH(int, runsUnderWine);
    if (windowsForms())
        runs = runsUnderWine;
    // Where a link stays: Windows names match without regard to case.
    const bool linkStays = windowsForms() && what.startsWith("sentinel link");
    const bool upperStays = !windowsForms() && what == "sentinel upper";
    QTemporaryDir outsideDir;
    const QString outside = outsideDir.path();
    const QString precious = "written by hand\n";
    makeTree({ { "a.ui", "" }, { "src/ui_legacy.h", precious.toUtf8() }, { "plain.h", "class P {};\n" },
               { "moc_plain.cpp", precious.toUtf8() } });
    writeFile(outside + "/moc_v.cpp", precious.toUtf8());
    writeFile(outside + "/v.h", withMarker);
    QCOMPARE(run().status, 0); // ui_a.h made, and up to date from here on
    const QByteArray made = contentOf(at("ui_a.h"));

    if (what == "log outside")
        writeFile(at("kelvor-log.txt"), "moc.exe \"" + native(root() + "/../" + QFileInfo(outside).fileName() + "/v.h").toUtf8()
                                          + "\" -o \"" + native(root() + "/../" + QFileInfo(outside).fileName()
                                                                + "/moc_v.cpp").toUtf8() + '"');
    else if (what == "log hand-written")
        writeFile(at("kelvor-log.txt"), command("uic", "src/legacy.ui", "src/ui_legacy.h").toUtf8());
    else if (what == "sentinel hand-written")
        writeFile(at("src/.kelvor-ui_legacy.h"));
    else if (what == "sentinel plain header")
        writeFile(at(".kelvor-moc_plain.cpp"));
    else if (what == "sentinel")
        writeFile(at(".kelvor-ui_a.h"));
    else if (what == "sentinel upper")
        writeFile(at(".KELVOR-UI_A.H"));
    else if (what == "sentinel link input")
        QVERIFY(QFile::link("a.ui", at(".kelvor-ui_a.h")));
    else if (what.startsWith("sentinel link"))
        QVERIFY(QFile::link(outside + "/moc_v.cpp", at(".kelvor-ui_a.h")));
    else if (what.startsWith("sentinel directory"))
        QVERIFY(QDir(root()).mkdir(".kelvor-ui_a.h"));
    if (what.endsWith("output older"))
        setModified(at("ui_a.h"), QDateTime::currentDateTime().addSecs(-100));
    // Written after the log, as a clone writes them: a time check cannot tell.
    for (const QString &file : { at("src/ui_legacy.h"), at("moc_plain.cpp"), outside + "/moc_v.cpp" })
        setModified(file, QDateTime::currentDateTime().addSecs(10));
    QFile::remove(m_record);

    const Result result = run();
    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    QList<QStringList> calls;
    for (int i = 0; i < runs; ++i)
        calls << call("uic", "a.ui", "ui_a.h");
    QCOMPARE(result.calls, calls);
    QCOMPARE(contentOf(at("ui_a.h")), made);
    for (const QString &file : { at("src/ui_legacy.h"), at("moc_plain.cpp"), outside + "/moc_v.cpp" })
        QCOMPARE(QString::fromUtf8(contentOf(file)), precious);
    QCOMPARE(QFileInfo::exists(outside + "/v.h"), true);
    QCOMPARE(contentOf(at("a.ui")), QByteArray());
    QVERIFY(QFileInfo(at("a.ui")).isFile());
    // A sentinel of no current input is left as it is; one that was taken is gone.
    QCOMPARE(QFileInfo::exists(at("src/.kelvor-ui_legacy.h")), what == "sentinel hand-written");
    QCOMPARE(QFileInfo::exists(at(".kelvor-moc_plain.cpp")), what == "sentinel plain header");
    QCOMPARE(QFileInfo(at(".kelvor-ui_a.h")).isSymLink(), linkStays);
    QCOMPARE(QFileInfo(at(".kelvor-ui_a.h")).isFile(), linkStays);
    QCOMPARE(QFileInfo(at(".kelvor-ui_a.h")).isDir(), what.startsWith("sentinel directory"));
    QStringList left = QDir(root()).entryList({ ".kelvor-*", ".KELVOR-*" }, QDir::Files | QDir::Hidden | QDir::System);
    left.sort();
    QStringList expected;
    if (what == "sentinel plain header")
        expected << ".kelvor-moc_plain.cpp";
    if (upperStays)
        expected << ".KELVOR-UI_A.H";
    if (linkStays)
        expected << ".kelvor-ui_a.h";
    QCOMPARE(left, expected);
    QCOMPARE(run().log, QString()); // and no more than that once
}

// Run out of descriptors, a run would skip inputs: it handles them all or
// ends with an error that says why. The least it asks for is enough for a
// deep tree, a collection that lists a directory, a generator asked its
// version, and outputs made.
void HostileTrees::fewOpenFilesAllowed()
{
    UNIX_ONLY("the descriptor limit is set with a Unix tool");
    QString dir;
    for (const char *level : { "a", "b", "c", "d" }) {
        dir += QLatin1String(level) + '/';
        makeTree({ { dir + "w.h", withMarker }, { dir + "f.ui", "" } });
    }
    makeTree({ { "r.qrc", "<RCC><qresource><file>res</file></qresource></RCC>\n" }, { "res/icons/i.png", "png" },
               { "x.ui", "" } });
    setModified(at("x.ui"), QDateTime::currentDateTime().addSecs(-100));
    writeFile(at("ui_x.h"), stamped("uic", "6.4.2")); // up to date, once uic.exe says its version

    const Result tooFew = run(RunOptions().through({ "prlimit", "--nofile=8" }));
    QCOMPARE(tooFew.status, 1);
    QCOMPARE(tooFew.out, messages({ "running" }));
    const QString said = "kelvor : error: the limit on open files (8) is too low: kelvor needs ";
    QVERIFY2(tooFew.err.startsWith(said) && tooFew.err.count('\n') == 1, qPrintable(tooFew.err));
    const int least = tooFew.err.mid(said.size()).trimmed().toInt();
    QVERIFY(least > 8);
    QVERIFY(tooFew.calls.isEmpty());

    const Result enough = run(RunOptions().through({ "prlimit", "--nofile=" + QString::number(least) }));
    QCOMPARE(enough.err, QString());
    QCOMPARE(enough.status, 0);
    QCOMPARE(foundLines(enough.out).size(), 10);
    QCOMPARE(enough.calls.count(QStringList{ "uic", "-v" }), 1);
    QCOMPARE(enough.log.count(eol()), 9);
    QCOMPARE(run(RunOptions().through({ "prlimit", "--nofile=" + QString::number(least) })).log, QString());
}

void HostileTrees::namesWindowsTakesForOthers_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("problem"); // what the Windows build says of it
    QTest::newRow("con.h") << "con.h" << "Windows takes \"con.h\" for a device";
    QTest::newRow("aux.ui") << "aux.ui" << "Windows takes \"aux.ui\" for a device";
    QTest::newRow("nul.h") << "nul.h" << "Windows takes \"nul.h\" for a device";
    QTest::newRow("com1.h") << "com1.h" << "Windows takes \"com1.h\" for a device";
    QTest::newRow("in a directory with a trailing dot") << "x./w.h" << "Windows drops the trailing dot of \"x.\"";
    QTest::newRow("in a directory with a trailing space") << "y /v.ui" << "Windows drops the trailing space of \"y \"";
}

// Such names reach another file on Windows: the device CON, or the sibling x
// for x. . The Windows build skips the input and says why, and never touches
// the file a plain path would reach; elsewhere the name is like any other.
void HostileTrees::namesWindowsTakesForOthers()
{
    QFETCH(QString, input);
    QFETCH(QString, problem);
    writeFile(at(input), withMarker);
    writeFile(at("x/moc_w.cpp"), "precious");
    const QString kind = input.endsWith(".h") ? "moc" : "uic";
    const QString output = QFileInfo(input).path() + '/' + (kind == "moc" ? "moc_" : "ui_")
        + QFileInfo(input).fileName().section('.', 0, 0) + (kind == "moc" ? ".cpp" : ".h");
    const QString relativeOutput = QDir::cleanPath(output);

    const Result result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(contentOf(at("x/moc_w.cpp")), "precious");
    if (windowsForms()) {
        QCOMPARE(result.err, "kelvor : warning: skipping " + shown(input) + ": " + problem + eol());
        QVERIFY(result.calls.isEmpty());
        QCOMPARE(foundLines(result.out), QStringList());
    } else {
        QCOMPARE(result.err, QString());
        QCOMPARE(result.calls, QList<QStringList>{ call(kind, input, relativeOutput) });
        QVERIFY(QFileInfo::exists(at(relativeOutput)));
    }
}

QTEST_GUILESS_MAIN(HostileTrees)
#include "tst_hostiletrees.moc"
