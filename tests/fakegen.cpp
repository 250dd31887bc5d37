// Stands in for moc.exe, uic.exe and rcc.exe in the tests. Appends its name and
// argument vector, tab-separated, to the file named by FAKEGEN_RECORD; then
// does what FAKEGEN_<NAME> says (MOC, UIC or RCC):
//   ok (default)  write the file after -o, exit 0
//   print         the same, after printing "<name> says hello"
//   fail          write the file after -o, exit 2
//   refuse        write nothing, exit 2
//   silent        write nothing, exit 0
//   crash         die as a crashed program does (abort; on Windows the
//                 status of an access violation)
//   killparent    kill the program that started it, as a build tool's
//                 time-out or cancel would (SIGKILL; on Windows
//                 TerminateProcess), then as ok
//   killlater     the same, after a time left to chance (up to 40 ms)
//   hold          write half the output, then say so in the file named by
//                 FAKEGEN_RECORD with ".held" added (holding its pid), and
//                 in one with ".held." and the output's name added, and
//                 wait until the file FAKEGEN_RELEASE names exists, or one
//                 named so with "." and the output's name added (for ever
//                 without either); then as ok
//   fill          write the output until its disk is full, then as hold,
//                 and exit 0, as moc does when the disk fills under it
//   fillfail      the same, but exit 2
//   flood         print FAKEGEN_FLOOD bytes (MiB) on standard output, a
//                 chunk at a time, then as ok
//   named         as ok, but what it writes names its input's file
//   scanned       as ok, then a program of its own holds the output open,
//                 sharing reading alone (as .NET's File.OpenRead, an indexer
//                 or a virus scanner does), for FAKEGEN_SCAN_MS milliseconds;
//                 it ends once that one holds it (Windows). With
//                 FAKEGEN_SCAN_DIR set, the output's directory is held
//   mixed         what it does follows from its input's name (a hash):
//                 it may print a line on standard output, a warning on
//                 standard error, and exit with 2; how long it takes (up to
//                 20 ms) is left to chance; it writes the output
//   fifo          put a FIFO in place of the file FAKEGEN_FIFO names, then
//                 as ok: a file that changes between listing and reading
//                 (not on Windows)
//   chunks        write the output in 20 chunks, a few milliseconds apart,
//                 as a large generator does; after creating it and after
//                 each chunk, say how many chunks are written in the file
//                 named by FAKEGEN_RECORD with ".progress" added
//   stubborn      ignore SIGINT, SIGTERM and SIGHUP, then as hold (not on
//                 Windows)
//   keeptime      write the output, then give it the modification time
//                 FAKEGEN_MTIME (seconds): a file system whose clock shows
//                 the same second as before
//   edit          as ok, but first append a line to its input, or to the
//                 file FAKEGEN_EDIT names (a resource, a plugin's metadata),
//                 as an editor saving it meanwhile would
// A list of modes, "edit,hold", gives one to each run of that generator in
// turn, the last for the rest: its runs are counted in FAKEGEN_RECORD. One
// that names inputs, "a.ui=hold,b.ui=flood", gives each its own, by the
// input's file name ("*=chunks" for others, else ok): runs side by side
// start in any order.
// With FAKEGEN_SIGNALS set, it also writes into that file whether SIGHUP
// reached it ignored (not on Windows).
// Like the real tools it answers -v with the name it was started under and
// its version, FAKEGEN_VERSION (default 6.4.2; "@FILE": the first line of
// FILE, as a kit's configuration gives it), unless FAKEGEN_V says:
//   fail          say nothing, exit 2
//   silent        say nothing, exit 0
//   other         say something that holds no version
//   stderr        answer on standard error and exit 1, as Qt 4 does
//   crash         die as a crashed program does
//   long          say 70 KiB of something else before the version
//   hang          start a child that sleeps, say both pids in the file named
//                 by FAKEGEN_RECORD with ".asked" added, and sleep, ignoring
//                 SIGINT, SIGTERM and SIGHUP (not on Windows), for ever
// With FAKEGEN_STAMP set to a version, its outputs begin with the stamp the
// real tool of that version writes.
// On Windows it takes its arguments as wide text and records them in UTF-8,
// as they arrive on Linux.
// Started under its own name as "fakegen hold-open FILE RELEASE", it is a
// program that holds FILE open (as a virus scanner or an indexer does, any
// other program allowed to read, write and remove it) until RELEASE exists.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string programName(const char *argv0)
{
    std::string name = argv0;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

// How many times this generator ran before, as the record holds them (its
// own run, just recorded, and questions left out).
size_t earlierRuns(const std::string &name)
{
    const char *record = std::getenv("FAKEGEN_RECORD");
    std::ifstream in(record ? record : "", std::ios::binary);
    size_t runs = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, name.size() + 1, name + "\t") == 0 && line != name + "\t-v")
            ++runs;
    }
    return runs > 0 ? runs - 1 : 0;
}

