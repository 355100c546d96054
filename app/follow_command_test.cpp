// `plaitor merge --follow` as a user runs it: the program in a process of
// its own, this test the program that writes, rotates and cuts its logs
// meanwhile, and the output's bytes at the end, after the program was asked
// to end as from its terminal (SIGTERM on Linux, Ctrl+C at its console on
// Windows). One table of scenarios for both; under Wine the scenarios that
// its files cannot play are left out, each with the reason.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

struct Step {
    double at;  // seconds after the first merge was written
    std::function<void(const fs::path& dir)> act;
};

struct Scenario {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // at the start
    std::vector<std::string> options;                        // besides -f --no-open -o
    std::vector<Step> steps;
    std::string expected;        // the output's bytes at the end
    std::string said{};          // a line standard error holds
    const char* notUnderWine{};  // why Wine cannot play it, when it cannot
};

// Why an open just failed: the C library's words, and on Windows the
// system's error number too, where those words say little.
std::string WhyNotOpened() {
    std::string why = std::strerror(errno);
#ifdef _WIN32
    why += " (Windows error " + std::to_string(GetLastError()) + ")";
#endif
    return why;
}

// The test's own writes are checked: one that cannot be done (a log that
// the follower keeps from being cut, say) fails the scenario instead of
// quietly playing another one.
void Write(const fs::path& path, const std::string& bytes, std::ios::openmode mode) {
    std::ofstream out(path, std::ios::binary | mode);
    if (!out) {
        ADD_FAILURE() << "cannot open " << path.string() << ": " << WhyNotOpened();
        return;
    }
    out << bytes;
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path.string();
}
void Append(const fs::path& path, const std::string& bytes) { Write(path, bytes, std::ios::app); }
void Put(const fs::path& path, const std::string& bytes) { Write(path, bytes, std::ios::trunc); }
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

constexpr auto LongestEnd = std::chrono::seconds(60);  // from the request to end to the end

#ifdef _WIN32

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                           static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(std::max(length, 0)));
    return wide;
}

// One argument of a command line as the program's start-up code splits it.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// plaitor.exe is built beside this test (the path CTest knows is the
// host's under Wine).
std::string Program() {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (fs::path(self).parent_path() / "plaitor.exe").string();
}

// Takes the Ctrl+C this test sends to the program's console, which reaches
// this process too while it is attached there.
BOOL WINAPI TakeCtrlC(DWORD type) { return type == CTRL_C_EVENT ? TRUE : FALSE; }

// The program with a console of its own, without a window, in this
// process's group. It is ended with Ctrl+C at that console, not Ctrl+Break
// in a group of its own: Wine (8) refuses Ctrl+Break in
// GenerateConsoleCtrlEvent, and a program started in a new group has
// Ctrl+C turned off.
class Following {
public:
    Following() = default;
    Following(const Following&) = delete;
    Following& operator=(const Following&) = delete;
    ~Following() {
        if (!process_) return;
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, INFINITE);
        CloseHandle(process_);
    }

    // Starts it with standard error into the file; false says why.
    bool Start(const std::vector<std::string>& args, const fs::path& errors, std::string& why) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE error = CreateFileW(errors.wstring().c_str(), GENERIC_WRITE, shareAll, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (error == INVALID_HANDLE_VALUE) {
            why = "cannot create " + errors.string() + ": error " + std::to_string(GetLastError());
            return false;
        }
        HANDLE nothing =
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, shareAll, &inherit, OPEN_EXISTING, 0, nullptr);
        std::wstring line;
        for (const std::string& arg : args) line += (line.empty() ? L"" : L" ") + Quoted(Wide(arg));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nothing;
        startup.hStdOutput = nothing;
        startup.hStdError = error;
        // A process inherits Ctrl+C turned off from its parent: on here.
        SetConsoleCtrlHandler(nullptr, FALSE);
        PROCESS_INFORMATION started{};
        const bool ran =
            nothing != INVALID_HANDLE_VALUE && CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                                              CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
        if (!ran) why = "cannot start " + args[0] + ": error " + std::to_string(GetLastError());
        CloseHandle(error);
        if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
        if (!ran) return false;
        CloseHandle(started.hThread);
        process_ = started.hProcess;
        id_ = started.dwProcessId;
        return true;
    }

    // Ctrl+C at its console, then the wait for its end: its exit status, or
    // -1 when it could not be asked or did not end in time (`why` says).
    int End(std::string& why) {
        SetConsoleCtrlHandler(TakeCtrlC, TRUE);
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE),
                     err = GetStdHandle(STD_ERROR_HANDLE);
        FreeConsole();
        bool asked = AttachConsole(id_) != 0;
        if (!asked) why = "cannot attach to its console: error " + std::to_string(GetLastError());
        if (asked && !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
            asked = false;
            why = "cannot send Ctrl+C: error " + std::to_string(GetLastError());
        }
        FreeConsole();
        SetStdHandle(STD_INPUT_HANDLE, in);
        SetStdHandle(STD_OUTPUT_HANDLE, out);
        SetStdHandle(STD_ERROR_HANDLE, err);
        if (!asked) return -1;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(LongestEnd).count();
        if (WaitForSingleObject(process_, static_cast<DWORD>(wait)) != WAIT_OBJECT_0) {
            why = "it did not end within a minute of Ctrl+C";
            return -1;
        }
        DWORD status = 0;
        GetExitCodeProcess(process_, &status);
        CloseHandle(std::exchange(process_, nullptr));
        return static_cast<int>(status);
    }

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

