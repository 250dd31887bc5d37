#include "generate/generator.h"

#include "os/process.h"

const QByteArray &Generators::path(const GeneratorRule &rule)
{
    GeneratorRecord &record = (*this)[rule];
    if (!record.lookedUp) {
        record.path = findOnPath(bytes(rule.program));
        record.lookedUp = true;
    }
    return record.path;
}

GeneratorEnd runGenerator(Generators &generators, const GeneratorRule &rule, const QList<QByteArray> &arguments)
{
    // Found on PATH only and started by its full path: Windows would otherwise
    // take a program of that name from the current directory, the project
    // being scanned.
    const QString name = latin1(rule.program);
    const QByteArray &executable = generators.path(rule);
    if (executable.isEmpty())
        return { false, name + QLatin1String(" not found on PATH") };

    ProgramEnd end;
    if (const OsError error = runProgram(executable, QList<QByteArray>{ executable } + arguments, end)) {
        if (error == interruptedWait)
            return { false, QLatin1String("interrupted before ") + name + QLatin1String(" started") };
        return { false, name + QLatin1String(" could not be started: ") + errorText(error) };
    }
    if (end.crashed)
        return { true, name + QLatin1String(" crashed") };
    if (end.exitCode != 0)
        return { true, name + QLatin1String(" exited with status ") + QString::number(end.exitCode) };
    return { true, QString() };
}
