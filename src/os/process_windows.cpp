#include "os/process.h"

#include "os/files.h"
#include "os/ownfile.h"
#include "os/windows.h"
#include "paths/paths.h"

#include <shellapi.h>

#include <QDir>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <vector>

QByteArray findOnPath(const QByteArray &name)
{
    // Only full paths: any other (".", "tools", "Z:tools", "\\tools") would
    // resolve against where the tool runs, the project being scanned.
    QStringList absolute;
    for (const QString &entry : qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (isFullWindowsPath(entry))
            absolute << entry;
    }
    if (absolute.isEmpty())
        return QByteArray();
    return QStandardPaths::findExecutable(QString::fromUtf8(name), absolute).toUtf8();
}

QList<QByteArray> programArguments(int, char **)
{
    // The command line as it was given, wide: argv holds it in the code page.
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    QList<QByteArray> arguments;
    for (int i = 0; wide && i < count; ++i)
        arguments << QString::fromWCharArray(wide[i]).toUtf8();
    LocalFree(wide);
    return arguments;
}

QList<QByteArray> pathSearchedFor(const QByteArray &name)
{
    const QString found = QDir::fromNativeSeparators(QString::fromUtf8(findOnPath(name)));
    QList<QByteArray> searched;
    for (const QString &entry : qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (!isFullWindowsPath(entry))
            continue;
        const QString dir = QDir::cleanPath(QDir::fromNativeSeparators(entry));
        searched << dir.toUtf8();
        if (!found.isEmpty() && found.startsWith(dir + QLatin1Char('/'), Qt::CaseInsensitive)
            && !found.mid(dir.size() + 1).contains(QLatin1Char('/')))
            break;
    }
    return searched;
}

