#include "generate/generator.h"

#include "os/process.h"

#include <map>

QByteArray generatorPath(const GeneratorRule &rule)
{
    static std::map<const GeneratorRule *, QByteArray> found; // for this run, by kind
    const auto known = found.find(&rule);
    if (known != found.end())
        return known->second;
    return found[&rule] = findOnPath(rule.program);
}

QString runGenerator(const GeneratorRule &rule, const QList<QByteArray> &arguments)
{
    // Found on PATH only and started by its full path: Windows would otherwise
    // take a program of that name from the current directory, the project
    // being scanned.
    const QString name = QString::fromLatin1(rule.program);
    const QByteArray executable = generatorPath(rule);
    if (executable.isEmpty())
        return name + QLatin1String(" not found on PATH");

    ProgramEnd end;
    if (const OsError error = runProgram(executable, QList<QByteArray>{ executable } + arguments, end))
        return name + QLatin1String(" could not be started: ") + errorText(error);
    if (end.crashed)
        return name + QLatin1String(" crashed");
    if (end.exitCode != 0)
        return name + QLatin1String(" exited with status ") + QString::number(end.exitCode);
    return QString();
}
