#include "find/inputs.h"

#include "find/marker.h"
#include "find/pluginmetadata.h"
#include "find/sentinelname.h"
#include "os/interrupt.h"
#include "paths/paths.h"

#include <QSet>

#include <algorithm>
#include <cstring>

#include <optional>

namespace {

// What a listed file is to the tool, bits of one role: a file that may be
// an input of the rule at that place in the table, counted from 1; one named
// as that rule's outputs are (a header may be both); or a sentinel.
constexpr int inputRoles = 0x0F;
constexpr int outputShift = 4;
constexpr int sentinelRole = 1 << 8;
constexpr int buildRole = 1 << 9;

constexpr char buildCache[] = "CMakeCache.txt";

const GeneratorRule &ruleOfRole(int role)
{
    return generatorRules()[size_t(role - 1)];
}

// A name as outputs' and sentinels' names are compared: on Windows, without
// regard to case; elsewhere as it is, and no copy made.
#ifdef Q_OS_WIN
QByteArray comparable(const QByteArray &name)
{
    return QString::fromUtf8(name).toCaseFolded().toUtf8();
}
#else
const QByteArray &comparable(const QByteArray &name)
{
    return name;
}
#endif

// The sentinels among the directory's files.
QSet<QByteArray> sentinelsIn(const std::vector<WalkedFile> &files)
{
    QSet<QByteArray> sentinels;
    for (const WalkedFile &file : files) {
        if (file.role == sentinelRole)
            sentinels.insert(comparable(QByteArray(file.name, file.nameLength)));
    }
    return sentinels;
}

// A file as the walk listed it: what an earlier run noted of it, if
// anything, and what this run notes.
struct Noted {
    std::optional<RecordedHeader> recorded;
    RecordedHeader now;
    bool keep = false; // what is noted now is whole, and goes into the record
};

// The file's status now, from the listing where it says it (Windows), else
// from a stat.
OsError statusNow(const Dir &dir, const WalkedFile &walked, FileStatus &status)
{
    if (walked.listed->type == FileType::Regular) {
        status = *walked.listed;
        return {};
    }
    return statAt(dir, walked.name, status);
}

// Whether a file whose text must hold the marker holds it, and its status:
// what the record of headers kept of it while it is unchanged, read
// otherwise. Its status is taken before its text is read, so that an edit
// meanwhile makes the facts noted stale, never the answer.
OsError markedStatus(const GeneratorRule &rule, const Dir &dir, const WalkedFile &walked, Noted &noted,
                     FileStatus &status, bool &marked, PluginMetadataNames &namedInText)
{
    if (noted.recorded && !statusNow(dir, walked, status)
        && stillHolds(noted.recorded->facts, noted.recorded->settled, status)) {
        marked = noted.recorded->marker;
        return {};
    }
    File file;
    OsError error = openFileAt(dir, walked.name, file);
    if (!error)
        error = fileStatusOf(file, status);
    TextRead text;
    if (!error)
        marked = containsMarker(file, rule.marker, &text, &error);
    if (!error && marked)
        namedInText = filesNamedInText(rule.dependsOn, file, text);
    // The facts a later run compares are the listing's where it has them.
    if (walked.listed->type == FileType::Regular)
        status = *walked.listed;
    return error;
}

// The file's status when it is an input; a file whose text must hold a
// marker is one only when it holds it. unreadable tells whether it may be
// an input that could not be read. What is learnt is noted: a header read
// whole, or remembered, is kept, unless its text names more files (plugin
// metadata), which a later run must read again.
std::optional<FileStatus> inputStatus(const FindingRun &run, const GeneratorRule &rule, const Dir &dir,
                                      const QByteArray &path, const WalkedFile &walked, const FileTime &listedAt,
                                      Noted &noted, PluginMetadataNames &namedInText, bool &unreadable)
{
    const char *name = walked.name;
    Console &console = run.console;
    FileStatus status;
    OsError error;
    bool marked = rule.marker.empty();
    if (!marked)
        error = markedStatus(rule, dir, walked, noted, status, marked, namedInText);
    else
        error = statusNow(dir, walked, status);
    if (!error && status.type == FileType::Regular && namedInText.names.isEmpty() && !namedInText.tooMany
        && !interruption()) {
        noted.now = RecordedHeader();
        noted.now.facts = status;
        noted.now.marker = marked && !rule.marker.empty();
        noted.now.settled = settledAt(status, listedAt, run.mappedWriteWindow);
        noted.keep = true;
    }
    if (!error && !marked)
        return std::nullopt;
    // Gone, or no longer a plain file since the listing: nothing to read.
    if (error == notRegularFile || isMissing(error))
        return std::nullopt;
    unreadable = bool(error);
    if (error)
        console.printUnreadable(joinPath(path, name), error);
    if (error || status.type != FileType::Regular)
        return std::nullopt;
    return status;
}

void warnOnClash(Console &console, OutputClaims &claims, const Input &input)
{
    if (const QString *claim = claims.find(input.outputName))
        console.printWarning(*claim + QLatin1String(" and ") + input.shown + QLatin1String(" both generate ")
                             + input.shownOutput);
    else
        claims.add(input.outputName, input.shown);
}

// Whether Windows would take the input's path, or its output's, for another
// file (a device, or a name without its trailing dot): then the input is
// skipped with a warning, for a generator would read or write the wrong
// file. Elsewhere any name is reached as it stands.
bool reachedOtherwise(Console &console, const QByteArray &path, const QByteArray &name, const QByteArray &output)
{
#ifdef Q_OS_WIN
    const QList<QByteArray> names = (path.isEmpty() ? QList<QByteArray>() : path.split('/')) + QList<QByteArray>{ name, output };
    for (const QByteArray &part : names) {
        const QString problem = windowsNameProblem(QString::fromUtf8(part));
        if (!problem.isEmpty()) {
            console.printWarning(QLatin1String("skipping ") + displayText(joinPath(path, name)) + QLatin1String(": ")
                                 + problem);
            return true;
        }
    }
#else
    Q_UNUSED(console);
    Q_UNUSED(path);
    Q_UNUSED(name);
    Q_UNUSED(output);
#endif
    return false;
}

} // namespace