namespace {

// A job that kills every program in it when its last handle closes; none
// where it cannot be made so.
HANDLE killingJob()
{
    const HANDLE created = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (created && !SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        const DWORD error = GetLastError();
        CloseHandle(created);
        SetLastError(error);
        return nullptr;
    }
    return created;
}

// The tool's own process is put into a job that kills every process in it
// once its one handle, the tool's, closes: however the tool ends, the
// system closes it then. Every program the tool starts is in that job from
// its first instruction, as a child of the tool, and nothing it starts
// escapes either. Made once, before the first program starts, and kept for
// the process's life; a failure is kept too, and said at every start.
OsError containedInJob(HANDLE &job)
{
    static HANDLE held = nullptr;
    static OsError failed;
    if (!held && !failed) {
        const HANDLE made = killingJob();
        if (!made || !AssignProcessToJobObject(made, GetCurrentProcess()))
            failed = lastError();
        if (failed && made)
            CloseHandle(made);
        else
            held = made;
    }
    job = held;
    return failed;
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

// Starts the program, suspended until it is known to be in the job (put
// there, where it is not one it was born in), with its standard handles and
// no other of the tool's: the handles it inherits are listed.
OsError start(const QByteArray &program, const QList<QByteArray> &arguments, const Streams &streams, HANDLE job,
              PROCESS_INFORMATION &process)
{
    std::wstring application = QString::fromUtf8(program).toStdWString();
    std::wstring line = windowsCommandLine(arguments).toStdWString();
    std::vector<HANDLE> inherited;
    for (HANDLE handle : { streams.input, streams.output, streams.error }) {
        if (handle && handle != INVALID_HANDLE_VALUE
            && std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            inherited.push_back(handle);
        }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return lastError();
    const auto deleteList = [list] { DeleteProcThreadAttributeList(list); };
    if (!inherited.empty()
        && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                      inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        const OsError error = lastError();
        deleteList();
        return error;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.input;
    startup.StartupInfo.hStdOutput = streams.output;
    startup.StartupInfo.hStdError = streams.error;
    startup.lpAttributeList = list;
    // A windowed tool has no console: a console program it starts would open
    // a window of its own.
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT
        | (GetConsoleWindow() ? 0 : CREATE_NO_WINDOW);
    const BOOL created = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, !inherited.empty(), flags,
                                        nullptr, nullptr, &startup.StartupInfo, &process);
    OsError error = created ? OsError{} : lastError();
    deleteList();
    if (error)
        return error;
    // In the job before it runs a single instruction, or it never runs.
    BOOL in = FALSE;
    if (job && !(IsProcessInJob(process.hProcess, job, &in) && in) && !AssignProcessToJobObject(job, process.hProcess))
        error = lastError();
    if (!error && ResumeThread(process.hThread) == DWORD(-1))
        error = lastError();
    if (error) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
    }
    CloseHandle(process.hThread);
    return error;
}

OsError finish(const File &process, ProgramEnd &end)
{
    DWORD code = 0;
    if (!GetExitCodeProcess(process.native(), &code))
        return lastError();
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

OsError askProgram(const QByteArray &program, const QList<QByteArray> &arguments, int timeoutMs, QByteArray &output,
                   ProgramEnd &end)
{
    SECURITY_ATTRIBUTES inherited{ sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE ends[2] = { nullptr, nullptr };
    if (!CreatePipe(&ends[0], &ends[1], &inherited, 0))
        return lastError();
    const File readEnd(ends[0]);
    File writeEnd(ends[1]);
    SetHandleInformation(readEnd.native(), HANDLE_FLAG_INHERIT, 0);
    File null(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                          nullptr));
    if (!null.isOpen())
        return lastError();
    // Born in the tool's job, as every program it starts, and in a job of
    // its own besides, killed whole at the end: nothing the question started
    // is left running.
    HANDLE toolJob = nullptr;
    if (const OsError error = containedInJob(toolJob))
        return error;
    const File job(killingJob());
    PROCESS_INFORMATION started{};
    const OsError error = start(program, arguments, Streams{ null.native(), writeEnd.native(), writeEnd.native() },
                                job.isOpen() ? job.native() : nullptr, started);
    // The program holds its own copies: the pipe ends when it does.
    writeEnd.close();
    null.close();
    output.clear();
    if (error)
        return error;
    const File process(started.hProcess);
    const ULONGLONG killAt = GetTickCount64() + ULONGLONG(timeoutMs);
    while (WaitForSingleObject(process.native(), 20) == WAIT_TIMEOUT) {
        readSome(readEnd.native(), output, 64 * 1024);
        if (GetTickCount64() >= killAt) {
            TerminateJobObject(job.native(), 1);
            WaitForSingleObject(process.native(), INFINITE);
        }
    }
    readSome(readEnd.native(), output, 64 * 1024);
    return finish(process, end);
}

OsError fileIdentity(const QByteArray &path, FileIdentity &identity)
{
    const File file(CreateFileW(wide(QString::fromUtf8(path)), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.isOpen())
        return lastError();
    std::vector<wchar_t> resolved(32768);
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    const DWORD length = GetFinalPathNameByHandleW(file.native(), resolved.data(), DWORD(resolved.size()),
                                                   FILE_NAME_NORMALIZED);
    if (length == 0 || length >= resolved.size() || !GetFileInformationByHandle(file.native(), &info)
        || !GetFileInformationByHandleEx(file.native(), FileBasicInfo, &basic, sizeof basic))
        return lastError();
    const auto number = [](quint64 value) { return QByteArray::number(value); };
    identity.resolved = QString::fromWCharArray(resolved.data(), int(length)).toUtf8();
    identity.identity = identity.resolved + '\0' + number(info.dwVolumeSerialNumber) + ':'
        + number((quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow) + ':'
        + number((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow) + ':'
        + number((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) + ':'
        + number(quint64(basic.ChangeTime.QuadPart));
    char head[2] = {};
    qint64 got = 0;
    identity.head.clear();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !readFile(file, head, sizeof head, got))
        identity.head = QByteArray(head, int(got));
    return {};
}

void guardStandardStreams()
{
    // A windowed program's standard handles are either given or absent; the
    // log is opened by handle and never takes a standard stream's place.
}

NativeProcess ProcessTraits::closed()
{
    return nullptr;
}

void ProcessTraits::close(NativeProcess &process)
{
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

namespace {

// The temporary directory (%TEMP%), as the system gives it.
QString temporaryDir()
{
    std::vector<wchar_t> dir(32768);
    const DWORD length = GetTempPathW(DWORD(dir.size()), dir.data());
    return length > 0 && length < dir.size() ? QString::fromWCharArray(dir.data(), int(length)) : QString();
}

// A file of a name of its own in dir, gone once the last handle to it
// closes: the program's too, which it inherits.
OsError scratchFileIn(const QString &dir, File &file)
{
    const QString name = dir + (dir.endsWith(QLatin1Char('\\')) ? QString() : QStringLiteral("\\"))
        + QLatin1String("kelvor-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1String(".tmp");
    const HANDLE handle = CreateFileW(wide(win32LongPath(QDir::fromNativeSeparators(name))),
                                      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    file = File(handle);
    return {};
}

} // namespace

QString scratchPlace()
{
    return QLatin1String("%TEMP% (") + QDir::toNativeSeparators(temporaryDir()) + QLatin1Char(')');
}

OsError openScratchFile(File &file)
{
    // The temporary directory, or else the tool's own in the user's cache
    // (where %TEMP% is missing, or may not be written).
    const QString temporary = temporaryDir();
    const OsError error = temporary.isEmpty() ? OsError{ ERROR_PATH_NOT_FOUND } : scratchFileIn(temporary, file);
    const QString own = ownCacheDir();
    if (error && !own.isEmpty() && !scratchFileIn(own, file))
        return {};
    return error;
}

OsError startProgram(const QByteArray &program, const QList<QByteArray> &arguments, const File &output,
                     const File &error, Process &process)
{
    // Inheritable only while this one program starts: no other takes them.
    for (const File *file : { &output, &error }) {
        if (file->isOpen())
            SetHandleInformation(file->native(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION started{};
    const Streams streams{ GetStdHandle(STD_INPUT_HANDLE),
                           output.isOpen() ? output.native() : GetStdHandle(STD_OUTPUT_HANDLE),
                           error.isOpen() ? error.native() : GetStdHandle(STD_ERROR_HANDLE) };
    HANDLE job = nullptr;
    OsError failed = containedInJob(job);
    if (!failed)
        failed = start(program, arguments, streams, job, started);
    for (const File *file : { &output, &error }) {
        if (file->isOpen())
            SetHandleInformation(file->native(), HANDLE_FLAG_INHERIT, 0);
    }
    if (!failed)
        process = Process(started.hProcess);
    return failed;
}

namespace {

ProgramEnd endOf(HANDLE process)
{
    ProgramEnd end;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    end.crashed = isCrash(code);
    end.exitCode = int(code);
    return end;
}

} // namespace

OsError waitForOne(const std::vector<Process *> &programs, size_t &ended, ProgramEnd &end)
{
    // A wait takes at most MAXIMUM_WAIT_OBJECTS (64) handles; the tool never
    // runs more at once.
    std::vector<HANDLE> handles;
    for (const Process *program : programs)
        handles.push_back(program->native());
    const DWORD waited = WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, INFINITE);
    if (waited >= WAIT_OBJECT_0 + handles.size())
        return lastError();
    ended = size_t(waited - WAIT_OBJECT_0);
    end = endOf(handles[ended]);
    CloseHandle(programs[ended]->release());
    return {};
}

void waitForAll(const std::vector<Process *> &programs, std::vector<ProgramEnd> &ends)
{
    ends.assign(programs.size(), ProgramEnd());
    for (size_t i = 0; i < programs.size(); ++i) {
        if (!programs[i]->isOpen())
            continue;
        WaitForSingleObject(programs[i]->native(), INFINITE);
        ends[i] = endOf(programs[i]->native());
        CloseHandle(programs[i]->release());
    }
}

int processorsUsable()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    int count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (; process; process &= process - 1)
            ++count;
    }
    return count > 0 ? count : std::max<int>(int(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)), 1);
}

bool scriptsRunByTheirLine()
{
    return false;
}

QByteArray ownProgram()
{
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0 || length >= path.size())
        return QByteArray();
    return QDir::fromNativeSeparators(QString::fromWCharArray(path.data(), int(length))).toUtf8();
}
