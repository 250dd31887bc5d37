#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// kelvor-depfile's command line:
//   kelvor-depfile [--build-dir DIR] [--build-file FILE]... [--tool NAME=PATH]...
//                  [--manifest MANIFEST] [--target NAME] [--watch DEPFILE=TARGET]... STAMP DEPFILE
//   kelvor-depfile --survey --manifest MANIFEST [--build-dir DIR] [--tool NAME=PATH]...
struct StepOptions {
    QByteArray stamp;
    QByteArray depfile;
    QByteArray buildDir;           // empty: where the stamp lies (above it, where that is hidden)
    QList<QByteArray> buildFiles;  // inputs the build makes itself
    // Generators to run by these names (moc.exe=/usr/lib/qt6/libexec/moc),
    // found before anything on PATH.
    QList<QPair<QByteArray, QByteArray>> tools;
    QByteArray manifest;           // the CMake package's manifest of the project's targets; empty: none
    bool survey = false;           // list the outputs a step would make, and make none
    // The stamp as the build tool names it, the depfile's target: ninja
    // reads a depfile as it stands where CMake hands it on unchanged.
    // Empty: the stamp's absolute path.
    QByteArray target;
    // Depfiles of steps of their own that watch a share of what the step's
    // depfile would name (DEPFILE=TARGET, the target as the build tool
    // names it): the step's own then names nothing.
    QList<QPair<QByteArray, QByteArray>> watchers;
};

// False, with what is wrong in error, when the words are not as above.
bool parseStepOptions(const QList<QByteArray> &arguments, StepOptions &options, QString &error);

// How kelvor-depfile is called.
QString stepUsage();
