#include "app/packagemoc.h"

#include "app/stepfiles.h"
#include "find/rules.h"
#include "os/files.h"
#include "os/interrupt.h"
#include "os/process.h"
#include "paths/paths.h"
#include "remember/optionsmark.h"
#include "report/depfile.h"

#include <QCryptographicHash>
#include <QHash>

#include <algorithm>

namespace {

QByteArray fileNameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Where a class's moc_ file goes in its target's directory: below a name
// that stands for its header's directory, as AUTOMOC keeps two headers of
// one name apart.
QByteArray classOutput(const ManifestTarget &target, const QByteArray &header)
{
    const QByteArray dir = QCryptographicHash::hash(directoryOf(header), QCryptographicHash::Sha1).toHex().left(10);
    return target.dir + '/' + dir + '/' + outputFileName(ruleFor(GeneratorKind::Moc), fileNameOf(header));
}

// Where a source's own moc file goes: as its include names it, below the
// target's include directory; a name that would climb out of it is taken
// by its file name alone.
QByteArray ownMocOutput(const ManifestTarget &target, const QByteArray &written)
{
    const QList<QByteArray> parts = written.split('/');
    const bool climbs = written.startsWith('/') || written.contains('\\') || parts.contains("..") || parts.contains("");
    return target.dir + "/include/" + (climbs ? fileNameOf(written) : written);
}

// The files a make-style dependency file names after its target, escapes
// taken out.
QList<QByteArray> dependenciesIn(const QByteArray &text)
{
    QList<QByteArray> names;
    QByteArray name;
    bool targetSeen = false;
    const auto end = [&] {
        if (name.isEmpty())
            return;
        if (!targetSeen && name.endsWith(':')) {
            targetSeen = true;
        } else if (targetSeen) {
            names << name;
        }
        name.clear();
    };
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\\' && i + 1 < text.size() && (text.at(i + 1) == '\n' || text.at(i + 1) == '\r')) {
            end();
            ++i;
        } else if (c == '\\' && i + 1 < text.size() && (text.at(i + 1) == ' ' || text.at(i + 1) == '\\' || text.at(i + 1) == '#')) {
            name += text.at(++i);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            end();
        } else {
            name += c;
        }
    }
    end();
    return names;
}

// Whether a file moc read is the output itself: a source that includes its
// own moc file has moc read that file as well, once it is there.
bool isOutputItself(const QByteArray &dependency, const QByteArray &output)
{
    return dependency == output || (fileNameOf(dependency) == fileNameOf(output) && realPath(dependency) == realPath(output));
}

// What moc read for the output last time, from the dependency file beside
// it, but the output itself, which is never older than itself; false where
// it cannot be read.
bool readDependencies(const Dir &workingDir, const QByteArray &output, QList<QByteArray> &dependencies)
{
    QByteArray text;
    OsError error;
    if (!readWhole(workingDir, output + ".d", text, error))
        return false;
    dependencies = dependenciesIn(text);
    if (dependencies.isEmpty())
        return false;
    dependencies.erase(std::remove_if(dependencies.begin(), dependencies.end(),
                                      [&](const QByteArray &dependency) { return isOutputItself(dependency, output); }),
                       dependencies.end());
    return true;
}

// What moc read for an output, named in the depfile: but what the step or
// the build makes (an output, a file in the build directory), which would
// be a cycle to a build tool.
void noteRead(Prerequisites &prerequisites, const QList<QByteArray> &dependencies, const QByteArray &buildDir)
{
    for (const QByteArray &dependency : dependencies) {
        const QByteArray name = fileNameOf(dependency);
        if (!isAbsolutePath(dependency) || ruleForOutputName(name.constData(), int(name.size())) || name.endsWith(".moc")
            || dependency.startsWith(buildDir + '/'))
            continue;
        prerequisites.noteDependency(dependency);
    }
}

bool isRegular(const Dir &workingDir, const QByteArray &path, FileStatus &status)
{
    return !statAt(workingDir, path.constData(), status) && status.type == FileType::Regular;
}

