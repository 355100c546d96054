// Host-side helpers for the command line on Windows: reasons in Windows'
// own words, for messages to the person at the console.
#include "platform/host.h"

#include "platform/win32.h"
#include "platform/win32_api.h"

namespace Platform {

std::string HostReadProblem(const std::string& hostPath) {
    std::wstring path = WideText(hostPath);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "Is a folder";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());
    CloseHandle(file);
    return {};
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    return error && error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode);
}

}  // namespace Platform
