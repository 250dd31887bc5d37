#pragma once

#include "find/pluginmetadata.h"
#include "find/rules.h"
#include "os/files.h"
#include "remember/headerrecord.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>

// One generator input as the walk met it, and its generated file beside it,
// with every form of their paths a run needs, worked out once, as it is
// found. Paths are bytes with '/' between names.
struct Input {
    const GeneratorRule &rule;
    const Dir &openDir;            // the directory that holds both
    QByteArray root;               // absolute
    QByteArray dir;                // the directory that holds both, absolute
    QByteArray name;
    QByteArray outputName;
    QByteArray inputPath;          // absolute, as the generator gets it and the log shows it
    QByteArray outputPath;         // absolute
    QString shown;                 // the input's path below the root, as messages show it
    QString shownOutput;           // the output's
    QLatin1String program;         // its generator, as messages name it
    FileTime modified;
    PluginMetadataNames namedInText; // files the input's text names that the output is made from
    bool sentinelListed = false;   // the directory's listing showed a sentinel beside the output
    FileTime listedAt;             // when the directory's listing started
    const RecordedHeader *recorded = nullptr; // what an earlier run noted of it, if anything
    RecordedHeader *noting = nullptr;         // what this run notes of it, its output's stamp added once known
    const QList<QByteArray> *listed = nullptr; // what the collection lists, known from the record: it is unchanged
};

// The input name of rule in dir, the directory path below root (empty at
// the root), whose output is outputName: its paths worked out, the rest of
// what is known of it left for the finder to fill in.
Input foundInput(const GeneratorRule &rule, const Dir &openDir, const QByteArray &root, const QByteArray &path,
                 const QByteArray &name, const QByteArray &outputName);

// The same input reached through openDir, its collection's list at listed,
// and nothing of what the walk noted of it: what the walk lent may be gone
// by the time its generation ends.
Input inputHeldBy(const Input &walked, const Dir &openDir, const QList<QByteArray> *listed);