// Whether the output stands for its input as it is now: there, marked as
// made under these options, newer than the input and than every file moc
// read for it (the same time does not count: an edit in the same clock
// tick could hide behind it). What moc read for one output it read for
// most: each file's status is asked once a run, and kept in seen.
bool upToDate(const Dir &workingDir, const PackageOutput &output, const QByteArray &signature,
              const QList<QByteArray> &dependencies, bool depsRead, QHash<QByteArray, FileStatus> &seen)
{
    FileStatus made;
    FileStatus input;
    if (!depsRead || !isRegular(workingDir, output.output, made) || signatureOfOutput(workingDir, output.output) != signature
        || !isRegular(workingDir, output.input, input) || !(input.modified < made.modified))
        return false;
    for (const QByteArray &dependency : dependencies) {
        auto known = seen.find(dependency);
        if (known == seen.end()) {
            FileStatus status;
            statAt(workingDir, dependency.constData(), status);
            known = seen.insert(dependency, status);
        }
        if (known->type != FileType::Regular || !(known->modified < made.modified))
            return false;
    }
    return true;
}

// One moc run of the step's own, under way.
struct Running {
    const PackageOutput *output;
    QByteArray signature;
    Process process;
    File out;
    File err;
};

void relay(Console &console, Running &running)
{
    console.relay(std::make_shared<File>(std::move(running.out)), std::make_shared<File>(std::move(running.err)));
}

} // namespace

bool holdsMocMacro(const QByteArray &text)
{
    // Q_OBJECT, Q_GADGET, Q_NAMESPACE and their _EXPORT forms: anywhere, as
    // kelvor counts Q_OBJECT, comments included.
    return text.contains("Q_OBJECT") || text.contains("Q_GADGET") || text.contains("Q_NAMESPACE");
}

std::vector<PackageOutput> packageOutputs(const StepManifest &manifest, const StepInputs &inputs,
                                          const QSet<QByteArray> &kelvorInputs, const Dir &workingDir,
                                          RealPaths &realPaths)
{
    std::vector<PackageOutput> outputs;
    QSet<QByteArray> seen;
    const auto add = [&](const PackageOutput &output) {
        if (!seen.contains(output.output)) {
            seen.insert(output.output);
            outputs.push_back(output);
        }
    };
    for (size_t t = 0; t < manifest.targets.size(); ++t) {
        const ManifestTarget &target = manifest.targets[t];
        for (const OwnMoc &own : inputs.targets[t].ownMocs)
            add({ own.source, ownMocOutput(target, own.written), t, false });
        QSet<QByteArray> headers;
        for (const Bundle &bundle : target.bundles) {
            for (const QByteArray &header : bundle.headers) {
                const QByteArray real = realPaths.of(header);
                QByteArray text;
                OsError error;
                if (headers.contains(real) || kelvorInputs.contains(real) || !readWhole(workingDir, real, text, error)
                    || !holdsMocMacro(text))
                    continue;
                headers.insert(real);
                add({ real, classOutput(target, real), t, true });
            }
        }
    }
    return outputs;
}

QByteArray signatureOfOutput(const Dir &workingDir, const QByteArray &output)
{
    File file;
    FileStatus status;
    if (openFileAt(workingDir, output.constData(), file) || fileStatusOf(file, status))
        return QByteArray();
    const qint64 from = std::max<qint64>(0, status.size - optionsMarkReach);
    QByteArray end(int(status.size - from), Qt::Uninitialized);
    qint64 got = 0;
    if (readFileAt(file, from, end.data(), end.size(), got))
        return QByteArray();
    end.truncate(int(got));
    return markedSignature(end);
}

