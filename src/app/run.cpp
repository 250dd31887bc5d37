#include "app/run.h"

#include "make/context.h"
#include "make/generations.h"
#include "find/inputs.h"
#include "make/regenerate.h"
#include "os/files.h"
#include "os/interrupt.h"
#include "os/process.h"
#include "paths/paths.h"
#include "scan/walk.h"

namespace {

// The working directory is the root of the walk; without it there is nothing
// to scan, and an empty scan must not pass for a clean one.
bool openRoot(Console &console, QByteArray &root, Dir &rootDir)
{
    if (const OsError error = workingDirPath(root)) {
        console.printError(QLatin1String("cannot find the working directory: ") + errorText(error));
        return false;
    }
    if (const OsError error = openWorkingDir(rootDir)) {
        console.printError(QLatin1String("cannot read the working directory ") + displayText(root)
                           + QLatin1String(": ") + errorText(error));
        return false;
    }
    return true;
}

// Every directory below the root, and the inputs in each; every generation
// done with once the walk ends, however it ends.
void scanTree(RunContext &run, Dir rootDir)
{
    Generations generations(run);
    WaitingCollections waiting;
    WalkVisitor visitor;
    visitor.roleOf = run.leftOut ? stepRole : inputRole;
    visitor.visitDirectory = [&](const Dir &dir, const QByteArray &path, const Listing &listing) {
        if (run.leftOut && isLeftOutDir(*run.leftOut, dir, path, listing)) {
            if (run.prerequisites)
                run.prerequisites->noteDirLeftOut(joinPath(run.root, path));
            return WalkOn::Past;
        }
        return regenerateDirectory(run, generations, waiting, dir, path, listing) ? WalkOn::Into : WalkOn::Stop;
    };
    visitor.cannotRead = [&run](const QByteArray &path, OsError error) { run.console.printUnreadable(path, error); };
    walkTree(std::move(rootDir), visitor, run.openDirs);
    waiting.judgeAll(run, generations);
    generations.finishAll();
}

} // namespace

int runKelvor(const StepHooks &step)
{
    guardStandardStreams();
    catchInterrupts();
    RunContext run;
    run.prerequisites = step.prerequisites;
    run.leftOut = step.leftOut;
    run.generators.setVersionsAnsweredBy(step.versionsAnsweredBy);
    run.mappedWriteWindow = mappedWriteWindow();
    int leastDescriptors = 0;
    run.openDirs = openDirsAllowed(leastDescriptors);
    // The log first: its lock keeps a second run in this directory waiting
    // before it says anything.
    run.log.open();

    if (!interruption()) {
        run.console.printMessage(QStringLiteral("running"));
        Dir rootDir;
        if (run.openDirs.most == 0) {
            // Every input must be handled, or the run must say it was not.
            run.console.printError(QStringLiteral("the limit on open files (%1) is too low: kelvor needs %2")
                                       .arg(descriptorLimit())
                                       .arg(leastDescriptors));
        } else if (openRoot(run.console, run.root, rootDir)) {
            run.log.start();
            run.console.printMessage(QStringLiteral("scan started"));
            run.headers.open(run.root);
            scanTree(run, std::move(rootDir));
            run.headers.close(!interruption());
            if (!interruption())
                run.console.printMessage(QStringLiteral("scan completed"));
            if (!interruption() && !run.console.errorSeen() && step.whenDone)
                step.whenDone(run.console);
        }
    }

    run.log.close();
    run.console.flush();
    // Interrupted: ended as the signal would have ended it, now that nothing
    // half-made is left behind.
    if (const int signal = interruption())
        endByInterruption(signal);
    return run.console.errorSeen() ? 1 : 0;
}
