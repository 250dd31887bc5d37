#include "generate/rules.h"

#include <cstring>

const GeneratorRule &generatorRule(GeneratorKind kind)
{
    static const GeneratorRule rules[] = {
        { QLatin1String(".h"), "moc.exe", {}, "moc_", ".cpp", Dependencies::PluginMetadata },
        { QLatin1String(".ui"), "uic.exe", {}, "ui_", ".h", Dependencies::None },
        { QLatin1String(".qrc"), "rcc.exe", { "-name", "resources" }, "qrc_", ".cpp", Dependencies::ListedResources },
    };
    return rules[int(kind)];
}

std::optional<GeneratorKind> kindByTail(const char *name, int length)
{
    for (GeneratorKind kind : { GeneratorKind::Moc, GeneratorKind::Uic, GeneratorKind::Rcc }) {
        const QLatin1String tail = generatorRule(kind).inputTail;
        if (length >= tail.size() && std::memcmp(name + length - tail.size(), tail.data(), size_t(tail.size())) == 0)
            return kind;
    }
    return std::nullopt;
}

QByteArray outputFileName(GeneratorKind kind, const QByteArray &inputFileName)
{
    const GeneratorRule &rule = generatorRule(kind);
    const int dot = int(inputFileName.indexOf('.'));
    const int baseLength = dot < 0 ? int(inputFileName.size()) : dot;
    QByteArray name;
    name.reserve(rule.outputPrefix.size() + baseLength + rule.outputSuffix.size());
    return name.append(rule.outputPrefix).append(inputFileName.constData(), baseLength).append(rule.outputSuffix);
}

QByteArray commandLine(GeneratorKind kind, const QByteArray &input, const QByteArray &output, char separator)
{
    const GeneratorRule &rule = generatorRule(kind);
    QByteArray line = rule.program + ' ';
    for (const QByteArray &option : rule.options)
        line += option + ' ';
    line += '"' + input + "\" -o \"" + output + '"';
    return nativeForm(line, separator);
}

QList<QByteArray> generatorArguments(GeneratorKind kind, const QByteArray &input, const QByteArray &output,
                                     char separator)
{
    return generatorRule(kind).options
        + QList<QByteArray>{ nativeForm(input, separator), "-o", nativeForm(output, separator) };
}
