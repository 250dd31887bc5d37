#include "app/stepproject.h"

#include "app/stepfiles.h"
#include "find/rules.h"
#include "judge/versions.h"
#include "os/interrupt.h"
#include "os/process.h"
#include "paths/paths.h"
#include "remember/headerrecord.h"
#include "remember/includerecord.h"
#include "remember/optionsmark.h"
#include "report/bundles.h"
#include "report/toolscript.h"
#include "scan/walk.h"

#include <QHash>

#include <algorithm>

namespace {

QByteArray fileNameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray programOf(GeneratorKind kind)
{
    return bytes(ruleFor(kind).program);
}

// The options each generator is given for an input, flags file by flags
// file, each read once.
class GivenOptions
{
public:
    GivenOptions(const StepProject &project, const Dir &workingDir) : m_project(project), m_workingDir(workingDir) {}

    // What the generator of kind is given before kelvor's arguments for the
    // input: its target's options, where the project's tool runs through a
    // script that gives them.
    QList<QByteArray> of(GeneratorKind kind, const QByteArray &input)
    {
        if (m_project.tools[size_t(kind)].isEmpty() || !scriptsRunByTheirLine())
            return {};
        return inFile(flagsOf(m_project.inputs, kind, input));
    }
    QList<QByteArray> inFile(const QByteArray &flags)
    {
        if (!m_read.contains(flags))
            m_read.insert(flags, optionsIn(m_workingDir, flags));
        return m_read.value(flags);
    }
    // Each flags file's signature is made once: an --include among its
    // options is read and hashed for it.
    QByteArray signature(GeneratorKind kind, const QByteArray &input)
    {
        const QPair<size_t, QByteArray> key{ size_t(kind), flagsOf(m_project.inputs, kind, input) };
        if (!m_signatures.contains(key))
            m_signatures.insert(key, signatureOf(kind, of(kind, input)));
        return m_signatures.value(key);
    }
    QByteArray signatureOf(GeneratorKind kind, const QList<QByteArray> &options)
    {
        return optionsSignatureIn(programOf(kind), m_project.tools[size_t(kind)], options, m_project.buildDir, m_workingDir,
                                  m_project.textHashes);
    }

private:
    const StepProject &m_project;
    const Dir &m_workingDir;
    QHash<QByteArray, QList<QByteArray>> m_read;
    QHash<QPair<size_t, QByteArray>, QByteArray> m_signatures; // by kind and flags file
};

// The rule whose outputs are named as the file at path is.
const GeneratorRule *ruleOfOutput(const QByteArray &path)
{
    const QByteArray name = fileNameOf(path);
    return ruleForOutputName(name.constData(), int(name.size()));
}

void backdate(const Dir &workingDir, const QByteArray &output)
{
    const GeneratorRule *rule = ruleOfOutput(output);
    if (rule && !stampOfFile(*rule, workingDir, output.constData()).isEmpty())
        setModifiedAt(workingDir, output.constData(), longAgo());
}

bool readOutputsList(const Dir &workingDir, const QByteArray &path, QList<QByteArray> &files)
{
    QByteArray text;
    OsError error;
    return readWhole(workingDir, path, text, error) && parseOutputsList(text, files);
}

// The bundles of each target: the moc_ files of its headers that hold the
// marker now, kelvor's beside them or the step's own, but those a source of
// it includes itself, in the order of their headers' paths, as AUTOMOC's
// mocs_compilation.cpp includes them; each written only where its text
// changes.
bool writeBundles(Console &console, const StepProject &project, const Prerequisites &prerequisites,
                  const std::vector<PackageOutput> &own, const Dir &workingDir)
{
    const GeneratorRule &moc = ruleFor(GeneratorKind::Moc);
    QHash<QPair<size_t, QByteArray>, QByteArray> ownOf;
    for (const PackageOutput &output : own) {
        if (output.bundled)
            ownOf.insert({ output.target, output.input }, output.output);
    }
    for (size_t t = 0; t < project.manifest.targets.size(); ++t) {
        const ManifestTarget &target = project.manifest.targets[t];
        const QList<QByteArray> &includedBySources = project.inputs.targets[t].mocFiles;
        QSet<QByteArray> bundled; // once a target, though two headers give it
        for (const Bundle &bundle : target.bundles) {
            QList<QByteArray> headers = bundle.headers;
            std::sort(headers.begin(), headers.end());
            QList<QByteArray> mocFiles;
            for (const QByteArray &header : headers) {
                const QByteArray real = project.realPaths.of(header);
                const QByteArray mocName = outputFileName(moc, fileNameOf(real));
                QByteArray mocFile;
                if (prerequisites.inputs().contains(real)) {
                    if (!includedBySources.contains(mocName))
                        mocFile = joinPath(directoryOf(real), mocName);
                } else {
                    mocFile = ownOf.value({ t, real });
                }
                if (!mocFile.isEmpty() && !bundled.contains(mocFile)) {
                    bundled.insert(mocFile);
                    mocFiles << mocFile;
                }
            }
            if (const OsError error = writeIfChanged(workingDir, bundle.path, bundleText(mocFiles))) {
                cannotWrite(console, bundle.path, error);
                return false;
            }
        }
    }
    return true;
}

// Every output the step makes, held against those the build knows as its
// byproducts (the list CMake read as it last configured): the list is
// written anew where the two differ, and CMake reads it again before the
// next build, so that the build knows every output then, and an output
// deleted runs the step again.
bool noteOutputs(Console &console, const StepProject &project, const QList<QByteArray> &outputs, const Dir &workingDir)
{
    const QByteArray &listPath = project.manifest.outputsList;
    if (listPath.isEmpty())
        return true;
    QList<QByteArray> known;
    readOutputsList(workingDir, listPath, known);
    const QSet<QByteArray> knownSet(known.begin(), known.end());
    const QSet<QByteArray> now(outputs.begin(), outputs.end());
    if (now == knownSet)
        return true;
    if (const OsError error = writeIfChanged(workingDir, listPath, outputsListText(outputs))) {
        cannotWrite(console, listPath, error);
        return false;
    }
    return true;
}

} // namespace

