#pragma once

// The generator rules: everything that makes moc, uic and rcc what they are to
// kelvor, in one table. The rest of the tool asks the table, and never tests
// for a particular kind.

#include "paths/paths.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>

#include <vector>

enum class GeneratorKind { Moc, Uic, Rcc };

// What else than its input a generated file is made from.
enum class Dependencies {
    None,
    PluginMetadata,  // the JSON file a header's Q_PLUGIN_METADATA names, beside it
    ListedResources, // every file (and directory) the resource collection lists
};

// Which files the generator of one kind takes, what it is called with and
// what it makes. Names are bytes, as the walk holds them.
struct GeneratorRule {
    GeneratorKind kind;
    QLatin1String inputTail;   // of an input's name, case respected
    const char *marker;        // text an input must hold, or none
    QLatin1String foundLabel;  // "found MOCable file ..."
    QByteArray program;        // looked up on PATH
    QList<QByteArray> options; // before the input
    QByteArray outputPrefix;
    QByteArray outputSuffix;
    Dependencies dependsOn;
    const char *stampName;   // how the generator names itself in its outputs' stamps
    bool writesEmptyOutputs; // whether an empty output can be one it made
};

const std::vector<GeneratorRule> &generatorRules();
const GeneratorRule &ruleFor(GeneratorKind kind);

// The rule whose inputs' names end as name does (a header is an input only
// when its text holds the marker too); none for any other name. Asked of
// every file of the tree, so it compares bytes and nothing more.
const GeneratorRule *ruleForName(const char *name, int length);

// "moc_" + the name up to its first dot + ".cpp", and so on.
QByteArray outputFileName(const GeneratorRule &rule, const QByteArray &inputFileName);

// What the log shows: moc.exe "INPUT" -o "OUTPUT", in native form.
QByteArray commandLine(const GeneratorRule &rule, const QByteArray &input, const QByteArray &output,
                       char separator = nativeSeparator());

// What the generator is started with, after its own path: no shell, one
// argument per path, each in native form.
QList<QByteArray> generatorArguments(const GeneratorRule &rule, const QByteArray &input, const QByteArray &output,
                                     char separator = nativeSeparator());
