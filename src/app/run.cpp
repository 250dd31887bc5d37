#include "app/run.h"

#include "os/os.h"
#include "paths/paths.h"
#include "report/commandlog.h"
#include "report/report.h"
#include "scan/scan.h"

namespace {

// The working directory is the root of the walk; without it there is nothing
// to scan, and an empty scan must not pass for a clean one.
bool openRoot(QByteArray &root, Dir &rootDir)
{
    if (const int error = workingDirPath(root)) {
        logError(QLatin1String("cannot find the working directory: ") + errorText(error));
        return false;
    }
    if (const int error = openWorkingDir(rootDir)) {
        logError(QLatin1String("cannot read the working directory ") + displayText(root) + QLatin1String(": ")
                 + errorText(error));
        return false;
    }
    return true;
}

} // namespace

int runKelvor()
{
    guardStandardStreams();
    catchInterrupts();
    openCommandLog();

    QByteArray root;
    Dir rootDir;
    if (!interruption()) {
        logMessage(QStringLiteral("running"));
        if (openRoot(root, rootDir)) {
            logMessage(QStringLiteral("scan started"));
            scanDirectory(root, rootDir);
            if (!interruption())
                logMessage(QStringLiteral("scan completed"));
            closeDir(rootDir);
        }
    }

    closeCommandLog();
    flushMessages();
    // Interrupted: ended as the signal would have ended it, now that nothing
    // half-made is left behind.
    if (const int signal = interruption())
        endByInterruption(signal);
    return anyErrors() ? 1 : 0;
}
