/*
 * Holds the moc, uic and rcc rules in one table indexed by kind, and answers from it which rule an
 * input name or an output name belongs to. It also derives each output's name, the command line
 * shown in the log and the argument list a generator is started with. Lookups by kind rely on the
 * table being in enum order, which is checked at compile time.
 */
#include "find/rules.h"

#include <cstring>

namespace {

using K = GeneratorKind;
using D = Dependencies;

// moc writes an empty output, and exits 0, for a header with no class it
// compiles (Q_OBJECT in a comment, or under an #if it leaves out); uic and
// rcc never write one.
// clang-format off
constexpr std::array<GeneratorRule, generatorKinds> rules{ {
//    kind    tail    marker      found      program    options                  prefix  suffix  depends on          stamp                                    empty
    { K::Moc, ".h",   "Q_OBJECT", "MOCable", "moc.exe", { },                     "moc_", ".cpp", D::PluginMetadata,  "The Qt Meta Object Compiler version",   true  },
    { K::Uic, ".ui",  "",         "UICable", "uic.exe", { },                     "ui_",  ".h",   D::None,            "Qt User Interface Compiler version",    false },
    { K::Rcc, ".qrc", "",         "RCCable", "rcc.exe", { "-name", "resources" }, "qrc_", ".cpp", D::ListedResources, "The Resource Compiler for Qt version", false },
} };
// clang-format on

constexpr bool inKindOrder()
{
    for (int i = 0; i < generatorKinds; ++i) {
        if (rules[size_t(i)].kind != GeneratorKind(i))
            return false;
    }
    return true;
}
// ruleFor indexes the table by the kind's number, so a reordered row would hand back another
// kind's rule.
static_assert(inKindOrder(), "the rules table is looked up by kind");

QList<QByteArray> optionsOf(const GeneratorRule &rule)
{
    QList<QByteArray> options;
    for (std::string_view option : rule.options) {
        // Both moc and uic have two empty slots, so they get no options; rcc gets "-name" and
        // "resources".
        if (!option.empty())
            options << bytes(option);
    }
    return options;
}

} // namespace

const std::array<GeneratorRule, generatorKinds> &generatorRules()
{
    return rules;
}

const GeneratorRule &ruleFor(GeneratorKind kind)
{
    return rules[size_t(kind)];
}

const GeneratorRule *ruleForName(const char *name, int length)
{
    for (const GeneratorRule &rule : rules) {
        const std::string_view tail = rule.inputTail;
        // The table order decides ties; for "main.ui" of length 7, the last 3 bytes are compared
        // with ".ui" and match uic.
        if (size_t(length) >= tail.size() && std::memcmp(name + length - tail.size(), tail.data(), tail.size()) == 0)
            return &rule;
    }
    return nullptr;
}

// The bytes that outputs' names begin with: every other name is turned away
// at once, and that is nearly every name of a tree.
constexpr std::array<bool, 256> outputFirstBytes = [] {
    std::array<bool, 256> first{};
    for (const GeneratorRule &rule : rules)
        first[static_cast<unsigned char>(rule.outputPrefix[0])] = true;
    return first;
}();

const GeneratorRule *ruleForOutputName(const char *name, int length)
{
    // Only 'm', 'u' and 'q' pass this test, so most names of a tree are rejected after reading one
    // byte.
    if (length == 0 || !outputFirstBytes[static_cast<unsigned char>(name[0])])
        return nullptr;
    const std::string_view text(name, size_t(length));
    for (const GeneratorRule &rule : rules) {
        // Comparing first and last bytes rules out most rules before any substring is built.
        if (name[0] != rule.outputPrefix.front() || name[length - 1] != rule.outputSuffix.back())
            continue;
        const size_t prefix = rule.outputPrefix.size();
        const size_t suffix = rule.outputSuffix.size();
        // "moc_a.cpp" matches moc; "moc_.cpp" fails on length (8 is not more than 4+4), and
        // "moc_a.b.cpp" fails because its middle holds a dot.
        if (text.size() > prefix + suffix && text.substr(0, prefix) == rule.outputPrefix
            && text.substr(text.size() - suffix) == rule.outputSuffix
            && text.substr(prefix, text.size() - prefix - suffix).find('.') == std::string_view::npos)
            return &rule;
    }
    return nullptr;
}

QByteArray outputFileName(const GeneratorRule &rule, const QByteArray &inputFileName)
{
    const int dot = int(inputFileName.indexOf('.'));
    // With no dot the whole name is the base; "form.a.ui" under uic gives "ui_form.h".
    const int baseLength = dot < 0 ? int(inputFileName.size()) : dot;
    QByteArray name;
    name.reserve(int(rule.outputPrefix.size()) + baseLength + int(rule.outputSuffix.size()));
    return name.append(rule.outputPrefix.data(), int(rule.outputPrefix.size()))
        .append(inputFileName.constData(), baseLength)
        .append(rule.outputSuffix.data(), int(rule.outputSuffix.size()));
}

QByteArray commandLine(const GeneratorRule &rule, const QByteArray &input, const QByteArray &output, char separator)
{
    QByteArray line = bytes(rule.program) + ' ';
    for (const QByteArray &option : optionsOf(rule))
        line += option + ' ';
    // Quotes keep paths with spaces readable as one path in the log.
    line += '"' + input + "\" -o \"" + output + '"';
    return nativeForm(line, separator);
}

QList<QByteArray> generatorArguments(const GeneratorRule &rule, const QByteArray &input, const QByteArray &output,
                                     char separator)
{
    // For rcc the list is "-name", "resources", input, "-o", output.
    return optionsOf(rule) + QList<QByteArray>{ nativeForm(input, separator), "-o", nativeForm(output, separator) };
}
