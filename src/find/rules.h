#pragma once

// The generator rules: everything that makes moc, uic and rcc what they are to
// kelvor, in one table. The rest of the tool asks the table, and never tests
// for a particular kind.

#include "paths/paths.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>

#include <array>
#include <string_view>

enum class GeneratorKind { Moc, Uic, Rcc };
constexpr int generatorKinds = 3;

// What else than its input a generated file is made from.
enum class Dependencies {
    None,
    PluginMetadata,  // the JSON file a header's Q_PLUGIN_METADATA names, beside it
    ListedResources, // every file (and directory) the resource collection lists
};

// Which files the generator of one kind takes, what it is called with and
// what it makes. Every text is ASCII; names are bytes, as the walk holds them.
struct GeneratorRule {
    GeneratorKind kind;
    std::string_view inputTail;              // of an input's name, case respected
    std::string_view marker;                 // text an input must hold; empty for none
    std::string_view foundLabel;             // "found MOCable file ..."
    std::string_view program;                // looked up on PATH
    std::array<std::string_view, 2> options; // before the input; empty ones are none
    std::string_view outputPrefix;
    std::string_view outputSuffix;
    Dependencies dependsOn;
    std::string_view stampName;              // how the generator names itself in its outputs' stamps
    bool writesEmptyOutputs;                 // whether an empty output can be one it made
};

// The table, in the order of the kinds.
const std::array<GeneratorRule, generatorKinds> &generatorRules();
const GeneratorRule &ruleFor(GeneratorKind kind);

// The rule whose inputs' names end as name does (a header is an input only
// when its text holds the marker too); none for any other name. Asked of
// every file of the tree, so it compares bytes and nothing more.
const GeneratorRule *ruleForName(const char *name, int length);

// The rule whose outputs are named as name is (moc_NAME.cpp, with no dot in
// NAME); none for any other name. Asked of every file of the tree too.
const GeneratorRule *ruleForOutputName(const char *name, int length);

// The table's texts as Qt takes them.
inline QLatin1String latin1(std::string_view text)
{
    return QLatin1String(text.data(), int(text.size()));
}
inline QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), int(text.size()));
}

// "moc_" + the name up to its first dot + ".cpp", and so on.
QByteArray outputFileName(const GeneratorRule &rule, const QByteArray &inputFileName);

// What the log shows: moc.exe "INPUT" -o "OUTPUT", in native form.
QByteArray commandLine(const GeneratorRule &rule, const QByteArray &input, const QByteArray &output,
                       char separator = nativeSeparator());

// What the generator is started with, after its own path: no shell, one
// argument per path, each in native form.
QList<QByteArray> generatorArguments(const GeneratorRule &rule, const QByteArray &input, const QByteArray &output,
                                     char separator = nativeSeparator());
