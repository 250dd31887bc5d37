#pragma once

#include "paths/paths.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>

#include <optional>

enum class GeneratorKind { Moc = 0, Uic = 1, Rcc = 2 };

// What else than its input a generated file is made from.
enum class Dependencies {
    None,
    PluginMetadata,  // the JSON file a header's Q_PLUGIN_METADATA names, beside it
    ListedResources, // every file (and directory) the resource collection lists
};

// Which files the generator of one kind takes, what it is called with and
// what it makes. Names are bytes, as the walk holds them.
struct GeneratorRule {
    QLatin1String inputTail; // of an input's name, case respected
    QByteArray program;      // looked up on PATH
    QList<QByteArray> options; // before the input
    QByteArray outputPrefix;
    QByteArray outputSuffix;
    Dependencies dependsOn;
};

const GeneratorRule &generatorRule(GeneratorKind kind);

// The kind whose inputs' names end as name does (a header is an input only
// when its text holds the marker too); nothing for any other name. Asked of
// every file of the tree, so it compares bytes and nothing more.
std::optional<GeneratorKind> kindByTail(const char *name, int length);

// "moc_" + the name up to its first dot + ".cpp", and so on.
QByteArray outputFileName(GeneratorKind kind, const QByteArray &inputFileName);

// What the log shows: moc.exe "INPUT" -o "OUTPUT", in native form.
QByteArray commandLine(GeneratorKind kind, const QByteArray &input, const QByteArray &output,
                       char separator = nativeSeparator());

// What the generator is started with, after its own path: no shell, one
// argument per path, each in native form.
QList<QByteArray> generatorArguments(GeneratorKind kind, const QByteArray &input, const QByteArray &output,
                                     char separator = nativeSeparator());
