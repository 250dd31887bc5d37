#pragma once

// kelvor-depfile for a CMake project, as the package runs it: what the
// package's manifest says of the project's targets, and what the step does
// for them around kelvor's run. Before it: the generators are placed as
// scripts that give each input its target's options, other builds'
// directories and the inputs the build makes itself are left out, and an
// output marked as made under other options is given a time long past, so
// that kelvor makes it again. After it: what the step makes itself (moc on a
// source that includes its own moc file, and on the class headers kelvor
// leaves alone), the bundles of each target's moc_ files, and the list of
// every output the step makes, which CMake reads as the step's byproducts,
// and reads again when it changes.

#include "app/packagemoc.h"
#include "app/stepinputs.h"
#include "app/stepoptions.h"
#include "find/inputs.h"
#include "os/files.h"
#include "report/console.h"
#include "report/depfile.h"
#include "report/manifest.h"

#include <QByteArray>

#include <array>
#include <vector>

struct StepProject {
    QByteArray manifestPath;
    StepManifest manifest;
    StepInputs inputs;
    std::array<QByteArray, generatorKinds> tools; // the project's Qt's generators, by kind; empty: none given
    LeftOut leftOut;
    QByteArray buildDir; // absolute, links resolved
    mutable RealPaths realPaths; // what was resolved once, for the rest of the run
    mutable QHash<QByteArray, QByteArray> textHashes; // of the files options name, for the rest of the run
};

// Reads the manifest (named by the options) and what the targets' sources
// include; false, with what is wrong said, where the manifest cannot be
// read or is not as the package writes it.
bool readProject(Console &console, const StepOptions &options, const QByteArray &workingPath, const Dir &workingDir,
                 const QByteArray &buildDir, StepProject &project);

// The generators as the project's step runs them, first on PATH for this
// run: scripts in toolsDir that start the project's Qt's tools with each
// input's options (Unix); where none can be written, links to them, or
// their own directory (Windows). Each script, asked its version, asks its
// tool: answeredBy gets the tool by the script's real path. False, with the
// failure said.
bool placeProjectTools(Console &console, const StepProject &project, const QByteArray &toolsPath, const Dir &workingDir,
                       QList<QByteArray> &firstOnPath, QHash<QByteArray, QByteArray> &answeredBy);

// Gives each output that is not marked as made under its input's options
// now a time long past, for kelvor to make it again (where the generator
// runs through a script that marks what it makes). Only a file its
// generator made (its stamp says so) is touched.
void remakeUnderOtherOptions(const StepProject &project, const Dir &workingDir);

// What the step does once kelvor's run ended well. False, with the failure
// said, when something could not be made or written.
bool finishProject(Console &console, Prerequisites &prerequisites, const StepProject &project, const Dir &workingDir);

// kelvor-depfile --survey: the outputs a step would make now, kelvor's and
// its own, written to the manifest's list where it differs, before any
// build: CMake names them as the step's byproducts. Nothing is made, and
// kelvor's lines are not said. Returns the exit status.
int runSurvey(const StepOptions &options);
