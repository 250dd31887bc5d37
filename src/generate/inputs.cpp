#include "generate/inputs.h"

#include "generate/dependencies.h"
#include "generate/marker.h"
#include "generate/unfinished.h"
#include "os/interrupt.h"
#include "paths/paths.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace {

// What a listed file is to the tool: a file that may be an input of the
// rule at that place in the table, counted from 1, or a marker.
constexpr int markerRole = 1 << 8;

const GeneratorRule &ruleOfRole(int role)
{
    return generatorRules()[size_t(role - 1)];
}

// A marker's name as outputs' names are compared: on Windows, without regard
// to case.
QByteArray comparable(const QByteArray &name)
{
#ifdef Q_OS_WIN
    return QString::fromUtf8(name).toCaseFolded().toUtf8();
#else
    return name;
#endif
}

// The markers among the directory's files.
QSet<QByteArray> markersIn(const std::vector<WalkedFile> &files)
{
    QSet<QByteArray> markers;
    for (const WalkedFile &file : files) {
        if (file.role == markerRole)
            markers.insert(comparable(QByteArray(file.name, file.nameLength)));
    }
    return markers;
}

// The file's status when it is an input. A file whose text must hold a
// marker is opened and searched, and costs a stat only when it holds it;
// any other costs only the stat.
std::optional<FileStatus> inputStatus(Console &console, const GeneratorRule &rule, const Dir &dir,
                                      const QByteArray &path, const char *name, QList<QByteArray> &namedInText)
{
    FileStatus status;
    OsError error;
    if (!rule.marker.empty()) {
        File file;
        error = openFileAt(dir, name, file);
        TextRead text;
        if (!error && containsMarker(file, rule.marker, &text)) {
            error = fileStatusOf(file, status);
            if (!error)
                namedInText = filesNamedInText(rule.dependsOn, file, text);
        }
    } else {
        error = statAt(dir, name, status);
    }
    // Gone, or no longer a plain file since the listing: nothing to read.
    if (error == notRegularFile || isMissing(error))
        return std::nullopt;
    if (error)
        console.printUnreadable(joinPath(path, name), error);
    if (error || status.type != FileType::Regular)
        return std::nullopt;
    return status;
}

// Generated file name -> shown path of the input that claimed it, for one
// directory: two inputs that make the same file overwrite each other's output.
using OutputClaims = QHash<QByteArray, QString>;

void warnOnClash(Console &console, OutputClaims &claims, const Input &input)
{
#ifdef Q_OS_WIN
    // One file on a case-insensitive file system.
    const QByteArray key = QString::fromUtf8(input.outputName).toLower().toUtf8();
#else
    const QByteArray &key = input.outputName;
#endif
    const auto claim = claims.constFind(key);
    if (claim == claims.constEnd()) {
        claims.insert(key, input.shown);
        return;
    }
    console.printWarning(*claim + QLatin1String(" and ") + input.shown + QLatin1String(" both generate ")
                         + shownOutput(input));
}

} // namespace

int inputRole(const DirEntry &entry)
{
    // A marker is known by its name: on Windows the hidden mark can be lost.
    if (isMarkerName(entry.name, entry.nameLength))
        return markerRole;
    if (entry.hidden || entry.type != FileType::Regular)
        return 0;
    const GeneratorRule *rule = ruleForName(entry.name, entry.nameLength);
    return rule ? int(rule->kind) + 1 : 0;
}

bool forEachInput(RunContext &run, const Dir &dir, const QByteArray &path, const std::vector<WalkedFile> &files,
                  const std::function<bool(const Input &)> &handle)
{
    OutputClaims claims;
    const QSet<QByteArray> markers = markersIn(files);
    for (const WalkedFile &file : files) {
        if (interruption())
            return false;
        if (file.role == markerRole)
            continue;
        const GeneratorRule &rule = ruleOfRole(file.role);
        QList<QByteArray> namedInText;
        const std::optional<FileStatus> status = inputStatus(run.console, rule, dir, path, file.name, namedInText);
        if (!status)
            continue;
        const QByteArray name(file.name, file.nameLength);
        Input input{ rule, dir, run.root, path, name, outputFileName(rule, name), displayText(joinPath(path, name)),
                     status->modified, namedInText };
        input.markerListed = !markers.isEmpty() && markers.contains(comparable(markerName(input.outputName)));
        run.console.printMessage(QLatin1String("found ") + latin1(rule.foundLabel) + QLatin1String(" file ")
                                 + input.shown);
        warnOnClash(run.console, claims, input);
        if (!handle(input))
            return false;
    }
    return !interruption();
}
