/*
 * Runs a generator tool for the step and marks what it made. The arguments are split at "--" into
 * the tool's own options and kelvor's, the tool is started with both and waited for, and the
 * options' signature is appended to the output only when the tool ended with 0 and an output
 * follows -o.
 */
#include "app/stepgenerator.h"

#include "os/files.h"
#include "os/interrupt.h"
#include "os/process.h"
#include "remember/optionsmark.h"
#include "report/console.h"

int runGenerator(const QList<QByteArray> &arguments)
{
    catchInterrupts();
    Console console;
    // For "kelvor-depfile --generate SIG moc -I/x -- a.h -o moc_a.cpp" dashes is 5: options are
    // [-I/x] and given is [a.h, -o, moc_a.cpp].
    const int dashes = arguments.indexOf("--");
    if (arguments.size() < 4 || dashes < 3) {
        console.printError(QStringLiteral("usage: kelvor-depfile --generate SIGNATURE TOOL [OPTION...] -- ARGUMENT..."));
        console.flush();
        return 2;
    }
    const QByteArray &signature = arguments[1 + 1];
    const QByteArray &tool = arguments[3];
    const QList<QByteArray> options = arguments.mid(4, dashes - 4);
    const QList<QByteArray> given = arguments.mid(dashes + 1);
    Process process;
    const File ownStream;
    if (const OsError error = startProgram(tool, QList<QByteArray>{ tool } + options + given, ownStream, ownStream, process)) {
        console.printError(QLatin1String("cannot start ") + QString::fromLocal8Bit(tool) + QLatin1String(": ")
                           + errorText(error));
        console.flush();
        // 127 is what a shell gives for a program it could not run; an interruption while starting
        // gives 1.
        return error == interruptedWait ? 1 : 127;
    }
    size_t which = 0;
    ProgramEnd end;
    if (waitForOne({ &process }, which, end) == interruptedWait) {
        std::vector<ProgramEnd> ends;
        waitForAll({ &process }, ends);
        endByInterruption(interruption());
    }
    if (end.crashed)
        return 128 + 6; // as a shell tells a crash, that kelvor says it failed
    // Without -o indexOf gives -1, so output is 0 and nothing is marked; output below the size
    // needs a name after -o.
    const int output = given.indexOf("-o") + 1;
    if (end.exitCode == 0 && output > 0 && output < given.size()) {
        Dir workingDir;
        openWorkingDir(workingDir);
        if (const OsError error = appendToFileAt(workingDir, given[output].constData(), optionsMark(signature))) {
            console.printError(QLatin1String("cannot mark ") + QString::fromLocal8Bit(given[output]) + QLatin1String(": ")
                               + errorText(error));
            console.flush();
            return 1;
        }
    }
    return end.exitCode;
}
