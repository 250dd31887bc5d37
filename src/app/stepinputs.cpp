#include "app/stepinputs.h"

#include "app/stepfiles.h"
#include "paths/paths.h"
#include "remember/includerecord.h"
#include "remember/optionsmark.h"

#include <QCryptographicHash>

#include <optional>

namespace {

QByteArray fileNameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The name up to its last dot: "counter" of "counter.cpp".
QByteArray baseOf(const QByteArray &name)
{
    const int dot = name.lastIndexOf('.');
    return dot <= 0 ? name : name.left(dot);
}

bool isRegularFile(const Dir &workingDir, const QByteArray &path)
{
    FileStatus status;
    return !statAt(workingDir, path.constData(), status) && status.type == FileType::Regular;
}

// The form a source includes the header of (written: "sub/window" for
// #include "sub/ui_window.h"), as AUTOUIC looks for it: beside the source,
// then in each search path, the directory written first, then the name
// alone; then where the compile finds the header beside it, in an include
// directory of the target (that of its listed forms among them). Empty
// where there is none.
QByteArray formIncluded(const Dir &workingDir, RealPaths &realPaths, const QByteArray &source,
                        const QByteArray &written, const QList<QByteArray> &searchPaths,
                        const QList<QByteArray> &includeDirs)
{
    const QByteArray ui = written + ".ui";
    QList<QByteArray> candidates{ joinPath(directoryOf(source), ui) };
    for (const QByteArray &dir : searchPaths)
        candidates << joinPath(dir, ui) << joinPath(dir, fileNameOf(ui));
    for (const QByteArray &dir : includeDirs)
        candidates << joinPath(dir, ui);
    for (const QByteArray &candidate : candidates) {
        if (isRegularFile(workingDir, candidate))
            return realPaths.of(candidate);
    }
    return QByteArray();
}

// The header a source includes the moc_ file of (written: "sub/counter"
// for #include "sub/moc_counter.cpp"), where the compile finds that file
// beside it: the source's own directory, then each include directory of
// the target. The header of that name, .h: kelvor names moc_counter.cpp
// after counter.h. Empty where there is none.
QByteArray headerOfMocInclude(const Dir &workingDir, RealPaths &realPaths, const QByteArray &source,
                              const QByteArray &written, const QList<QByteArray> &includeDirs)
{
    const QByteArray header = written + ".h";
    QList<QByteArray> candidates{ joinPath(directoryOf(source), header) };
    for (const QByteArray &dir : includeDirs)
        candidates << joinPath(dir, header);
    for (const QByteArray &candidate : candidates) {
        if (isRegularFile(workingDir, candidate))
            return realPaths.of(candidate);
    }
    return QByteArray();
}

// What the file at path includes of what is generated: as the record holds
// it, where that still stands for the file, or else read now, and noted.
// False where it cannot be read.
bool includesOf(const Dir &workingDir, IncludeRecord &record, const QByteArray &path, GeneratedIncludes &includes)
{
    FileStatus now;
    if (!record.isEmpty() && !statAt(workingDir, path.constData(), now) && now.type == FileType::Regular) {
        if (const GeneratedIncludes *kept = record.find(path, now)) {
            includes = *kept;
            return true;
        }
    }
    QByteArray text;
    FileStatus facts;
    bool mappedWritesMove = false;
    OsError error;
    if (!readWholeNoting(workingDir, path, text, facts, mappedWritesMove, error))
        return false;
    includes = generatedIncludes(text);
    record.note(path, facts, includes, mappedWritesMove);
    return true;
}

// The include directories moc is given for a target, from its flags.
QList<QByteArray> includeDirsIn(const Dir &workingDir, const QByteArray &mocFlags)
{
    QList<QByteArray> dirs;
    for (const QByteArray &option : optionsIn(workingDir, mocFlags)) {
        if (option.startsWith("-I") && option.size() > 2)
            dirs << option.mid(2);
    }
    return dirs;
}

class Claims
{
public:
    Claims(StepInputs &inputs, RealPaths &realPaths) : m_inputs(inputs), m_realPaths(realPaths) {}
    // The input belongs to the target whose flags these are, unless an
    // earlier one claimed it; a target uses it either way.
    void claim(GeneratorKind kind, const QByteArray &path, const QByteArray &flags)
    {
        QHash<QByteArray, QByteArray> &of = m_inputs.flags[size_t(kind)];
        const QByteArray real = m_realPaths.of(path);
        m_inputs.used.insert(real);
        if (!flags.isEmpty() && !of.contains(real))
            of.insert(real, flags);
    }

private:
    StepInputs &m_inputs;
    RealPaths &m_realPaths;
};

} // namespace

