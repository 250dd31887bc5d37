#include "os/process.h"

#include "paths/paths.h"

#include <QDir>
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

namespace {

// Every program the tool starts goes into this job, which kills them all
// when the job's last handle closes: when the tool ends, however it ends.
HANDLE generatorJob()
{
    static const HANDLE job = [] {
        const HANDLE created = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (created)
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return created;
    }();
    return job;
}

// What QProcess, too, takes for a crash: an exception's status.
bool isCrash(DWORD code)
{
    return code >= 0x80000000 && code < 0xD0000000;
}

} // namespace

OsError runProgram(const QByteArray &program, const QList<QByteArray> &arguments, ProgramEnd &end)
{
    std::wstring application = QString::fromUtf8(program).toStdWString();
    std::wstring line = windowsCommandLine(arguments).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // A windowed tool has no console: a console program it starts would open
    // a window of its own.
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | (GetConsoleWindow() ? 0 : CREATE_NO_WINDOW);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &process))
        return OsError{ int(GetLastError()) };
    // Into the job before it runs a single instruction, so that nothing it
    // starts escapes either.
    if (const HANDLE job = generatorJob())
        AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool known = GetExitCodeProcess(process.hProcess, &code);
    const DWORD error = GetLastError();
    CloseHandle(process.hProcess);
    if (!known)
        return OsError{ int(error) };
    end.crashed = isCrash(code);
    end.exitCode = int(code);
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

bool pauseUnlessInterrupted(int milliseconds)
{
    Sleep(DWORD(milliseconds));
    return true;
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
