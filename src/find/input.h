#pragma once

#include "remember/headerrecord.h"
#include "find/pluginmetadata.h"
#include "find/rules.h"
#include "os/files.h"

#include <QByteArray>
#include <QString>

// One generator input as the walk met it, and its generated file beside it.
// Paths are bytes with '/' between names: relative ones are below the root.
struct Input {
    const GeneratorRule &rule;
    const Dir &openDir;            // the directory that holds both
    const QByteArray &root;        // absolute
    const QByteArray &relativeDir; // empty at the root
    QByteArray name;
    QByteArray outputName;
    QString shown;                 // the input's path as messages show it
    FileTime modified;
    PluginMetadataNames namedInText; // files the input's text names that the output is made from
    bool sentinelListed = false;   // the directory's listing showed a sentinel beside the output
    FileTime listedAt;             // when the directory's listing started
    const RecordedHeader *recorded = nullptr; // what an earlier run noted of it, if anything
    RecordedHeader *noting = nullptr;         // what this run notes of it, its output's stamp added once known
    const QList<QByteArray> *listed = nullptr; // what the collection lists, known from the record: it is unchanged
};

// The other forms of the paths, each built here and nowhere else.
QByteArray relativeOutputPath(const Input &input);
QString shownOutput(const Input &input);
// As the generator gets them and the log shows them.
QByteArray absoluteInputPath(const Input &input);
QByteArray absoluteOutputPath(const Input &input);
