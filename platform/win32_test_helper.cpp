// A small program that the tests of the win32 backend start as "another
// program" or "another process of this program":
//
//   win32_test_helper record OUT [ARG...]  writes its arguments (each in
//       brackets, on one line) and the window style it was started with to
//       OUT (it appears at once, complete), then waits for OUT.quit to exist
//       (at most 20 s) when the first argument is "wait"
//   win32_test_helper lock PATH MARKER     takes LockPath(PATH), then writes
//       MARKER; exit status 0 when the lock was had
//   win32_test_helper lockshared PATH MARKER  the same with a shared lock
//   win32_test_helper ownstdout TEXT       writes TEXT through the file
//       number of OpenStandardOutput, closes it, then writes "|after"
//       through the process's own standard output handle
//   win32_test_helper stdout TEXT          writes TEXT through the platform
//       layer to the file "CONOUT$"
//   win32_test_helper sleep MILLISECONDS
#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/win32_api.h"

namespace {

bool WriteWhole(const std::string& path, const std::string& bytes) {
    std::wstring temporary = Platform::WideText(path + ".tmp");
    HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool written =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
    CloseHandle(file);
    return written && MoveFileExW(temporary.c_str(), Platform::WideText(path).c_str(), MOVEFILE_REPLACE_EXISTING);
}

int Record(const std::vector<std::string>& args) {
    std::string text;
    for (std::size_t i = 2; i < args.size(); ++i) text += "[" + args[i] + "]";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    bool styled = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0;
    text += "\nshow=" + (styled ? std::to_string(startup.wShowWindow) : std::string("none")) + "\n";
    if (!WriteWhole(args[1], text)) return 1;
    if (args.size() > 2 && args[2] == "wait") {
        std::wstring quit = Platform::WideText(args[1] + ".quit");
        for (int i = 0; i < 2000 && GetFileAttributesW(quit.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    }
    return 0;
}

int Lock(const std::vector<std::string>& args) {
    Platform::Win32Backend backend;
    auto kind = args[0] == "lockshared" ? Platform::LockKind::Shared : Platform::LockKind::Exclusive;
    int id = backend.LockPath(args[1], kind);
    WriteWhole(args[2], id > 0 ? "locked" : "failed");
    return id > 0 ? 0 : 1;
}

int Stdout(const std::vector<std::string>& args) {
    Platform::Win32Backend backend;
    Platform::InstallBackend(&backend);
    int file = Platform::Open("CONOUT$", Platform::OpenMode::Write);
    bool written = file != 0 && Platform::WriteText(file, args[1]);
    bool closed = Platform::Close(file);
    Platform::InstallBackend(nullptr);
    return written && closed ? 0 : 1;
}

int OwnStdout(const std::vector<std::string>& args) {
    Platform::Win32Backend backend;
    Platform::InstallBackend(&backend);
    int file = Platform::OpenStandardOutput();
    bool written = file != 0 && Platform::WriteText(file, args[1]) && Platform::Flush(file);
    bool closed = Platform::Close(file);
    Platform::InstallBackend(nullptr);
    DWORD put = 0;
    bool after = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "|after", 6, &put, nullptr) && put == 6;
    return written && closed && after ? 0 : 1;
}

}  // namespace

int main() {
    std::vector<std::string> args = Platform::CommandLineArguments();
    if (args.size() >= 2 && args[0] == "record") return Record(args);
    if (args.size() == 3 && (args[0] == "lock" || args[0] == "lockshared")) return Lock(args);
    if (args.size() == 2 && args[0] == "ownstdout") return OwnStdout(args);
    if (args.size() == 2 && args[0] == "stdout") return Stdout(args);
    if (args.size() == 2 && args[0] == "sleep") {
        Sleep(static_cast<DWORD>(std::stoul(args[1])));
        return 0;
    }
    return 2;
}