int inputRole(const DirEntry &entry)
{
    // A sentinel is known by its name: on Windows the hidden mark can be lost.
    if (isSentinelName(entry.name, entry.nameLength))
        return sentinelRole;
    if (entry.hidden || entry.type != FileType::Regular)
        return 0;
    const GeneratorRule *input = ruleForName(entry.name, entry.nameLength);
    const GeneratorRule *output = ruleForOutputName(entry.name, entry.nameLength);
    // An output that is no input is only looked up: it needs no place in the order.
    return input ? (int(input->kind) + 1) | (output ? (int(output->kind) + 1) << outputShift : 0)
                 : output ? ((int(output->kind) + 1) << outputShift) | WalkVisitor::unordered : 0;
}

bool forEachInput(const FindingRun &run, const Dir &dir, const QByteArray &path, const Listing &listing,
                  OutputClaims &claims, const std::function<bool(const Input &)> &handle)
{
    const std::vector<WalkedFile> &files = listing.files;
    run.headers.enterDirectory(path);
    const QSet<QByteArray> sentinels = sentinelsIn(files);
    // Where a write through a mapping may never move a file's times, what
    // a record noted of a file cannot stand for a read: none is believed
    // or noted there.
    std::optional<bool> remembering;
    for (const WalkedFile &file : files) {
        if (interruption())
            return false;
        if (!(file.role & inputRoles))
            continue;
        const GeneratorRule &rule = ruleOfRole(file.role & inputRoles);
        const QByteArray name(file.name, file.nameLength);
        if (run.leftOut && isLeftOutInput(*run.leftOut, joinPath(path.isEmpty() ? run.root : joinPath(run.root, path), name), file.isLink)) {
            claims.add(outputFileName(rule, name), QString());
            continue;
        }
        Noted noted;
        if (!remembering)
            remembering = mappedWritesMoveTimes(dir);
        const RecordedHeader *recorded = run.headers.find(name);
        if (recorded && *remembering)
            noted.recorded = *recorded; // the record reads on once a file is noted
        PluginMetadataNames namedInText;
        bool unreadable = false;
        const std::optional<FileStatus> status = inputStatus(run, rule, dir, path, file, listing.startedAt, noted,
                                                             namedInText, unreadable);
        noted.keep = noted.keep && *remembering;
        const QByteArray output = status ? outputFileName(rule, name) : QByteArray();
        // No input, or one that Windows would not reach: noted as it is.
        if (!status || reachedOtherwise(run.console, path, name, output)) {
            if (noted.keep)
                run.headers.note(name, noted.now);
            // An input that could not be read, or that Windows would not
            // reach, still claims its output: that is no orphan.
            if (status || unreadable)
                claims.add(outputFileName(rule, name), QString());
            continue;
        }
        Input input = foundInput(rule, dir, run.root, path, name, output);
        input.modified = status->modified;
        input.namedInText = namedInText;
        input.listedAt = listing.startedAt;
        input.recorded = noted.recorded ? &*noted.recorded : nullptr;
        input.noting = noted.keep ? &noted.now : nullptr;
        // A collection unchanged since a run read it whole lists what it did.
        if (noted.keep && noted.recorded && noted.recorded->listedKnown
            && stillHolds(noted.recorded->facts, noted.recorded->settled, *status)) {
            noted.now.listedKnown = true;
            noted.now.listed = noted.recorded->listed;
            input.listed = &noted.now.listed;
        }
        if (!sentinels.isEmpty()) {
            for (const QByteArray &sentinel : sentinelNames(output))
                input.sentinelListed = input.sentinelListed || sentinels.contains(comparable(sentinel));
        }
        run.console.printMessage(QLatin1String("found ") + latin1(rule.foundLabel) + QLatin1String(" file ")
                                 + input.shown);
        warnOnClash(run.console, claims, input);
        const bool goOn = handle(input);
        if (noted.keep)
            run.headers.note(name, noted.now);
        if (!goOn)
            return false;
    }
    return !interruption();
}