bool readProject(Console &console, const StepOptions &options, const QByteArray &workingPath, const Dir &workingDir,
                 const QByteArray &buildDir, StepProject &project)
{
    project.manifestPath = realPath(absoluteFrom(options.manifest, workingPath));
    QByteArray text;
    OsError error;
    QString wrong;
    if (!readWhole(workingDir, project.manifestPath, text, error)) {
        console.printError(QLatin1String("cannot read ") + displayText(project.manifestPath) + QLatin1String(": ")
                           + errorText(error));
        return false;
    }
    if (!parseStepManifest(text, project.manifest, wrong)) {
        console.printError(displayText(project.manifestPath) + QLatin1String(": ") + wrong);
        return false;
    }
    IncludeRecord record(project.manifestPath);
    project.inputs = stepInputs(project.manifest, workingDir, project.realPaths, record);
    record.close();
    for (const auto &tool : options.tools) {
        for (const GeneratorRule &rule : generatorRules()) {
            if (tool.first == bytes(rule.program))
                project.tools[size_t(rule.kind)] = absoluteFrom(tool.second, workingPath);
        }
    }
    project.buildDir = buildDir;
    project.leftOut.hasOwnBuild = !dirIdAt(workingDir, buildDir.constData(), project.leftOut.ownBuild);
    for (const QByteArray &input : project.manifest.leftOut)
        project.leftOut.inputs.insert(project.realPaths.of(input));
    project.leftOut.onlyUsed = true;
    project.leftOut.used = project.inputs.used;
    return true;
}