#else

std::string Program() { return PLAITOR_BIN; }

// The program as a child of this process, ended with SIGTERM.
class Following {
public:
    Following() = default;
    Following(const Following&) = delete;
    Following& operator=(const Following&) = delete;
    ~Following() {
        if (pid_ == 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

    // Starts it with standard error into the file; false says why.
    bool Start(std::vector<std::string> args, const fs::path& errors, std::string& why) {
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed == 0) return true;
        pid_ = 0;
        why = "cannot start " + args[0] + ": " + std::strerror(failed);
        return false;
    }

    // SIGTERM, then the wait for its end: its exit status (128 + the signal
    // for a signal), or -1 when it could not be asked or did not end in time
    // (`why` says).
    int End(std::string& why) {
        if (kill(pid_, SIGTERM) != 0) {
            why = std::string("cannot send SIGTERM: ") + std::strerror(errno);
            return -1;
        }
        const auto deadline = std::chrono::steady_clock::now() + LongestEnd;
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended != pid_) {
            why = "it did not end within a minute of SIGTERM";
            return -1;
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = 0;
};

#endif

// A scenario is shown by its name.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class FollowCommand : public ::testing::TestWithParam<Scenario> {};

TEST_P(FollowCommand, WritesWhatTheLogsGainAndEndsCleanlyWhenAskedToEnd) {
    const Scenario& s = GetParam();
#ifdef _WIN32
    if (s.notUnderWine && UnderWine()) GTEST_SKIP() << s.notUnderWine;
    const auto self = GetCurrentProcessId();
#else
    const auto self = getpid();
#endif
    const fs::path dir = fs::temp_directory_path() / ("plaitor-follow-" + std::to_string(self) + "-" + s.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> args = {Program(), "merge", "-f", "--no-open", "-o", (dir / "out.txt").string()};
    args.insert(args.end(), s.options.begin(), s.options.end());
    for (const auto& [name, bytes] : s.files) {
        Put(dir / name, bytes);
        args.push_back((dir / name).string());
    }
    Following program;
    std::string why;
    ASSERT_TRUE(program.Start(args, dir / "err.txt", why)) << why;

    // The first merge is written, and the following has begun (a program
    // start under Wine on a loaded machine takes seconds).
    auto said = [&](const std::string& text) { return Read(dir / "err.txt").find(text) != std::string::npos; };
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!said("following") && std::chrono::steady_clock::now() < waitUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(said("following")) << Read(dir / "err.txt");
    const auto start = std::chrono::steady_clock::now();
    for (const Step& step : s.steps) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(step.at));
        step.act(dir);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past the settle time
    const int status = program.End(why);
    EXPECT_EQ(status, 0) << why << "\n" << Read(dir / "err.txt");
    EXPECT_EQ(Read(dir / "out.txt"), s.expected);
    if (!s.said.empty()) {
        EXPECT_TRUE(said(s.said)) << Read(dir / "err.txt");
    }
    // Under Wine the folder can be removed only some time after the
    // program's end (its console's process may still be in it; seconds on a
    // loaded machine). The folder is this run's own: one left behind is
    // told, not taken for a fault of the program.
    std::error_code kept;
    const auto removeUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::remove_all(dir, kept) == static_cast<std::uintmax_t>(-1) &&
           std::chrono::steady_clock::now() < removeUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (kept) std::printf("note: %s left behind: %s\n", dir.string().c_str(), kept.message().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FollowCommand,
    ::testing::Values(
        // Entries that come within the settle time are ordered among
        // themselves; a line is written only once it has its line end.
        Scenario{"Appended",
                 {{"a.log", "01| a1\r\n03| a3\r\n"}, {"b.log", "02| b2\r\n"}},
                 {"--settle", "0.3"},
                 {{0.1, [](const fs::path& d) { Append(d / "a.log", "06| a6\r\n05| a"); }},
                  {0.2, [](const fs::path& d) { Append(d / "b.log", "04| b4\r\n"); }},
                  {0.4, [](const fs::path& d) { Append(d / "a.log", "5\r\n  its second line\r\n"); }},
                  {0.5, [](const fs::path& d) { Append(d / "a.log", "07| never ended"); }}},
                 "01| a1\r\n02| b2\r\n03| a3\r\n04| b4\r\n05| a5\r\n  its second line\r\n06| a6\r\n",
                 "followed: 3 entries written, 0 of them late"},
        // Renamed away and created anew: the old file is read to its end,
        // then the new one from its start.
        Scenario{"RotatedByRename",
                 {{"a.log", "01| a1\r\n"}},
                 {"--settle", "0.2"},
                 {{0.1, [](const fs::path& d) { Append(d / "a.log", "02| a2 last of the old\r\n"); }},
                  {0.5,
                   [](const fs::path& d) {
                       Append(d / "a.log", "02b| written just before the rename\r\n");
                       fs::rename(d / "a.log", d / "a.log.1");
                       Put(d / "a.log", "03| a3 first of the new\r\n");
                   }},
                  {0.8, [](const fs::path& d) { Append(d / "a.log", "04| a4\r\n"); }}},
                 "01| a1\r\n02| a2 last of the old\r\n02b| written just before the rename\r\n"
                 "03| a3 first of the new\r\n04| a4\r\n"},
        // Copied and cut, and cut shorter then written again: read again
        // from its start.
        Scenario{"CopiedAndCut",
                 {{"a.log", "01| a1\r\n02| a2\r\n"}},
                 {"--settle", "0.2"},
                 {{0.2,
                   [](const fs::path& d) {
                       fs::copy_file(d / "a.log", d / "a.log.1");
                       Put(d / "a.log", "");
                   }},
                  {0.5, [](const fs::path& d) { Append(d / "a.log", "03| a3 after the cut\r\n"); }}},
                 "01| a1\r\n02| a2\r\n03| a3 after the cut\r\n"},
        // Gone, then there again.
        Scenario{"DisappearsAndComesBack",
                 {{"a.log", "01| a1\r\n"}, {"b.log", "02| b2\r\n"}},
                 {"--settle", "0.2"},
                 {{0.1, [](const fs::path& d) { fs::remove(d / "b.log"); }},
                  {0.6, [](const fs::path& d) { Put(d / "b.log", "03| b3 back\r\n"); }}},
                 "01| a1\r\n02| b2\r\n03| b3 back\r\n",
                 {},
                 "under Wine a removed file that another process holds open keeps its name until that process "
                 "closes it, and a file created under that name is that same file again: to the follower the log "
                 "was cut and written longer, which no look at its identity and length can tell"},
        // Older than what was written: written at once, and counted.
        Scenario{"Late",
                 {{"a.log", "05| a5\r\n"}, {"b.log", ""}},
                 {"--settle", "0.2"},
                 {{0.1, [](const fs::path& d) { Append(d / "a.log", "06| a6\r\n"); }},
                  {1.0, [](const fs::path& d) { Append(d / "b.log", "01| b1 late\r\n"); }}},
                 "05| a5\r\n06| a6\r\n01| b1 late\r\n",
                 "followed: 2 entries written, 1 of them late"},
        // Time order, labels and LF line ends.
        Scenario{"TimeOrder",
                 {{"a.log", "2026-12-13T10:00:01Z a1\n"}, {"b.log", "2026-12-13T10:00:02Z b2\n"}},
                 {"--order", "time", "--label", "--lf", "--tz", "UTC", "--settle", "0.3"},
                 {{0.1, [](const fs::path& d) { Append(d / "b.log", "2026-12-13T10:00:04Z b4\r"); }},
                  {0.2, [](const fs::path& d) { Append(d / "a.log", "2026-12-13T10:00:03Z a3\n more\n"); }}},
                 "[a.log] 2026-12-13T10:00:01Z a1\n[b.log] 2026-12-13T10:00:02Z b2\n"
                 "[a.log] 2026-12-13T10:00:03Z a3\n more\n[b.log] 2026-12-13T10:00:04Z b4\n"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
