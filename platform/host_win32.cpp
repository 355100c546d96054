// Host-side helpers for the command line on Windows: reasons in Windows'
// own words, for messages to the person at the console.
#include "platform/host.h"

#include "platform/win32.h"
#include "platform/win32_api.h"

namespace Platform {
namespace {

// The system's message for an error, without its final full stop and line end.
std::string ErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    DWORD got = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = got && buffer ? std::wstring(buffer, got) : L"error " + std::to_wstring(error);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return NarrowText(text);
}

}  // namespace

std::string HostReadProblem(const std::string& hostPath) {
    std::wstring path = WideText(hostPath);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "Is a folder";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ErrorText(GetLastError());
    CloseHandle(file);
    return {};
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    return error && error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode);
}

}  // namespace Platform
