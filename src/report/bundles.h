#pragma once

// What kelvor-depfile writes for a CMake project beside the depfile: for
// each target, sources that include the moc_ files of its classes, so
// that they are compiled apart from the classes' own sources (no macro of a
// class's .cpp reaches moc's code, and a class declared in a header alone
// needs nothing), and the list of every moc_ file the bundles include,
// which the CMake package reads to know the step's outputs. The package
// says in a manifest which headers each of a target's bundles may include
// and which sources to look through for a moc_ file they include
// themselves. A target's headers are spread over bundles of a few each, so
// that a header touched compiles a few moc_ files again, not all.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <vector>

struct Bundle {
    QByteArray path;           // the source written
    QList<QByteArray> headers; // whose moc_ files it may include
};

struct BundleTarget {
    QList<QByteArray> sources; // that may include a moc_ file themselves
    std::vector<Bundle> bundles;
};

struct BundleManifest {
    QByteArray outputsList; // where the list of moc_ files included is written
    std::vector<BundleTarget> targets;
};

// The manifest's text:
//   kelvor bundles 2
//   list PATH
//   target             then, for that target:
//   source PATH        (any number)
//   bundle PATH        then, for that bundle:
//   header PATH        (any number)
// Paths are absolute, with '/' between names. False, with what is wrong in
// error, for anything else.
bool parseBundleManifest(const QByteArray &text, BundleManifest &manifest, QString &error);

// The names of the moc_ files a source's text includes itself
// (#include "moc_counter.cpp", in any directory).
QSet<QByteArray> mocFilesIncluded(const QByteArray &sourceText);

// A bundle's text: an #include of each moc_ file, by its absolute path, in
// the order given.
QByteArray bundleText(const QList<QByteArray> &mocFiles);

// The list's text: the moc_ files, one a line, sorted.
QByteArray outputsListText(QList<QByteArray> mocFiles);
