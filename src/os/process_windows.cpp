#include "os/process.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <windows.h>

QByteArray findOnPath(const QByteArray &name)
{
    // Only absolute entries: a relative one (".", "tools") would resolve
    // against the project being scanned.
    QStringList absolute;
    for (const QString &entry : qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(entry))
            absolute << entry;
    }
    if (absolute.isEmpty())
        return QByteArray();
    return QStandardPaths::findExecutable(QString::fromUtf8(name), absolute).toUtf8();
}

OsError runProgram(const QByteArray &program, const QList<QByteArray> &arguments, ProgramEnd &end)
{
    QStringList wideArguments;
    for (int i = 1; i < arguments.size(); ++i)
        wideArguments << QString::fromUtf8(arguments[i]);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(QString::fromUtf8(program), wideArguments);
    if (!process.waitForStarted(-1))
        return OsError{ ERROR_BAD_EXE_FORMAT };
    process.waitForFinished(-1);
    end.crashed = process.exitStatus() == QProcess::CrashExit;
    end.exitCode = process.exitCode();
    return {};
}

// A windowed program gets no console signals; it is ended from outside.
void catchInterrupts()
{
}

int interruption()
{
    return 0;
}

void endByInterruption(int signal)
{
    _exit(128 + signal);
}

void guardStandardStreams()
{
    // A windowed program's standard handles are either given or absent; the
    // log is opened by handle and never takes a standard stream's place.
}
