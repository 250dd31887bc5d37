#pragma once

// What the CMake project's targets make of the inputs kelvor finds: which
// target each belongs to, and so with which options its generator runs;
// and what each target's sources include of what a generator makes. A
// header, a source, a form or a collection belongs to the first target of
// the manifest that names it; a form also to the first whose sources or
// headers include its ui_ header (found as AUTOUIC finds it: beside the
// including file, in the directory the include names, or in a search
// path); a header also to the first whose sources or headers include its
// moc_ file (found beside the including file, or in an include directory
// of the target, as the compile finds that file). Any other input belongs
// to none: the build uses nothing made of it, and the step leaves it
// alone, as AUTOGEN does (a directory the configuration does not build may
// hold a header moc cannot read without its target's options).

#include "find/rules.h"
#include "os/files.h"
#include "report/manifest.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <array>
#include <vector>

class IncludeRecord;

// A source of a target that includes its own moc file (#include "counter.moc"):
// moc is run on it as AUTOMOC runs it.
struct OwnMoc {
    QByteArray source;  // absolute, links resolved
    QByteArray written; // as the include names it: "counter.moc", "sub/counter.moc"
};

// What one target's sources include, read as the step starts.
struct TargetIncludes {
    QList<QByteArray> mocFiles; // moc_ files its sources include themselves: names
    std::vector<OwnMoc> ownMocs;
};

struct StepInputs {
    // By kind: the flags file of each input that belongs to a target (by
    // its absolute path, links resolved), and the one for the rest.
    std::array<QHash<QByteArray, QByteArray>, generatorKinds> flags;
    std::array<QByteArray, generatorKinds> defaults;
    std::vector<TargetIncludes> targets; // in the manifest's order
    QList<QByteArray> read;              // the files looked through, for the depfile
    QSet<QByteArray> used;               // every input a target uses, of any kind (absolute, links resolved)
};

// Each file looked through is read, unless the record says what it
// includes.
StepInputs stepInputs(const StepManifest &manifest, const Dir &workingDir, RealPaths &realPaths, IncludeRecord &record);

// The flags file an input's generator of that kind runs with: its target's,
// or the one for none.
QByteArray flagsOf(const StepInputs &inputs, GeneratorKind kind, const QByteArray &input);

// What the options of a flags file are, one a line; none where it cannot
// be read.
QList<QByteArray> optionsIn(const Dir &workingDir, const QByteArray &flagsFile);

// The signature of a generator and the options it is given, as they decide
// what it makes: the build directory's path stands for itself by a name,
// so that two builds of one tree with the same options agree and neither
// makes the other's outputs again; a file moc is told to include (the
// compiler's macros) counts by its text, not by where it lies: read and
// hashed once a run, kept in textHashes by its path.
QByteArray optionsSignatureIn(const QByteArray &program, const QByteArray &tool, const QList<QByteArray> &options,
                              const QByteArray &buildDir, const Dir &workingDir, QHash<QByteArray, QByteArray> &textHashes);