QList<QByteArray> withoutOutputs(const QList<QByteArray> &inputNames)
{
    QSet<QByteArray> outputs;
    for (const QByteArray &name : inputNames) {
        if (const GeneratorRule *rule = ruleForName(name.constData(), int(name.size())))
            outputs.insert(comparable(outputFileName(*rule, name)));
    }
    QList<QByteArray> inputs;
    for (const QByteArray &name : inputNames) {
        if (!outputs.contains(comparable(name)))
            inputs << name;
    }
    return inputs;
}

void notePrerequisitesIn(Prerequisites &prerequisites, const QByteArray &root, const Dir &dir, const QByteArray &path,
                         const Listing &listing, const LeftOut *leftOut)
{
    DirId id;
    const bool known = !dirIdOf(dir, id);
    const QByteArray absolute = path.isEmpty() ? root : joinPath(root, path);
    QList<QByteArray> names;
    QSet<QByteArray> links;
    for (const WalkedFile &file : listing.files) {
        if (!(file.role & inputRoles))
            continue;
        names << QByteArray(file.name, file.nameLength);
        if (file.isLink)
            links.insert(names.last());
    }
    // The directory as listed, inputs left out and all: that is what a look
    // at it later is held against.
    const QList<QByteArray> inputs = withoutOutputs(names);
    prerequisites.noteDir(absolute, known ? &id : nullptr, listing.startedAt, inputs);
    for (const QByteArray &input : inputs) {
        const QByteArray inputPath = joinPath(absolute, input);
        if (!(leftOut && isLeftOutInput(*leftOut, inputPath, links.contains(input))))
            prerequisites.note(inputPath);
    }
}

bool isLeftOutInput(const LeftOut &leftOut, const QByteArray &absolute, bool isLink)
{
    if (leftOut.inputs.contains(absolute))
        return true;
    return leftOut.onlyUsed && !leftOut.used.contains(absolute) && (!isLink || !leftOut.used.contains(realPath(absolute)));
}

bool isInputName(const DirEntry &entry)
{
    return (inputRole(entry) & inputRoles) != 0;
}

int stepRole(const DirEntry &entry)
{
    const int role = inputRole(entry);
    if (role || entry.nameLength != int(sizeof buildCache) - 1 || std::memcmp(entry.name, buildCache, sizeof buildCache - 1) != 0)
        return role;
    return buildRole | WalkVisitor::unordered;
}

bool isLeftOutDir(const LeftOut &leftOut, const Dir &dir, const QByteArray &path, const Listing &listing)
{
    if (path.isEmpty())
        return false;
    if (path.endsWith("_autogen"))
        return true;
    if (std::none_of(listing.files.begin(), listing.files.end(), [](const WalkedFile &file) { return file.role == buildRole; }))
        return false;
    DirId id;
    return !leftOut.hasOwnBuild || dirIdOf(dir, id) || !(id == leftOut.ownBuild);
}

const GeneratorRule *outputRuleOf(const WalkedFile &file)
{
    const int outputRole = (file.role >> outputShift) & inputRoles;
    return outputRole ? &ruleOfRole(outputRole) : nullptr;
}

bool sameOutputName(const QByteArray &a, const QByteArray &b)
{
    return comparable(a) == comparable(b);
}

const QString *OutputClaims::find(const QByteArray &output) const
{
    const auto &key = comparable(output);
    for (const auto &claim : m_claims) {
        if (claim.first == key)
            return &claim.second;
    }
    return nullptr;
}

void OutputClaims::add(const QByteArray &output, const QString &input)
{
    m_claims.emplace_back(comparable(output), input);
}
