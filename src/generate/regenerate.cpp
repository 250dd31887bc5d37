#include "generate/regenerate.h"

#include "generate/dependencies.h"
#include "generate/generator.h"
#include "generate/unfinished.h"
#include "generate/versions.h"
#include "os/process.h"
#include "report/commandlog.h"
#include "report/console.h"

namespace {

// The version the output's stamp names; empty when it has none.
QByteArray stampOf(const Input &input)
{
    File file;
    char head[stampReach];
    qint64 got = 0;
    if (openFileAt(input.openDir, input.outputName.constData(), file) || readFile(file, head, sizeof head, got))
        return QByteArray();
    return stampedVersion(input.rule, head, got);
}

// Made by another Qt than the generator on PATH belongs to: its stamp says
// so. An output without a stamp (one written by hand), or a generator whose
// version cannot be learned, leaves the times to judge.
bool madeByAnotherQt(const Input &input)
{
    // Without a generator on PATH no stamp is read; without a stamp the
    // generator is not asked.
    if (generatorPath(input.rule).isEmpty())
        return false;
    const QByteArray stamp = stampOf(input);
    if (stamp.isEmpty())
        return false;
    const QByteArray current = generatorVersion(input.rule);
    return !current.isEmpty() && stamp != current;
}

// Missing, older than its input, left half made by a run that was killed,
// empty where its generator never writes an empty one, older than something
// else it is made from, or made by another Qt. Only an output that is
// missing or a regular file is asked; what costs most is asked last.
bool isOutOfDate(const Input &input, const FileStatus &output)
{
    return output.type == FileType::Missing || output.modified < input.modified || wasUnfinished(input)
        || (output.size == 0 && !input.rule.writesEmptyOutputs) || dependencyChanged(input, output.modified)
        || madeByAnotherQt(input);
}

// Whether the input is no longer what the generator was started on: edited
// while it ran, so that the output, though newer, may miss the edit.
bool inputChanged(const Input &input, const FileStatus &before)
{
    FileStatus now;
    return statAt(input.openDir, input.name.constData(), now) || now.type != before.type
        || now.modified != before.modified || now.size != before.size;
}

// The output as its generator finds it, and its time to put back should the
// generator leave it untouched.
struct Before {
    FileStatus output;
    FileTime time;
};

// Readies the output for its generator. One with other names (a tree copied
// with cp -al) loses this name, so that the others keep their content. One of
// its own is given a time long past, which no write can leave behind: what
// the generator wrote can then never tie with what it left untouched, however
// coarse the file system's clock.
Before prepareOutput(const Input &input, const FileStatus &output)
{
    Before before{ output, output.modified };
    if (output.type == FileType::Missing)
        return before;
    const char *name = input.outputName.constData();
    int links = 1;
    if (!linkCountAt(input.openDir, name, links) && links > 1) {
        if (!removeAt(input.openDir, name))
            before.output = {};
        return before;
    }
    if (!setModifiedAt(input.openDir, name, longAgo()))
        statAt(input.openDir, name, before.output, false); // as the file system keeps it
    return before;
}

// Whether the generator wrote the output: a regular file where there was
// none, or one with another time.
bool outputWritten(const Input &input, const Before &before)
{
    FileStatus after;
    return !statAt(input.openDir, input.outputName.constData(), after, false) && after.type == FileType::Regular
        && (before.output.type == FileType::Missing || after.modified != before.output.modified);
}

// What went wrong with a run that ended, or nothing: a generator that exits
// with 0 must also have written its output.
QString failureAfterRun(const Input &input, const Before &before, QString failure)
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

// A failed or interrupted run must not leave an output that the next run
// would take as up to date. An older output that the generator did not touch
// stays as it was.
void undoFailedRun(const Input &input, const Before &before)
{
    const char *name = input.outputName.constData();
    if (outputWritten(input, before))
        removeAt(input.openDir, name);
    else if (before.output.type == FileType::Regular)
        setModifiedAt(input.openDir, name, before.time);
}

// Runs the generator once, journaled in the log; what went wrong, or nothing.
// edited tells whether the input changed while it ran.
QString runOnce(const Input &input, bool &edited)
{
    const QByteArray inputPath = absoluteInputPath(input);
    const QByteArray outputPath = absoluteOutputPath(input);
    FileStatus inputBefore;
    statAt(input.openDir, input.name.constData(), inputBefore);
    FileStatus output;
    statAt(input.openDir, input.outputName.constData(), output, false);
    const Before before = prepareOutput(input, output);
    beginCommand(commandLine(input.rule, inputPath, outputPath));
    QString failure = runGenerator(input.rule, generatorArguments(input.rule, inputPath, outputPath));
    failure = failureAfterRun(input, before, failure);
    edited = failure.isEmpty() && inputChanged(input, inputBefore);
    if (failure.isEmpty())
        syncFileAt(input.openDir, input.outputName.constData()); // on the disk before the log says it is done
    else
        undoFailedRun(input, before);
    endCommand();
    return failure;
}

// How often a generator is run on an input that keeps being edited under it.
constexpr int editedInputRuns = 3;

} // namespace

void regenerate(const Input &input)
{
    FileStatus output;
    statAt(input.openDir, input.outputName.constData(), output, false);
    // A link, a directory or anything else in the output's place is never
    // written through, nor taken as up to date.
    const bool regular = output.type == FileType::Missing || output.type == FileType::Regular;
    if (regular && (!isOutOfDate(input, output) || interruption()))
        return;
    if (!regular) {
        printError(input.shown + QLatin1String(": ") + shownOutput(input) + QLatin1String(" is not a regular file"));
        return;
    }

    if (output.type != FileType::Missing || wasUnfinished(input))
        printMessage(QLatin1String("updating file ") + shownOutput(input));
    else
        printMessage(QLatin1String("you have to add ") + shownOutput(input) + QLatin1String(" to your project"));
    flushConsole();

    // An input edited while its generator ran is run on again, a few times
    // at most: the output it left may miss the edit.
    bool edited = true;
    QString failure;
    for (int run = 0; edited && failure.isEmpty() && run < editedInputRuns; ++run)
        failure = runOnce(input, edited);
    if (failure.isEmpty() && edited) {
        removeAt(input.openDir, input.outputName.constData());
        failure = QLatin1String("it kept changing while ") + QString::fromLatin1(input.rule.program) + QLatin1String(" ran");
    }
    if (!failure.isEmpty()) {
        printError(input.shown + QLatin1String(": ") + failure);
        return;
    }
    noteMadeBy(input.rule, stampOf(input));
}
