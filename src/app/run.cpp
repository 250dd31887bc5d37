#include "app/run.h"

#include "generate/inputs.h"
#include "generate/unfinished.h"
#include "os/files.h"
#include "os/process.h"
#include "paths/paths.h"
#include "report/commandlog.h"
#include "report/console.h"
#include "scan/walk.h"

namespace {

// The working directory is the root of the walk; without it there is nothing
// to scan, and an empty scan must not pass for a clean one.
bool openRoot(QByteArray &root, Dir &rootDir)
{
    if (const OsError error = workingDirPath(root)) {
        printError(QLatin1String("cannot find the working directory: ") + errorText(error));
        return false;
    }
    if (const OsError error = openWorkingDir(rootDir)) {
        printError(QLatin1String("cannot read the working directory ") + displayText(root) + QLatin1String(": ")
                   + errorText(error));
        return false;
    }
    return true;
}

// Every directory below the root, and the inputs in each.
void scanTree(const QByteArray &root, Dir rootDir)
{
    WalkVisitor visitor;
    visitor.wantsFile = mayBeInput;
    visitor.visitDirectory = [&root](const Dir &dir, const QByteArray &path, const std::vector<WalkedFile> &files) {
        return handleDirectory(root, dir, path, files);
    };
    visitor.cannotRead = printUnreadable;
    walkTree(std::move(rootDir), visitor);
}

} // namespace

int runKelvor()
{
    guardStandardStreams();
    catchInterrupts();
    openCommandLog();

    if (!interruption()) {
        printMessage(QStringLiteral("running"));
        QByteArray root;
        Dir rootDir;
        if (openRoot(root, rootDir)) {
            // What a killed run left half made goes before the log forgets it.
            FileTime loggedAt;
            removeUnfinishedOutput(root, rootDir, unfinishedCommand(loggedAt), loggedAt);
            startCommandLog();
            printMessage(QStringLiteral("scan started"));
            scanTree(root, std::move(rootDir));
            if (!interruption())
                printMessage(QStringLiteral("scan completed"));
        }
    }

    closeCommandLog();
    flushConsole();
    // Interrupted: ended as the signal would have ended it, now that nothing
    // half-made is left behind.
    if (const int signal = interruption())
        endByInterruption(signal);
    return errorsPrinted() ? 1 : 0;
}