bool makePackageOutputs(Console &console, const std::vector<PackageOutput> &outputs, const StepManifest &manifest,
                        const StepInputs &inputs, const QByteArray &tool, const QByteArray &buildDir, const Dir &workingDir,
                        Prerequisites &prerequisites, QHash<QByteArray, QByteArray> &textHashes)
{
    QHash<QByteArray, QByteArray> signatureOf; // by flags file, each read once
    QHash<QByteArray, FileStatus> seen;        // what moc read, by path
    std::vector<std::pair<const PackageOutput *, QByteArray>> stale;
    for (const PackageOutput &output : outputs) {
        const QByteArray flags = flagsOf(inputs, GeneratorKind::Moc, output.input);
        if (!signatureOf.contains(flags))
            signatureOf.insert(flags, optionsSignatureIn("moc", tool, optionsIn(workingDir, flags), buildDir, workingDir, textHashes));
        const QByteArray signature = signatureOf.value(flags);
        QList<QByteArray> dependencies;
        const bool depsRead = readDependencies(workingDir, output.output, dependencies);
        noteRead(prerequisites, dependencies, buildDir);
        if (upToDate(workingDir, output, signature, dependencies, depsRead, seen))
            continue;
        stale.push_back({ &output, signature });
    }
    if (stale.empty() || tool.isEmpty()) {
        if (!stale.empty())
            console.printError(displayText(stale.front().first->input) + QLatin1String(": moc not found"));
        return stale.empty();
    }

    const size_t room = size_t(std::max(1, processorsUsable()));
    std::vector<std::unique_ptr<Running>> running;
    bool failed = false;
    size_t next = 0;
    while ((next < stale.size() && !failed && !interruption()) || !running.empty()) {
        while (running.size() < room && next < stale.size() && !failed && !interruption()) {
            const PackageOutput &output = *stale[next].first;
            auto run = std::make_unique<Running>();
            run->output = &output;
            run->signature = stale[next].second;
            ++next;
            const StepFile placed = stepFile(output.output, directoryOf(output.output), workingDir);
            OsError error = placed.error;
            if (!error)
                error = openScratchFile(run->out);
            if (!error)
                error = openScratchFile(run->err);
            const QByteArray flags = flagsOf(inputs, GeneratorKind::Moc, output.input);
            QList<QByteArray> arguments{ tool };
            if (!flags.isEmpty())
                arguments << '@' + flags;
            arguments << "--output-dep-file" << "--dep-file-path" << output.output + ".d" << "-o" << output.output
                      << output.input;
            console.printMessage(QLatin1String("target ") + QString::fromUtf8(manifest.targets[output.target].name)
                                 + QLatin1String(": moc makes ") + displayText(output.output) + QLatin1String(" of ")
                                 + displayText(output.input));
            console.flush();
            if (!error)
                error = startProgram(tool, arguments, run->out, run->err, run->process);
            if (error) {
                console.printError(displayText(output.input) + QLatin1String(": moc could not be started: ")
                                   + errorText(error));
                failed = true;
                break;
            }
            running.push_back(std::move(run));
        }
        if (running.empty())
            break;
        std::vector<Process *> processes;
        for (const auto &run : running)
            processes.push_back(&run->process);
        size_t which = 0;
        ProgramEnd end;
        if (waitForOne(processes, which, end) == interruptedWait) {
            std::vector<ProgramEnd> ends;
            waitForAll(processes, ends);
            for (auto &run : running) {
                removeAt(workingDir, run->output->output.constData());
                relay(console, *run);
            }
            running.clear();
            failed = true;
            break;
        }
        std::unique_ptr<Running> ended = std::move(running[which]);
        running.erase(running.begin() + ptrdiff_t(which));
        const PackageOutput &output = *ended->output;
        FileStatus status;
        if (end.crashed || end.exitCode != 0 || !isRegular(workingDir, output.output, status)) {
            relay(console, *ended);
            console.printError(displayText(output.input) + QLatin1String(": moc ")
                               + (end.crashed ? QStringLiteral("crashed") : QStringLiteral("exited with status %1").arg(end.exitCode)));
            // Nothing it left is taken as made.
            removeAt(workingDir, output.output.constData());
            failed = true;
            continue;
        }
        relay(console, *ended);
        if (const OsError error = appendToFileAt(workingDir, output.output.constData(), optionsMark(ended->signature))) {
            console.printError(QLatin1String("cannot mark ") + displayText(output.output) + QLatin1String(": ")
                               + errorText(error));
            removeAt(workingDir, output.output.constData());
            failed = true;
            continue;
        }
        QList<QByteArray> dependencies;
        readDependencies(workingDir, output.output, dependencies);
        noteRead(prerequisites, dependencies, buildDir);
    }
    return !failed && !interruption();
}
