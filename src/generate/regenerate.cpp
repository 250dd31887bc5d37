#include "generate/regenerate.h"

#include "generate/dependencies.h"
#include "generate/generator.h"
#include "paths/paths.h"
#include "report/commandlog.h"
#include "report/report.h"

namespace {

// Missing, older than its input, or older than something else it is made
// from. Only an output that is missing or a regular file is asked.
bool isOutOfDate(GeneratorKind kind, const Input &input, const FileStatus &output)
{
    return output.type == FileType::Missing || output.modified < input.modified
        || dependencyChanged(generatorRule(kind).dependsOn, input, output.modified);
}

// A failed or interrupted run must not leave an output that the next run
// would take as up to date. An older output that the generator did not
// touch stays as it was.
void discardFailedOutput(const Input &input, const char *output, const FileStatus &before)
{
    FileStatus after;
    if (statAt(input.dir, output, after, false) != 0 || after.type != FileType::Regular)
        return;
    if (before.type == FileType::Missing || after.modified != before.modified)
        removeAt(input.dir, output);
}

// What went wrong with a run that ended, or nothing: a generator that exits
// with 0 must also have written its output.
QString failureAfterRun(const Input &input, const QByteArray &outputName, const FileStatus &before,
                        const QByteArray &program, QString failure)
{
    if (const int signal = interruption())
        return QString::fromLatin1(program) + QLatin1String(" was interrupted by signal ") + QString::number(signal);
    if (!failure.isEmpty())
        return failure;
    FileStatus after;
    const bool written = statAt(input.dir, outputName.constData(), after, false) == 0
        && after.type == FileType::Regular && (before.type == FileType::Missing || after.modified != before.modified);
    if (!written)
        return QString::fromLatin1(program) + QLatin1String(" wrote no ") + displayText(joinPath(input.directory, outputName));
    return QString();
}

} // namespace

void regenerate(GeneratorKind kind, const Input &input)
{
    const QByteArray &outputName = input.outputName;
    FileStatus before;
    statAt(input.dir, outputName.constData(), before, false);
    // A link, a directory or anything else in the output's place is never
    // written through, nor taken as up to date.
    const bool regular = before.type == FileType::Missing || before.type == FileType::Regular;
    if (regular && (!isOutOfDate(kind, input, before) || interruption()))
        return;

    const QByteArray name(input.name);
    const QByteArray shownOutput = joinPath(input.directory, outputName);
    const QString shownInput = displayText(joinPath(input.directory, name));
    if (!regular) {
        logError(shownInput + QLatin1String(": ") + displayText(shownOutput) + QLatin1String(" is not a regular file"));
        return;
    }

    if (before.type != FileType::Missing)
        logMessage(QLatin1String("updating file ") + displayText(shownOutput));
    else
        logMessage(QLatin1String("you have to add ") + displayText(shownOutput) + QLatin1String(" to your project"));
    flushMessages();

    const QByteArray dirPath = joinPath(input.root, input.directory);
    const QByteArray inputPath = joinPath(dirPath, name);
    const QByteArray outputPath = joinPath(dirPath, outputName);
    const QByteArray program = generatorRule(kind).program;
    QString failure = runGenerator(program, generatorArguments(kind, inputPath, outputPath));
    recordCommand(commandLine(kind, inputPath, outputPath));
    failure = failureAfterRun(input, outputName, before, program, failure);
    if (failure.isEmpty())
        return;
    discardFailedOutput(input, outputName.constData(), before);
    logError(shownInput + QLatin1String(": ") + failure);
}
