/*
 * Holds the one table of generator rules and derives everything else from it. It picks a file's
 * rule by the ending of its name, builds an output's name from an input's, and spells the call
 * both as a log line and as an argument list.
 */
#include "generate/rules.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Made before main runs: ruleForName asks it of every file of the tree.
// moc writes an empty output, and exits 0, for a header with no class it
// compiles (Q_OBJECT in a comment, or under an #if it leaves out); uic and
// rcc never write one.
const std::vector<GeneratorRule> rules{
    { GeneratorKind::Moc, QLatin1String(".h"), "Q_OBJECT", QLatin1String("MOCable"), "moc.exe", {}, "moc_", ".cpp",
      Dependencies::PluginMetadata, "The Qt Meta Object Compiler version", true },
    { GeneratorKind::Uic, QLatin1String(".ui"), nullptr, QLatin1String("UICable"), "uic.exe", {}, "ui_", ".h",
      Dependencies::None, "Qt User Interface Compiler version", false },
    { GeneratorKind::Rcc, QLatin1String(".qrc"), nullptr, QLatin1String("RCCable"), "rcc.exe",
      { "-name", "resources" }, "qrc_", ".cpp", Dependencies::ListedResources, "The Resource Compiler for Qt version",
      false },
};

} // namespace

const std::vector<GeneratorRule> &generatorRules()
{
    return rules;
}

const GeneratorRule &ruleFor(GeneratorKind kind)
{
    // The table has one entry for each of the three kinds, so the search always finds one and
    // dereferencing its result is sound.
    return *std::find_if(rules.begin(), rules.end(), [kind](const GeneratorRule &rule) {
        return rule.kind == kind;
    });
}

const GeneratorRule *ruleForName(const char *name, int length)
{
    // The first rule in table order whose tail ends the name wins, compared byte for byte with
    // case respected. The length test keeps the comparison from reading before the name's start.
    for (const GeneratorRule &rule : rules) {
        const QLatin1String tail = rule.inputTail;
        if (length >= tail.size() && std::memcmp(name + length - tail.size(), tail.data(), size_t(tail.size())) == 0)
            return &rule;
    }
    return nullptr;
}

QByteArray outputFileName(const GeneratorRule &rule, const QByteArray &inputFileName)
{
    // The name is cut at its first dot, so for moc "a.b.h" gives "moc_a.cpp". A name with no dot
    // is kept whole.
    const int dot = int(inputFileName.indexOf('.'));
    const int baseLength = dot < 0 ? int(inputFileName.size()) : dot;
    QByteArray name;
    name.reserve(rule.outputPrefix.size() + baseLength + rule.outputSuffix.size());
    return name.append(rule.outputPrefix).append(inputFileName.constData(), baseLength).append(rule.outputSuffix);
}

QByteArray commandLine(const GeneratorRule &rule, const QByteArray &input, const QByteArray &output, char separator)
{
    // The program and its options are followed by the quoted input, -o and the quoted output, and
    // the whole line is then put in native form.
    QByteArray line = rule.program + ' ';
    for (const QByteArray &option : rule.options)
        line += option + ' ';
    line += '"' + input + "\" -o \"" + output + '"';
    return nativeForm(line, separator);
}

QList<QByteArray> generatorArguments(const GeneratorRule &rule, const QByteArray &input, const QByteArray &output,
                                     char separator)
{
    // Options come first, so for rcc this gives -name, resources, input, -o, output, with only the
    // two paths in native form.
    return rule.options + QList<QByteArray>{ nativeForm(input, separator), "-o", nativeForm(output, separator) };
}
