#pragma once

// What the CMake package tells kelvor-depfile of a project, in a manifest it
// writes as it configures: for each target that takes its generated sources
// from kelvor, which of its files are what, the options its generators get,
// and where the files the step writes for it go. kelvor-depfile reads it
// back strictly: anything not as the package writes it is refused, and the
// step then fails, never guesses.

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// The files that hold a generator's options for some inputs, one option a
// line (moc's own @file form): moc's, uic's and rcc's. Empty: none.
struct ManifestFlags {
    QByteArray moc;
    QByteArray uic;
    QByteArray rcc;
};

// A form or a collection among a target's sources, with options of its own
// (its AUTOUIC_OPTIONS or AUTORCC_OPTIONS); empty: the target's.
struct ManifestInput {
    QByteArray path;
    QByteArray flags;
};

struct Bundle {
    QByteArray path;           // the source written
    QList<QByteArray> headers; // whose moc_ files it may include
};

struct ManifestTarget {
    QByteArray name;
    QByteArray dir; // where the files the step makes for it alone go (X.moc, a class's moc_ file outside the tree)
    ManifestFlags flags;
    QList<QByteArray> sources; // that may include a generated file themselves
    QList<QByteArray> searchPaths; // where a form a source includes may lie, besides its own directory
    QList<QByteArray> includeDirs; // its own, as CMake knew them as it configured
    std::vector<ManifestInput> forms;
    std::vector<ManifestInput> collections;
    std::vector<Bundle> bundles;
};

struct StepManifest {
    QByteArray outputsList;   // where the outputs the build knows are listed
    ManifestFlags defaults;   // for inputs of no target
    QList<QByteArray> leftOut; // inputs whose outputs the build makes itself
    std::vector<ManifestTarget> targets;
};

// The manifest's text:
//   kelvor manifest 3
//   list PATH
//   flags moc|uic|rcc PATH    (before any target: for inputs of no target)
//   left-out PATH             (any number)
//   target NAME               then, for that target:
//   dir PATH
//   flags moc|uic|rcc PATH
//   source PATH               (any number)
//   search PATH               (any number: AUTOUIC_SEARCH_PATHS)
//   include PATH              (any number: its include directories, those known as CMake configures)
//   form PATH                 (any number; "flags uic PATH" right after it gives its own)
//   collection PATH           (any number; "flags rcc PATH" right after it gives its own)
//   bundle PATH               then, for that bundle:
//   header PATH               (any number)
// Paths are absolute, with '/' between names. False, with what is wrong in
// error, for anything else.
bool parseStepManifest(const QByteArray &text, StepManifest &manifest, QString &error);

// What a source's text includes that a generator makes: the moc_ files of
// other sources' classes (#include "moc_counter.cpp"), its own moc file
// (#include "counter.moc"), and forms' headers (#include "ui_window.h",
// with the path written before the name). Only #include lines count, in
// any directory.
struct GeneratedIncludes {
    QList<QByteArray> mocFiles;   // names
    QList<QByteArray> ownMoc;     // names, as written (path and all)
    QList<QByteArray> forms;      // the paths written, ui_ taken off: "sub/window"
    QList<QByteArray> mocHeaders; // the paths of mocFiles written, moc_ and .cpp taken off: "sub/counter"
};
GeneratedIncludes generatedIncludes(const QByteArray &sourceText);