bool placeProjectTools(Console &console, const StepProject &project, const QByteArray &toolsPath, const Dir &workingDir,
                       QList<QByteArray> &firstOnPath, QHash<QByteArray, QByteArray> &answeredBy)
{
    GivenOptions given(project, workingDir);
    for (const GeneratorRule &rule : generatorRules()) {
        const QByteArray &tool = project.tools[size_t(rule.kind)];
        if (tool.isEmpty())
            continue;
        // Inputs by the flags file their options are in.
        QHash<QByteArray, QList<QByteArray>> byFlags;
        const QHash<QByteArray, QByteArray> &flags = project.inputs.flags[size_t(rule.kind)];
        for (auto it = flags.begin(); it != flags.end(); ++it)
            byFlags[it.value()] << it.key();
        const auto caseOf = [&](const QList<QByteArray> &inputs, const QByteArray &file) {
            const QList<QByteArray> options = given.inFile(file);
            const QByteArray signature = given.signatureOf(rule.kind, options);
            // moc reads its options from the file itself; uic and rcc are
            // given them.
            if (rule.kind == GeneratorKind::Moc)
                return ToolCase{ inputs, signature, file.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{ '@' + file } };
            return ToolCase{ inputs, signature, options };
        };
        std::vector<ToolCase> cases;
        QList<QByteArray> files = byFlags.keys();
        std::sort(files.begin(), files.end());
        for (const QByteArray &file : files) {
            QList<QByteArray> inputs = byFlags.value(file);
            std::sort(inputs.begin(), inputs.end());
            cases.push_back(caseOf(inputs, file));
        }
        cases.push_back(caseOf({}, project.inputs.defaults[size_t(rule.kind)]));
        const QByteArray script = joinPath(toolsPath, bytes(rule.program));
        const QByteArray text = toolScript(nativeForm(tool), ownProgram(), cases);
        if (const OsError error = writeIfChanged(workingDir, script, text, true)) {
            cannotWrite(console, script, error);
            return false;
        }
        answeredBy.insert(realPath(script), nativeForm(tool));
    }
    if (!firstOnPath.contains(toolsPath))
        firstOnPath << toolsPath;
    return true;
}

void remakeUnderOtherOptions(const StepProject &project, const Dir &workingDir)
{
    if (!scriptsRunByTheirLine())
        return; // no generator runs with options there, and none marks what it makes
    GivenOptions given(project, workingDir);
    QList<QByteArray> known;
    readOutputsList(workingDir, project.manifest.outputsList, known);
    // Each output's input, from its directory's listing: the last in name
    // order of those that give it, as the walk makes them.
    QHash<QByteArray, QHash<QByteArray, QByteArray>> inputsIn; // by directory, by output name
    for (const QByteArray &output : known) {
        const bool ownOutput = std::any_of(project.manifest.targets.begin(), project.manifest.targets.end(),
                                           [&](const ManifestTarget &target) { return output.startsWith(target.dir + '/'); });
        if (ownOutput)
            continue;
        const QByteArray dir = directoryOf(output);
        if (!inputsIn.contains(dir)) {
            QHash<QByteArray, QByteArray> &of = inputsIn[dir];
            Dir listed;
            if (!openSubdir(workingDir, dir.constData(), true, listed)) {
                QList<QByteArray> names;
                listDir(listed, [&](const DirEntry &entry) { names << QByteArray(entry.name, entry.nameLength); },
                        [](const char *, OsError) {});
                std::sort(names.begin(), names.end(), [](const QByteArray &a, const QByteArray &b) {
                    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) < 0;
                });
                for (const QByteArray &name : names) {
                    if (const GeneratorRule *rule = ruleForName(name.constData(), int(name.size())))
                        of.insert(outputFileName(*rule, name), name);
                }
            }
        }
        const QByteArray name = inputsIn.value(dir).value(fileNameOf(output));
        const GeneratorRule *rule = ruleForName(name.constData(), int(name.size()));
        if (!rule || project.tools[size_t(rule->kind)].isEmpty())
            continue;
        const QByteArray input = project.realPaths.of(joinPath(dir, name));
        FileStatus status;
        if (statAt(workingDir, output.constData(), status, false) || status.type != FileType::Regular)
            continue;
        if (signatureOfOutput(workingDir, output) != given.signature(rule->kind, input))
            backdate(workingDir, output);
    }
}

