#include "generate/inputs.h"

#include "generate/dependencies.h"
#include "generate/input.h"
#include "generate/marker.h"
#include "generate/regenerate.h"
#include "os/lock.h"
#include "os/process.h"
#include "paths/paths.h"
#include "report/console.h"

#include <QHash>

#include <optional>

namespace {

// The file's status when it is an input. A file whose text must hold a
// marker is opened and searched, and costs a stat only when it holds it;
// any other costs only the stat.
std::optional<FileStatus> inputStatus(const GeneratorRule &rule, const Dir &dir, const QByteArray &path,
                                      const char *name, QList<QByteArray> &namedInText)
{
    FileStatus status;
    OsError error;
    if (rule.marker) {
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
        printUnreadable(joinPath(path, name), errorText(error));
    if (error || status.type != FileType::Regular)
        return std::nullopt;
    return status;
}

// Generated file name -> shown path of the input that claimed it, for one
// directory: two inputs that make the same file overwrite each other's output.
using OutputClaims = QHash<QByteArray, QString>;

void warnOnClash(OutputClaims &claims, const Input &input)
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
    printWarning(*claim + QLatin1String(" and ") + input.shown + QLatin1String(" both generate ") + shownOutput(input));
}

// Takes the directory's lock, waiting for another run that holds it; false
// when the wait is interrupted. A waiting run has said what it is at.
bool lockDirectory(const Dir &dir, DirLock &lock)
{
    bool busy = false;
    tryLockDir(dir, lock, busy);
    if (!busy)
        return true;
    flushConsole();
    return !lockDir(dir, lock);
}

} // namespace

bool mayBeInput(const char *name, int length)
{
    return ruleForName(name, length) != nullptr;
}

bool handleDirectory(const QByteArray &root, const Dir &dir, const QByteArray &path,
                     const std::vector<WalkedFile> &files)
{
    OutputClaims claims;
    // Held from the first input on, while outputs are judged and made: a run
    // started elsewhere in the tree that meets this directory waits, and
    // then judges them afresh.
    DirLock lock;
    bool locked = false;
    for (const WalkedFile &file : files) {
        if (interruption())
            return false;
        const GeneratorRule &rule = *ruleForName(file.name, file.nameLength);
        QList<QByteArray> namedInText;
        const std::optional<FileStatus> status = inputStatus(rule, dir, path, file.name, namedInText);
        if (!status)
            continue;
        const QByteArray name(file.name, file.nameLength);
        Input input{ rule, dir, root, path, name, outputFileName(rule, name), displayText(joinPath(path, name)),
                     status->modified, namedInText };
        printMessage(QLatin1String("found ") + rule.foundLabel + QLatin1String(" file ") + input.shown);
        warnOnClash(claims, input);
        if (!locked && !lockDirectory(dir, lock))
            return false;
        locked = true;
        regenerate(input);
    }
    return !interruption();
}
