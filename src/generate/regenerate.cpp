#include "generate/regenerate.h"

#include "generate/dependencies.h"
#include "generate/generator.h"
#include "os/process.h"
#include "report/commandlog.h"
#include "report/console.h"

namespace {

// Missing, older than its input, or older than something else it is made
// from. Only an output that is missing or a regular file is asked.
bool isOutOfDate(const Input &input, const FileStatus &output)
{
    return output.type == FileType::Missing || output.modified < input.modified
        || dependencyChanged(input, output.modified);
}

// Whether the generator wrote the output: a regular file where there was
// none, or one with another time.
bool outputWritten(const Input &input, const FileStatus &before)
{
    FileStatus after;
    return !statAt(input.openDir, input.outputName.constData(), after, false) && after.type == FileType::Regular
        && (before.type == FileType::Missing || after.modified != before.modified);
}

// What went wrong with a run that ended, or nothing: a generator that exits
// with 0 must also have written its output.
QString failureAfterRun(const Input &input, const FileStatus &before, QString failure)
{
    const QString program = QString::fromLatin1(input.rule.program);
    if (const int signal = interruption())
        return program + QLatin1String(" was interrupted by signal ") + QString::number(signal);
    if (!failure.isEmpty())
        return failure;
    if (!outputWritten(input, before))
        return program + QLatin1String(" wrote no ") + shownOutput(input);
    return QString();
}

} // namespace

void regenerate(const Input &input)
{
    FileStatus before;
    statAt(input.openDir, input.outputName.constData(), before, false);
    // A link, a directory or anything else in the output's place is never
    // written through, nor taken as up to date.
    const bool regular = before.type == FileType::Missing || before.type == FileType::Regular;
    if (regular && (!isOutOfDate(input, before) || interruption()))
        return;
    if (!regular) {
        printError(input.shown + QLatin1String(": ") + shownOutput(input) + QLatin1String(" is not a regular file"));
        return;
    }

    if (before.type != FileType::Missing)
        printMessage(QLatin1String("updating file ") + shownOutput(input));
    else
        printMessage(QLatin1String("you have to add ") + shownOutput(input) + QLatin1String(" to your project"));
    flushConsole();

    const QByteArray inputPath = absoluteInputPath(input);
    const QByteArray outputPath = absoluteOutputPath(input);
    QString failure = runGenerator(input.rule.program, generatorArguments(input.rule, inputPath, outputPath));
    recordCommand(commandLine(input.rule, inputPath, outputPath));
    failure = failureAfterRun(input, before, failure);
    if (failure.isEmpty())
        return;
    // A failed or interrupted run must not leave an output that the next run
    // would take as up to date. An older output that the generator did not
    // touch stays as it was.
    if (outputWritten(input, before))
        removeAt(input.openDir, input.outputName.constData());
    printError(input.shown + QLatin1String(": ") + failure);
}