std::string fileNameOf(const std::string &path)
{
    return path.substr(path.find_last_of("/\\") + 1);
}

std::string modeOf(const std::string &name, const std::string &input)
{
    std::string variable = "FAKEGEN_";
    for (char c : name)
        variable += char(std::toupper(static_cast<unsigned char>(c)));
    const char *value = std::getenv(variable.c_str());
    std::string modes = value ? value : "ok";
    if (modes.find(',') == std::string::npos && modes.find('=') == std::string::npos)
        return modes;
    std::vector<std::string> list;
    for (size_t start = 0;;) {
        const size_t comma = modes.find(',', start);
        list.push_back(modes.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (modes.find('=') != std::string::npos) {
        std::string otherwise = "ok";
        for (const std::string &entry : list) {
            const size_t equals = entry.find('=');
            if (equals != std::string::npos && entry.substr(0, equals) == fileNameOf(input))
                return entry.substr(equals + 1);
            if (equals != std::string::npos && entry.substr(0, equals) == "*")
                otherwise = entry.substr(equals + 1);
        }
        return otherwise;
    }
    return list[std::min(earlierRuns(name), list.size() - 1)];
}

#ifdef _WIN32
std::string utf8(const std::wstring &wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(size_t(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
    return text;
}

std::wstring wide(const std::string &text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(size_t(size > 0 ? size - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
    return wide;
}

// An absolute path in the form Win32 takes past 260 characters.
std::wstring longForm(const std::string &path)
{
    std::wstring form = wide(path);
    if (form.size() > 2 && form[1] == L':' && form[2] == L'\\')
        form = L"\\\\?\\" + form;
    return form;
}

void writeFile(const std::string &path, const std::string &content)
{
    if (FILE *file = _wfopen(longForm(path).c_str(), L"wb")) {
        std::fputs(content.c_str(), file);
        std::fclose(file);
    }
}

[[noreturn]] void crash()
{
    ExitProcess(0xC0000005); // what Windows reports for an access violation
}

// As a build tool's cancel or Task Manager ends it: TerminateProcess.
void killParent()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent)) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
}
#else
void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

[[noreturn]] void crash()
{
    std::abort();
}

void killParent()
{
    kill(getppid(), SIGKILL);
}
#endif

#ifdef _WIN32
int processId()
{
    return int(GetCurrentProcessId());
}

bool exists(const std::string &path)
{
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
#else
int processId()
{
    return int(getpid());
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}
#endif

std::string outputOf(const std::vector<std::string> &argv)
{
    for (size_t i = 1; i + 1 < argv.size(); ++i) {
        if (argv[i] == "-o")
            return argv[i + 1];
    }
    return std::string();
}

// Replaces the file beside the record named record + suffix with content at
// once, so that a test never reads it half written.
void announce(const std::string &suffix, const std::string &content)
{
    const char *record = std::getenv("FAKEGEN_RECORD");
    const std::string path = std::string(record ? record : "fakegen") + suffix;
    writeFile(path + ".part", content);
#ifdef _WIN32
    MoveFileExW(wide(path + ".part").c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING);
#else
    rename((path + ".part").c_str(), path.c_str());
#endif
}

// Says that it holds, and waits until released: all at once, or this
// output alone.
void holdOn(const std::string &output)
{
    const std::string name = output.substr(output.find_last_of("/\\") + 1);
    announce(".held." + name, std::to_string(processId()));
    announce(".held", std::to_string(processId()));
    const char *release = std::getenv("FAKEGEN_RELEASE");
    while (!release || !(exists(release) || exists(std::string(release) + "." + name)))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Half an output, as a generator leaves it when it is stopped midway.
void hold(const std::vector<std::string> &argv)
{
    const std::string output = outputOf(argv);
    writeFile(output, "// half");
    holdOn(output);
}

// The output, opened to be written from its start.
FILE *openOutput(const std::string &output)
{
#ifdef _WIN32
    return _wfopen(longForm(output).c_str(), L"wb");
#else
    return std::fopen(output.c_str(), "wb");
#endif
}

// Writes the output until the disk takes no more, then holds.
void fill(const std::string &output)
{
    if (FILE *file = openOutput(output)) {
        std::setvbuf(file, nullptr, _IONBF, 0);
        const std::string chunk(64 * 1024, 'f');
        while (std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size()) {
        }
        std::fclose(file);
    }
    holdOn(output);
}

std::string environment(const char *name, const char *otherwise);

// Prints that many MiB, a chunk at a time.
void flood()
{
    const long long mebibytes = std::atoll(environment("FAKEGEN_FLOOD", "1").c_str());
    const std::string chunk(1024 * 1024 - 1, 'p');
    for (long long i = 0; i < mebibytes; ++i) {
        std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

// What the chunks mode writes, whole.
std::string chunk(const std::string &name, int index)
{
    return "// chunk " + std::to_string(index) + " of 20, by fake " + name + "\n";
}

void writeInChunks(const std::string &name, const std::string &output)
{
    FILE *file = openOutput(output);
    if (!file)
        return;
    announce(".progress", "0");
    for (int index = 1; index <= 20; ++index) {
        std::fputs(chunk(name, index).c_str(), file);
        std::fflush(file);
        announce(".progress", std::to_string(index));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fclose(file);
}

// Seconds since 1970, as FAKEGEN_MTIME gives them.
void setModified(const std::string &path, const char *seconds)
{
    const long long since1970 = std::atoll(seconds ? seconds : "0");
#ifdef _WIN32
    const unsigned long long ticks = (unsigned long long)(since1970 + 11644473600LL) * 10000000ULL;
    FILETIME time{ DWORD(ticks & 0xFFFFFFFF), DWORD(ticks >> 32) };
    const HANDLE file = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
#else
    const timespec times[2] = { { 0, UTIME_OMIT }, { time_t(since1970), 0 } };
    utimensat(AT_FDCWD, path.c_str(), times, 0);
#endif
}

#ifndef _WIN32
void recordSignals()
{
    if (const char *path = std::getenv("FAKEGEN_SIGNALS")) {
        struct sigaction hup {};
        sigaction(SIGHUP, nullptr, &hup);
        writeFile(path, hup.sa_handler == SIG_IGN ? "SIGHUP ignored\n" : "SIGHUP not ignored\n");
    }
}
#endif

std::string environment(const char *name, const char *otherwise)
{
    const char *value = std::getenv(name);
    return value ? value : otherwise;
}

// A question that never ends, with a child of its own: what a kill must end.
[[noreturn]] void hangWithAChild()
{
#ifdef _WIN32
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    std::wstring line = L"cmd.exe /c ping -n 1000 127.0.0.1";
    CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child);
    announce(".asked", std::to_string(processId()) + " " + std::to_string(child.dwProcessId));
#else
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        std::signal(signal, SIG_IGN);
    const pid_t child = fork();
    if (child == 0) {
        for (;;)
            pause();
    }
    announce(".asked", std::to_string(processId()) + " " + std::to_string(child));
#endif
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::string version()
{
    std::string version = environment("FAKEGEN_VERSION", "6.4.2");
    if (!version.empty() && version[0] == '@') {
        std::ifstream configuration(version.substr(1), std::ios::binary);
        std::getline(configuration, version);
    }
    return version;
}

int answerVersion(const std::string &startedAs)
{
    const std::string how = environment("FAKEGEN_V", "answer");
    const std::string answer = startedAs + " " + version() + "\n";
    if (how == "fail")
        return 2;
    if (how == "crash")
        crash();
    if (how == "hang")
        hangWithAChild();
    if (how == "long")
        std::fputs(std::string(70 * 1024, 'x').c_str(), stdout);
    if (how == "other")
        std::fputs("usage: no version here\n", stdout);
    else if (how == "stderr")
        std::fputs(answer.c_str(), stderr);
    else if (how != "silent")
        std::fputs(answer.c_str(), stdout);
    std::fflush(stdout);
    return how == "stderr" ? 1 : 0;
}

// The head a real tool of that version writes, for the input named.
std::string stamp(const std::string &name, const std::string &input, const std::string &version)
{
    const std::string file = input.substr(input.find_last_of("/\\") + 1);
    if (name == "moc")
        return "/****\n** Meta object code from reading C++ file '" + file
            + "'\n**\n** Created by: The Qt Meta Object Compiler version 68 (Qt " + version + ")\n**\n****/\n";
    if (name == "uic")
        return "/****\n** Form generated from reading UI file '" + file
            + "'\n**\n** Created by: Qt User Interface Compiler version " + version + "\n**\n****/\n";
    return "/****\n** Resource object code\n**\n** Created by: The Resource Compiler for Qt version " + version
        + "\n**\n****/\n";
}

// Holds the file open, as a scanner or an indexer does, until release exists.
int holdOpen(const std::string &file, const std::string &release)
{
#ifdef _WIN32
    const HANDLE held = CreateFileW(longForm(file).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 3;
#else
    const int held = open(file.c_str(), O_RDONLY);
    if (held < 0)
        return 3;
#endif
    announce(".holding", std::to_string(processId()));
    while (!exists(release))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

// The mixed mode: what it does by its input's name, when by chance.
int mixed(const std::string &name, const std::vector<std::string> &argv)
{
    const std::string input = argv[argv.size() - 3];
    const std::string file = input.substr(input.find_last_of("/\\") + 1);
    unsigned hash = 2166136261u;
    for (char c : file)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    std::random_device chance;
    std::this_thread::sleep_for(std::chrono::milliseconds(chance() % 21));
    if (hash % 3 == 0) {
        std::printf("%s says hello about %s\n", name.c_str(), file.c_str());
        std::fflush(stdout);
    }
    if (hash % 4 == 1) {
        std::fprintf(stderr, "%s: warning: %s is odd\n", name.c_str(), file.c_str());
        std::fflush(stderr);
    }
    writeFile(outputOf(argv), "// made by fake " + name + "\n");
    return hash % 5 == 2 ? 2 : 0;
}

#ifdef _WIN32
// Holds the file or directory open, sharing reading alone, for that many
// milliseconds.
int holdForReading(const std::string &file, const std::string &milliseconds)
{
    const HANDLE held = CreateFileW(longForm(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 3;
    announce(".scanning", std::to_string(processId()));
    Sleep(DWORD(std::atol(milliseconds.c_str())));
    CloseHandle(held);
    return 0;
}

// Starts itself as that holder of the output, and waits until it holds it.
void scanned(const std::string &self, const std::string &output)
{
    const char *record = std::getenv("FAKEGEN_RECORD");
    const std::string scanning = std::string(record ? record : "fakegen") + ".scanning";
    DeleteFileW(wide(scanning).c_str());
    std::wstring line = L"\"" + wide(self) + L"\" hold-read \"" + wide(output) + L"\" "
        + wide(environment("FAKEGEN_SCAN_MS", "500"));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION holder{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &holder))
        return;
    CloseHandle(holder.hThread);
    CloseHandle(holder.hProcess);
    while (!exists(scanning))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
#endif

int fake(const std::vector<std::string> &argv)
{
    const std::string name = programName(argv[0].c_str());
    if (name == "fakegen" && argv.size() == 4 && argv[1] == "hold-open")
        return holdOpen(argv[2], argv[3]);
#ifdef _WIN32
    if (argv.size() == 4 && argv[1] == "hold-read")
        return holdForReading(argv[2], argv[3]);
#endif
    if (const char *record = std::getenv("FAKEGEN_RECORD")) {
        std::ofstream out(record, std::ios::app | std::ios::binary);
        out << name;
        for (size_t i = 1; i < argv.size(); ++i)
            out << '\t' << argv[i];
        out << '\n';
    }
    if (argv.size() == 2 && argv[1] == "-v") {
        const std::string startedAs = argv[0].substr(argv[0].find_last_of("/\\") + 1);
        return answerVersion(startedAs);
    }

    const std::string mode = modeOf(name, argv.size() >= 3 ? argv[argv.size() - 3] : std::string());
    if (mode == "crash")
        crash();
    if (mode == "chunks") {
        writeInChunks(name, outputOf(argv));
        return 0;
    }
    if (mode == "keeptime") {
        writeFile(outputOf(argv), "// made by fake " + name + "\n");
        setModified(outputOf(argv), std::getenv("FAKEGEN_MTIME"));
        return 0;
    }
    if (mode == "killlater") {
        std::random_device chance;
        std::this_thread::sleep_for(std::chrono::milliseconds(chance() % 41));
        killParent();
    }
    if (mode == "killparent")
        killParent();
    if (mode == "fill" || mode == "fillfail") {
        fill(outputOf(argv));
        return mode == "fill" ? 0 : 2;
    }
    if (mode == "flood")
        flood();
    if (mode == "mixed")
        return mixed(name, argv);
#ifndef _WIN32
    recordSignals();
    if (mode == "stubborn") {
        for (int signal : { SIGINT, SIGTERM, SIGHUP })
            std::signal(signal, SIG_IGN);
        hold(argv);
    }
    if (mode == "fifo") {
        const char *fifo = std::getenv("FAKEGEN_FIFO");
        if (!fifo || unlink(fifo) != 0 || mkfifo(fifo, 0644) != 0)
            return 3;
    }
#endif
    if (mode == "edit")
        std::ofstream(environment("FAKEGEN_EDIT", argv[argv.size() - 3].c_str()), std::ios::app | std::ios::binary)
            << "<!-- edited -->\n";
    if (mode == "silent")
        return 0;
    if (mode == "hold")
        hold(argv);
    if (mode == "refuse")
        return 2;
#ifdef _WIN32
    if (mode == "scanned") {
        writeFile(outputOf(argv), "// made by fake " + name + "\n");
        const std::string output = outputOf(argv);
        scanned(argv[0], std::getenv("FAKEGEN_SCAN_DIR") ? output.substr(0, output.find_last_of("/\\")) : output);
        return 0;
    }
#endif
    if (mode == "named") {
        writeFile(outputOf(argv), "// made by fake " + name + " from " + fileNameOf(argv[argv.size() - 3]) + "\n");
        return 0;
    }
    if (mode == "print") {
        std::printf("%s says hello\n", name.c_str());
        std::fflush(stdout);
    }
    const std::string output = outputOf(argv);
    const char *stamped = std::getenv("FAKEGEN_STAMP");
    if (!output.empty())
        writeFile(output, (stamped ? stamp(name, argv[argv.size() - 3], stamped) : "") + "// made by fake " + name + "\n");
    return mode == "fail" ? 2 : 0;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(utf8(argv[i]));
    return fake(arguments);
}
#else
int main(int argc, char **argv)
{
    return fake(std::vector<std::string>(argv, argv + argc));
}
#endif
