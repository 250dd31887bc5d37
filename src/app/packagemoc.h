#pragma once

// What a build's step makes itself, as AUTOMOC makes it, where kelvor makes
// nothing: moc run on a source that includes its own moc file
// (#include "counter.moc"), and on a class's header that kelvor leaves
// alone (one whose only macro is Q_GADGET or Q_NAMESPACE, one outside the
// tree, one in a directory kelvor does not walk), with its target's
// options, into the target's own directory of the build. Each is made
// again when it is missing, older than its input or than anything moc
// read for it (moc's own dependency file says what), or made under other
// options.

#include "app/stepinputs.h"
#include "os/files.h"
#include "report/console.h"
#include "report/depfile.h"
#include "report/manifest.h"

#include <QByteArray>
#include <QSet>

#include <vector>

struct PackageOutput {
    QByteArray input;  // absolute, links resolved
    QByteArray output; // absolute
    size_t target = 0; // in the manifest
    bool bundled = false; // a class's moc_ file, which a bundle compiles; else its source includes it
};

// The outputs the step makes itself for the manifest's targets, given the
// inputs kelvor makes an output for (absolute, links resolved).
std::vector<PackageOutput> packageOutputs(const StepManifest &manifest, const StepInputs &inputs,
                                          const QSet<QByteArray> &kelvorInputs, const Dir &workingDir,
                                          RealPaths &realPaths);

// Makes those out of date with moc (tool), as many at once as the
// processors allow, each with its target's options, and marks each with
// their signature; notes what each is made from for the depfile. What moc
// read in the build directory is the build's (a header a build rule makes
// after the step): the depfile names none of it. False, with the failure
// said, when one could not be made.
bool makePackageOutputs(Console &console, const std::vector<PackageOutput> &outputs, const StepManifest &manifest,
                        const StepInputs &inputs, const QByteArray &tool, const QByteArray &buildDir, const Dir &workingDir,
                        Prerequisites &prerequisites, QHash<QByteArray, QByteArray> &textHashes);

// The signature an output's end names (see optionsMark); empty where it
// names none or cannot be read.
QByteArray signatureOfOutput(const Dir &workingDir, const QByteArray &output);

// The macros that make a header a class's for moc, as AUTOMOC knows them.
bool holdsMocMacro(const QByteArray &text);
