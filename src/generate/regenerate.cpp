#include "generate/regenerate.h"

#include "generate/generator.h"
#include "paths/paths.h"
#include "report/commandlog.h"
#include "report/report.h"

namespace {

bool isOutOfDate(const FileStatus &output, const FileTime &inputTime)
{
    return output.type == FileType::Missing || output.modified < inputTime;
}

// A failed run must not leave an output that the next run would take as up to
// date. An older output that the generator did not touch stays as it was.
void discardFailedOutput(const Input &input, const char *output, const FileStatus &before)
{
    FileStatus after;
    if (statAt(input.dir, output, after) != 0 || after.type == FileType::Missing)
        return;
    const bool touched = before.type == FileType::Missing || before.modified < after.modified
        || after.modified < before.modified;
    if (touched)
        removeAt(input.dir, output);
}

} // namespace

void regenerate(GeneratorKind kind, const Input &input)
{
    const QByteArray name(input.name);
    const QByteArray outputName = outputFileName(kind, name);
    FileStatus before;
    statAt(input.dir, outputName.constData(), before);
    if (!isOutOfDate(before, input.modified))
        return;

    const QByteArray shownOutput = joinPath(input.directory, outputName);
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
    FileStatus after;
    if (failure.isEmpty() && (statAt(input.dir, outputName.constData(), after) != 0 || after.type == FileType::Missing))
        failure = QString::fromLatin1(program) + QLatin1String(" wrote no ") + displayText(shownOutput);
    if (failure.isEmpty())
        return;
    discardFailedOutput(input, outputName.constData(), before);
    logError(displayText(joinPath(input.directory, name)) + QLatin1String(": ") + failure);
}
