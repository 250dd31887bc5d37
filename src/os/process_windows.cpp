#include "os/process.h"

#include "paths/paths.h"

#include <QDir>
#include <QStandardPaths>

#include <windows.h>

#include <algorithm>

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

namespace {

// The standard handles a program gets.
struct Streams {
    HANDLE input;
    HANDLE output;
    HANDLE error;
};

// Starts the program, suspended until it is in the job.
OsError start(const QByteArray &program, const QList<QByteArray> &arguments, const Streams &streams,
              PROCESS_INFORMATION &process)
{
    std::wstring application = QString::fromUtf8(program).toStdWString();
    std::wstring line = windowsCommandLine(arguments).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams.input;
    startup.hStdOutput = streams.output;
    startup.hStdError = streams.error;
    // A windowed tool has no console: a console program it starts would open
    // a window of its own.
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | (GetConsoleWindow() ? 0 : CREATE_NO_WINDOW);
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &process))
        return OsError{ int(GetLastError()) };
    // Into the job before it runs a single instruction, so that nothing it
    // starts escapes either.
    if (const HANDLE job = generatorJob())
        AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    return {};
}

OsError finish(HANDLE process, ProgramEnd &end)
{
    DWORD code = 0;
    const bool known = GetExitCodeProcess(process, &code);
    const DWORD error = GetLastError();
    CloseHandle(process);
    if (!known)
        return OsError{ int(error) };
    end.crashed = isCrash(code);
    end.exitCode = int(code);
    return {};
}

// Reads what is in the pipe now, up to limit bytes in all; the rest is read
// and dropped, so that the program never waits on a full pipe.
void readSome(HANDLE pipe, QByteArray &output, qint64 limit)
{
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) || got == 0)
            return;
        output.append(chunk, int(std::min<qint64>(got, std::max<qint64>(limit - output.size(), 0))));
    }
}

} // namespace

OsError runProgram(const QByteArray &program, const QList<QByteArray> &arguments, ProgramEnd &end)
{
    PROCESS_INFORMATION process{};
    const Streams own{ GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE) };
    if (const OsError error = start(program, arguments, own, process))
        return error;
    WaitForSingleObject(process.hProcess, INFINITE);
    return finish(process.hProcess, end);
}

OsError askProgram(const QByteArray &program, const QList<QByteArray> &arguments, int timeoutMs, QByteArray &output,
                   ProgramEnd &end)
{
    SECURITY_ATTRIBUTES inherited{ sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0))
        return OsError{ int(GetLastError()) };
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                    0, nullptr);
    PROCESS_INFORMATION process{};
    const OsError error = start(program, arguments, Streams{ null, writeEnd, writeEnd }, process);
    CloseHandle(writeEnd);
    if (null != INVALID_HANDLE_VALUE)
        CloseHandle(null);
    output.clear();
    if (error) {
        CloseHandle(readEnd);
        return error;
    }
    const ULONGLONG killAt = GetTickCount64() + ULONGLONG(timeoutMs);
    while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
        readSome(readEnd, output, 64 * 1024);
        if (GetTickCount64() >= killAt) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
    }
    readSome(readEnd, output, 64 * 1024);
    CloseHandle(readEnd);
    return finish(process.hProcess, end);
}

OsError programIdentity(const QByteArray &program, QByteArray &identity)
{
    const std::wstring path = QString::fromUtf8(program).toStdWString();
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return OsError{ int(GetLastError()) };
    wchar_t resolved[32768];
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    const DWORD length = GetFinalPathNameByHandleW(file, resolved, 32768, FILE_NAME_NORMALIZED);
    const bool known = length > 0 && length < 32768 && GetFileInformationByHandle(file, &info)
        && GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!known)
        return OsError{ int(error ? error : ERROR_GEN_FAILURE) };
    const auto number = [](quint64 value) { return QByteArray::number(value); };
    identity = QString::fromWCharArray(resolved, int(length)).toUtf8() + '\0' + number(info.dwVolumeSerialNumber) + ':'
        + number((quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow) + ':'
        + number((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow) + ':'
        + number((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) + ':'
        + number(quint64(basic.ChangeTime.QuadPart));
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