QList<QByteArray> optionsIn(const Dir &workingDir, const QByteArray &flagsFile)
{
    QByteArray text;
    OsError error;
    QList<QByteArray> options;
    if (flagsFile.isEmpty() || !readWhole(workingDir, flagsFile, text, error))
        return options;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty())
            options << line;
    }
    return options;
}

QByteArray optionsSignatureIn(const QByteArray &program, const QByteArray &tool, const QList<QByteArray> &options,
                              const QByteArray &buildDir, const Dir &workingDir, QHash<QByteArray, QByteArray> &textHashes)
{
    QList<QByteArray> comparable;
    bool included = false;
    for (QByteArray option : options) {
        if (included) {
            if (!textHashes.contains(option)) {
                QByteArray text;
                OsError error;
                readWhole(workingDir, option, text, error);
                textHashes.insert(option, QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
            }
            comparable << textHashes.value(option);
        }
        included = option == "--include";
        for (int at = option.indexOf(buildDir); !buildDir.isEmpty() && at >= 0; at = option.indexOf(buildDir, at + 7)) {
            const int end = at + buildDir.size();
            if (end == option.size() || option.at(end) == '/')
                option.replace(at, buildDir.size(), "<build>");
        }
        comparable << option;
    }
    return optionsSignature(program, tool, comparable);
}

StepInputs stepInputs(const StepManifest &manifest, const Dir &workingDir, RealPaths &realPaths, IncludeRecord &record)
{
    StepInputs inputs;
    inputs.defaults = { manifest.defaults.moc, manifest.defaults.uic, manifest.defaults.rcc };
    Claims claims(inputs, realPaths);
    // What each file includes, looked at once: targets share headers and
    // sources. Nothing where it cannot be read.
    QHash<QByteArray, std::optional<GeneratedIncludes>> lookedAt;
    for (const ManifestTarget &target : manifest.targets) {
        TargetIncludes included;
        for (const Bundle &bundle : target.bundles) {
            for (const QByteArray &header : bundle.headers)
                claims.claim(GeneratorKind::Moc, header, target.flags.moc);
        }
        for (const ManifestInput &form : target.forms)
            claims.claim(GeneratorKind::Uic, form.path, form.flags.isEmpty() ? target.flags.uic : form.flags);
        for (const ManifestInput &collection : target.collections)
            claims.claim(GeneratorKind::Rcc, collection.path, collection.flags.isEmpty() ? target.flags.rcc : collection.flags);
        // Its headers include forms' headers too, as its sources do.
        QList<QByteArray> lookedThrough = target.sources;
        for (const Bundle &bundle : target.bundles)
            lookedThrough += bundle.headers;
        std::optional<QList<QByteArray>> includeDirs; // read once one is needed
        for (const QByteArray &file : lookedThrough) {
            inputs.read << file;
            auto known = lookedAt.find(file);
            if (known == lookedAt.end()) {
                GeneratedIncludes found;
                known = lookedAt.insert(file, includesOf(workingDir, record, file, found) ? std::optional(found) : std::nullopt);
            }
            if (!*known)
                continue;
            const GeneratedIncludes &includes = **known;
            included.mocFiles += includes.mocFiles;
            // Resolved only for a file that includes what is generated.
            const bool includesGenerated = !(includes.ownMoc.isEmpty() && includes.mocHeaders.isEmpty() && includes.forms.isEmpty());
            const QByteArray real = includesGenerated ? realPaths.of(file) : QByteArray();
            for (const QByteArray &written : includes.ownMoc) {
                // AUTOMOC runs moc on the source that includes its own moc
                // file by its base name.
                if (baseOf(fileNameOf(written)) != baseOf(fileNameOf(real)) || !target.sources.contains(file))
                    continue;
                included.ownMocs.push_back({ real, written });
                claims.claim(GeneratorKind::Moc, real, target.flags.moc);
            }
            if (!includeDirs && !(includes.mocHeaders.isEmpty() && includes.forms.isEmpty()))
                includeDirs = target.includeDirs + includeDirsIn(workingDir, target.flags.moc);
            for (const QByteArray &written : includes.mocHeaders) {
                const QByteArray found = headerOfMocInclude(workingDir, realPaths, real, written, *includeDirs);
                if (!found.isEmpty())
                    claims.claim(GeneratorKind::Moc, found, target.flags.moc);
            }
            for (const QByteArray &form : includes.forms) {
                const QByteArray found = formIncluded(workingDir, realPaths, real, form, target.searchPaths, *includeDirs);
                if (!found.isEmpty())
                    claims.claim(GeneratorKind::Uic, found, target.flags.uic);
            }
        }
        inputs.targets.push_back(std::move(included));
    }
    return inputs;
}

QByteArray flagsOf(const StepInputs &inputs, GeneratorKind kind, const QByteArray &input)
{
    return inputs.flags[size_t(kind)].value(input, inputs.defaults[size_t(kind)]);
}