bool finishProject(Console &console, Prerequisites &prerequisites, const StepProject &project, const Dir &workingDir)
{
    prerequisites.noteDependency(project.manifestPath);
    // An output is no prerequisite of the step that makes it, even where a
    // target names it among its sources: ninja would find a cycle. Only a
    // file named as an output can be one, and only its path is resolved.
    for (const QByteArray &file : project.inputs.read) {
        const QByteArray name = fileNameOf(file);
        if (!ruleForOutputName(name.constData(), int(name.size())) || !prerequisites.inputOfOutput().contains(project.realPaths.of(file)))
            prerequisites.noteDependency(file);
    }
    for (const ManifestTarget &target : project.manifest.targets) {
        for (const QByteArray &flags : { target.flags.moc, target.flags.uic, target.flags.rcc }) {
            if (!flags.isEmpty())
                prerequisites.noteDependency(flags);
        }
    }
    for (const QByteArray &flags : { project.manifest.defaults.moc, project.manifest.defaults.uic, project.manifest.defaults.rcc }) {
        if (!flags.isEmpty())
            prerequisites.noteDependency(flags);
    }
    const std::vector<PackageOutput> own = packageOutputs(project.manifest, project.inputs, prerequisites.inputs(), workingDir, project.realPaths);
    if (!makePackageOutputs(console, own, project.manifest, project.inputs, project.tools[size_t(GeneratorKind::Moc)],
                            project.buildDir, workingDir, prerequisites, project.textHashes))
        return false;
    if (!writeBundles(console, project, prerequisites, own, workingDir))
        return false;
    QList<QByteArray> outputs = prerequisites.inputOfOutput().keys();
    for (const PackageOutput &output : own)
        outputs << output.output;
    return noteOutputs(console, project, outputs, workingDir);
}

int runSurvey(const StepOptions &options)
{
    Console console;
    console.keepQuiet();
    QByteArray workingPath;
    Dir workingDir;
    if (const OsError error = workingDirPath(workingPath)) {
        console.printError(QLatin1String("cannot find the working directory: ") + errorText(error));
        console.flush();
        return 1;
    }
    if (const OsError error = openWorkingDir(workingDir)) {
        console.printError(QLatin1String("cannot read the working directory: ") + errorText(error));
        console.flush();
        return 1;
    }
    StepProject project;
    const QByteArray buildDir = realPath(absoluteFrom(options.buildDir.isEmpty() ? QByteArray(".") : options.buildDir, workingPath));
    if (!readProject(console, options, workingPath, workingDir, buildDir, project)) {
        console.flush();
        return 1;
    }
    // kelvor's inputs, found as its run finds them, by a walk that reads
    // what it must and makes nothing.
    int leastDescriptors = 0;
    OpenDirs openDirs = openDirsAllowed(leastDescriptors);
    HeaderRecord headers; // none: a survey neither believes one nor writes one
    const FindingRun finding{ workingPath, console, headers, mappedWriteWindow(), &project.leftOut };
    QSet<QByteArray> inputs;
    QList<QByteArray> outputs;
    WalkVisitor visitor;
    visitor.roleOf = stepRole;
    visitor.visitDirectory = [&](const Dir &dir, const QByteArray &path, const Listing &listing) {
        if (isLeftOutDir(project.leftOut, dir, path, listing))
            return WalkOn::Past;
        OutputClaims claims;
        const bool goOn = forEachInput(finding, dir, path, listing, claims, [&](const Input &input) {
            inputs.insert(input.inputPath);
            outputs << input.outputPath;
            return true;
        });
        return goOn ? WalkOn::Into : WalkOn::Stop;
    };
    visitor.cannotRead = [](const QByteArray &, OsError) {};
    walkTree(std::move(workingDir), visitor, openDirs);
    if (interruption())
        return 1;
    Dir again;
    openWorkingDir(again);
    for (const PackageOutput &output : packageOutputs(project.manifest, project.inputs, inputs, again, project.realPaths))
        outputs << output.output;
    QList<QByteArray> known;
    readOutputsList(again, project.manifest.outputsList, known);
    std::sort(known.begin(), known.end());
    QList<QByteArray> now = outputs;
    std::sort(now.begin(), now.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());
    if (now != known && !project.manifest.outputsList.isEmpty()) {
        if (const OsError error = writeIfChanged(again, project.manifest.outputsList, outputsListText(now))) {
            cannotWrite(console, project.manifest.outputsList, error);
            console.flush();
            return 1;
        }
    }
    console.flush();
    return console.errorSeen() ? 1 : 0;
}
