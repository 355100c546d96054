// The win32 backend. See win32.h for the rules of paths, texts, files,
// locks and programs.
#include "platform/win32.h"

#include "platform/win32_api.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

namespace Platform {
namespace {

// ---------------------------------------------------------------- texts

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (UpperAscii(text[i]) != UpperAscii(prefix[i])) return false;
    return true;
}

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool IsAscii(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Wide text from bytes in a code page; empty optional when the bytes are not
// valid there (checked only for UTF-8).
std::optional<std::wstring> Decode(UINT codePage, const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int size = static_cast<int>(bytes.size());
    int needed = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), size, wide.data(), needed);
    return wide;
}

// Bytes of a wide text in a code page; empty optional when a character has
// no exact form there.
std::optional<std::string> Encode(UINT codePage, const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int size = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    BOOL* lossy = codePage == CP_UTF8 ? nullptr : &usedDefault;
    DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int needed = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, lossy);
    if (needed <= 0 || usedDefault) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), size, bytes.data(), needed, nullptr, lossy);
    if (usedDefault) return std::nullopt;
    return bytes;
}

std::string FromWide(const wchar_t* text) { return text ? NarrowText(std::wstring(text)) : std::string(); }

// ---------------------------------------------------------------- errors

// Records the reason of the failure that GetLastError() holds, for
// LastError(). Returns false, so that a failing call can end with
// `return Failed();`.
bool Failed() {
    SetLastError(SystemErrorText(GetLastError()));
    return false;
}

bool Failed(DWORD error) {
    SetLastError(SystemErrorText(error));
    return false;
}

bool IsNoSuchFile(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Errors for which a replace is worth trying again: another program has the
// target (or the source) open without sharing delete, or the target is
// still being deleted.
bool IsHeldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_USER_MAPPED_FILE;
}

// ---------------------------------------------------------------- file facts

bool HasWildcard(const std::wstring& path) { return path.find_first_of(L"*?") != std::wstring::npos; }

// A name of more than 255 characters between separators: no file system of
// Windows stores one.
bool HasOverlongName(const std::wstring& path) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find_first_of(L"\\/", start);
        std::size_t length = (end == std::wstring::npos ? path.size() : end) - start;
        if (length > 255) return true;
        if (end == std::wstring::npos) return false;
        start = end + 1;
    }
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The identity of an open file: its volume's serial number and its index
// there, mixed (never 0).
std::uint64_t HandleIdentity(const BY_HANDLE_FILE_INFORMATION& info);

// What the file system tells of a path.
struct Facts {
    DWORD attributes = 0;
    FILETIME lastWrite{};
    std::int64_t length = 0;
    std::uint64_t identity = 0;  // 0 when it could not be had
};

std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t HandleIdentity(const BY_HANDLE_FILE_INFORMATION& info) {
    std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    std::uint64_t id = Mix(Mix(info.dwVolumeSerialNumber) ^ index);
    return id == 0 ? 1 : id;
}

// The facts of a path, from the open file where it can be opened (also a
// file that another program holds: no access right is asked for), else from
// its folder entry. Empty with the error in GetLastError when neither works.
std::optional<Facts> FactsOf(const std::wstring& path) {
    if (path.empty() || HasWildcard(path) || HasOverlongName(path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    HANDLE handle = CreateFileW(path.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        BOOL got = GetFileInformationByHandle(handle, &info);
        DWORD error = GetLastError();
        CloseHandle(handle);
        if (got) {
            Facts facts;
            facts.attributes = info.dwFileAttributes;
            facts.lastWrite = info.ftLastWriteTime;
            facts.length =
                static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
            facts.identity = HandleIdentity(info);
            return facts;
        }
        ::SetLastError(error);
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    Facts facts;
    facts.attributes = data.dwFileAttributes;
    facts.lastWrite = data.ftLastWriteTime;
    facts.length =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return facts;
}

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

std::optional<Facts> FileFacts(const std::string& path) {
    auto facts = FactsOf(WideText(path));
    if (!facts || IsFolder(facts->attributes)) return std::nullopt;
    return facts;
}

// 100-nanosecond steps since 1601 as local date and time, by the time zone's
// rules for that date; the sub-second part is the same in UTC and local time.
LocalTime ToLocal(const FILETIME& utc) {
    LocalTime local;
    SYSTEMTIME utcParts{}, localParts{};
    if (!FileTimeToSystemTime(&utc, &utcParts)) return local;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts)) localParts = utcParts;
    std::uint64_t ticks = (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    local.year = localParts.wYear;
    local.month = localParts.wMonth;
    local.day = localParts.wDay;
    local.hour = localParts.wHour;
    local.minute = localParts.wMinute;
    local.second = localParts.wSecond;
    local.nanosecond = static_cast<std::int32_t>((ticks % 10000000ull) * 100ull);
    return local;
}

// Seconds from 1601-01-01 UTC, where a FILETIME counts from, to 1970-01-01.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;  // of 100 ns

// ---------------------------------------------------------------- open files

class Win32File final : public RawFile {
public:
    explicit Win32File(HANDLE handle) : handle_(handle) {}
    ~Win32File() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    std::int64_t Read(char* buffer, std::int64_t size) override {
        if (size <= 0) return 0;
        DWORD want = static_cast<DWORD>(std::min<std::int64_t>(size, 1 << 30));
        DWORD got = 0;
        if (ReadFile(handle_, buffer, want, &got, nullptr)) return got;
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
        Failed(error);
        return -1;
    }

    bool Write(const char* data, std::int64_t size) override {
        while (size > 0) {
            DWORD want = static_cast<DWORD>(std::min<std::int64_t>(size, 1 << 30));
            DWORD put = 0;
            if (!WriteFile(handle_, data, want, &put, nullptr)) return Failed();
            if (put == 0) return Failed(ERROR_DISK_FULL);
            data += put;
            size -= put;
        }
        return true;
    }

    bool ReadAt(std::int64_t offset, char& byte) override {
        if (offset < 0) return Failed(ERROR_NEGATIVE_SEEK);
        OVERLAPPED at = At(offset);
        DWORD got = 0;
        if (!ReadFile(handle_, &byte, 1, &got, &at)) return Failed();
        return got == 1 || Failed(ERROR_HANDLE_EOF);
    }

    bool WriteAt(std::int64_t offset, char byte) override { return WriteSpanAt(offset, &byte, 1); }

    // WriteFile at the offset: one call unless the host writes less.
    bool WriteSpanAt(std::int64_t offset, const char* data, std::int64_t size) override {
        if (offset < 0 || size < 0) return Failed(ERROR_NEGATIVE_SEEK);
        while (size > 0) {
            DWORD want = static_cast<DWORD>(std::min<std::int64_t>(size, 1 << 30));
            OVERLAPPED at = At(offset);
            DWORD put = 0;
            if (!WriteFile(handle_, data, want, &put, &at)) return Failed();
            if (put == 0) return Failed(ERROR_DISK_FULL);
            data += put;
            size -= put;
            offset += put;
        }
        return true;
    }

    // The end of the file moves to `length`; a sequential writer's position
    // beyond it comes back to it. A handle that may only append cannot move
    // the end: a second handle of the same file with write access does.
    bool Truncate(std::int64_t length) override {
        if (length < 0) return Failed(ERROR_NEGATIVE_SEEK);
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = length;
        if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) {
            if (GetLastError() != ERROR_ACCESS_DENIED) return Failed();
            HANDLE writer = ReOpenFile(handle_, GENERIC_WRITE, ShareAll, 0);
            if (writer == INVALID_HANDLE_VALUE) return Failed();
            bool cut = SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof end) || Failed();
            CloseHandle(writer);
            if (!cut) return false;
        }
        LARGE_INTEGER none{}, at{};
        if (SetFilePointerEx(handle_, none, &at, FILE_CURRENT) && at.QuadPart > length) {
            LARGE_INTEGER to{};
            to.QuadPart = length;
            SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN);
        }
        return true;
    }

    bool SyncsOnAnyThread() const override { return true; }
    bool Sync() override {
        if (handle_ == INVALID_HANDLE_VALUE) return Failed(ERROR_INVALID_HANDLE);
        if (FlushFileBuffers(handle_)) return true;
        DWORD error = GetLastError();
        // A console or a pipe has nothing to push to storage.
        if (error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION)
            return GetFileType(handle_) != FILE_TYPE_DISK || Failed(error);
        return Failed(error);
    }

    std::optional<FileIdentity> Identity() override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (handle_ == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle_, &info)) {
            Failed(handle_ == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError());
            return std::nullopt;
        }
        const std::uint64_t length = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        return FileIdentity{HandleIdentity(info), static_cast<std::int64_t>(length)};
    }

    bool Close() override {
        if (handle_ == INVALID_HANDLE_VALUE) return Failed(ERROR_INVALID_HANDLE);
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0 || Failed();
    }

private:
    static OVERLAPPED At(std::int64_t offset) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        return at;
    }

    HANDLE handle_;
};

bool IsStandardOutputName(const std::string& path) { return path.size() == 7 && StartsWithNoCase(path, "CONOUT$"); }

// This process's standard output as a file of its own.
HANDLE DuplicateStandardOutput() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (out && out != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return copy;
    return CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// A file mapped read-only: its pages come from the file system cache.
class MappedView final : public FileView {
public:
    MappedView(const void* data, std::int64_t size) : data_(data), size_(size) {}
    ~MappedView() override { UnmapViewOfFile(data_); }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    const char* Data() const override { return static_cast<const char*>(data_); }
    std::int64_t Size() const override { return size_; }
    bool Mapped() const override { return true; }

private:
    const void* data_;
    std::int64_t size_;
};

// ---------------------------------------------------------------- programs

int ShowCommand(int style) {
    switch (style) {
        case StyleHidden:
            return SW_HIDE;
        case StyleNormalFocus:
            return SW_SHOWNORMAL;
        case StyleMinimisedFocus:
            return SW_SHOWMINIMIZED;
        case StyleMaximisedFocus:
            return SW_SHOWMAXIMIZED;
        case StyleNormalNoFocus:
            return SW_SHOWNOACTIVATE;
        case StyleMinimisedNoFocus:
            return SW_SHOWMINNOACTIVE;
        default:
            return SW_SHOWNORMAL;
    }
}

// "Start " + path: the path (blanks around it and one pair of enclosing
// quotes dropped) when the command line has that form.
std::optional<std::string> StartTarget(const std::string& commandLine) {
    std::string line = Trimmed(commandLine);
    bool alone = line.size() == 5 && StartsWithNoCase(line, "start");
    if (!alone && !StartsWithNoCase(line, "start ") && !StartsWithNoCase(line, "start\t")) return std::nullopt;
    std::string target = Trimmed(line.substr(5));
    if (target.size() >= 2 && target.front() == '"' && target.back() == '"')
        target = target.substr(1, target.size() - 2);
    return target;
}

// The shell's hand-over wants COM on the calling thread; once per thread is
// enough, and it stays for the thread's life.
void EnsureCom() {
    thread_local bool initialised = false;
    if (initialised) return;
    HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    initialised = SUCCEEDED(result) || result == RPC_E_CHANGED_MODE;
}

// ---------------------------------------------------------------- executable

// A module path without the "\\?\" prefix that Windows may give it.
std::wstring WithoutLongPrefix(std::wstring path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

const std::wstring& ExePath() {
    static const std::wstring path = [] {
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            DWORD got = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (got == 0) return std::wstring();
            if (got < buffer.size()) return WithoutLongPrefix(buffer.substr(0, got));
            buffer.resize(buffer.size() * 2);
        }
    }();
    return path;
}

std::wstring FolderOf(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring FullPath(const std::wstring& path) {
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    DWORD got = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed) return {};
    full.resize(got);
    return full;
}

// One attempt at putting `source` in the place of `target`. Where the file
// system knows POSIX semantics (NTFS since Windows 10 1809) the rename also
// replaces a target that other handles hold open with delete sharing (they
// keep the old file); elsewhere MoveFileExW replaces a target that no one
// has open. The error is left in GetLastError.
// FileRenameInfoEx; the MinGW headers of this version hide it behind a
// wrong version test.
constexpr auto RenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool ReplaceInPlace(const std::wstring& source, const std::wstring& target) {
    std::wstring full = FullPath(target);
    HANDLE file = full.empty() ? INVALID_HANDLE_VALUE
                               : CreateFileW(source.c_str(), DELETE | GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        std::size_t size = sizeof(FILE_RENAME_INFO) + full.size() * sizeof(wchar_t);
        std::vector<unsigned char> buffer(size, 0);
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
        info->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
        std::copy(full.begin(), full.end(), info->FileName);
        FlushFileBuffers(file);
        BOOL renamed = SetFileInformationByHandle(file, RenameInfoEx, info, static_cast<DWORD>(size));
        DWORD error = GetLastError();
        CloseHandle(file);
        if (renamed) return true;
        // Any other answer means: no POSIX semantics here.
        if (IsHeldByAnother(error) && error != ERROR_ACCESS_DENIED) {
            ::SetLastError(error);
            return false;
        }
    }
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool SameNoCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

// ---------------------------------------------------------------- free functions

std::wstring WideText(const std::string& text) {
    if (auto utf8 = Decode(CP_UTF8, text)) return *utf8;
    return Decode(CP_ACP, text).value_or(std::wstring());
}

std::string NarrowText(const std::wstring& text) {
    if (GetACP() != CP_UTF8) {
        auto ansi = Encode(CP_ACP, text);
        // ANSI bytes that are valid UTF-8 would be read back as UTF-8.
        if (ansi && (IsAscii(*ansi) || !Decode(CP_UTF8, *ansi)) && Decode(CP_ACP, *ansi) == text) return *ansi;
    }
    return Encode(CP_UTF8, text).value_or(std::string());
}

std::string HostPath(const std::string& path) { return path; }

std::string DrivePath(const std::string& hostPath) {
    if (hostPath.empty()) return {};
    if (hostPath == "/dev/stdout") return "CONOUT$";
    return NarrowText(FullPath(WideText(hostPath)));
}

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** parts = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!parts) return args;
    for (int i = 1; i < count; ++i) args.push_back(FromWide(parts[i]));
    LocalFree(parts);
    return args;
}

std::string SystemErrorText(unsigned long error) {
    wchar_t* buffer = nullptr;
    DWORD got =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = got && buffer ? std::wstring(buffer, got) : L"error " + std::to_wstring(error);
    if (buffer) LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return NarrowText(text);
}

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// ---------------------------------------------------------------- interrupts

namespace {

// Set by the console's handler thread; the event wakes every wait. Both are
// made once and live as long as the process.
volatile LONG interruptCame = 0;
HANDLE interruptEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    InterlockedExchange(&interruptCame, 1);
    SetEvent(interruptEvent);
    // Windows ends the process as soon as the handler of a closed console
    // returns: held here, the program has the few seconds Windows grants to
    // end in good order (its own end ends this thread too).
    if (type == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
    return TRUE;
}

// ---------------------------------------------------------------- watches

// How often a wait looks at the files itself: with folder notifications
// once a second, since Windows brings a file's new length to its folder
// entry (and so to the notification) only when it gets round to it while a
// writer holds the file open; without them four times a second.
constexpr DWORD LookWithNotifications = 1000;
constexpr DWORD LookWithoutNotifications = 250;

// The full path of a path's folder ("C:\" for a file in a drive's root);
// empty when there is none.
std::wstring WatchedFolder(const std::wstring& path) {
    const std::wstring full = FullPath(path);
    const std::wstring folder = FolderOf(full);
    if (folder.empty() || folder.size() + 1 == full.size()) return {};
    return folder.size() == 2 && folder[1] == L':' ? folder + L"\\" : folder;
}

}  // namespace

// ---------------------------------------------------------------- backend

struct Win32Backend::State {
    struct Watch {
        std::vector<std::string> paths;
        std::vector<HANDLE> notifications;  // one per folder, those Windows gave
        WatchedState seen;
    };
    std::map<int, Watch> watches;
    bool useNotifications = true;

    struct HeldLock {
        HANDLE handle;
        std::wstring lockFile;  // full path
    };
    std::map<int, HeldLock> locks;
    std::map<std::int64_t, HANDLE> tasks;
    // Set by UseTimeZone("UTC"): LocalUtcOffset reads 0 whatever the
    // system's zone is.
    std::atomic<bool> onUtc{false};
};

Win32Backend::Win32Backend() : state_(std::make_unique<State>()) {}

Win32Backend::~Win32Backend() {
    for (auto& [id, lock] : state_->locks) CloseHandle(lock.handle);
    for (auto& [id, watch] : state_->watches)
        for (HANDLE notification : watch.notifications) FindCloseChangeNotification(notification);
    for (auto& [id, process] : state_->tasks) CloseHandle(process);
}

Existence Win32Backend::TestFile(const std::string& path, std::string* ownName) {
    std::wstring wide = WideText(path);
    auto facts = FactsOf(wide);
    if (!facts) {
        DWORD error = GetLastError();
        Failed(error);
        return IsNoSuchFile(error) ? Existence::Missing : Existence::Unknown;
    }
    if (IsFolder(facts->attributes)) return Existence::Missing;
    if (ownName) {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW(wide.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            // Listing the folder is not allowed: the name as given.
            std::size_t slash = wide.find_last_of(L"\\/:");
            *ownName = NarrowText(slash == std::wstring::npos ? wide : wide.substr(slash + 1));
        } else {
            FindClose(search);
            *ownName = FromWide(found.cFileName);
        }
    }
    return Existence::Exists;
}

std::vector<std::string> Win32Backend::ListFiles(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const std::wstring widePrefix = WideText(prefix);
    const std::wstring pattern = WideText(folder + "\\" + prefix + "*");
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        // The pattern matches more than the prefix ("bank.*" matches
        // "bank", and short 8.3 names match too): the names are compared.
        const std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            name.size() >= widePrefix.size() && SameNoCase(name.substr(0, widePrefix.size()), widePrefix))
            names.push_back(NarrowText(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

PathKind Win32Backend::KindOf(const std::string& path) {
    std::wstring wide = WideText(path);
    if (wide.empty() || HasWildcard(wide) || HasOverlongName(wide)) {
        Failed(ERROR_INVALID_NAME);
        return PathKind::Unknown;
    }
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        Failed(error);
        return IsNoSuchFile(error) ? PathKind::Missing : PathKind::Unknown;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link counts as what it points to; one that points nowhere is
        // something, not nothing.
        auto facts = FactsOf(wide);
        if (!facts) {
            Failed();
            return PathKind::Other;
        }
        attributes = facts->attributes;
    }
    if (IsFolder(attributes)) return PathKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
    return PathKind::File;
}

bool Win32Backend::DirectoryExists(const std::string& path) {
    auto facts = FactsOf(WideText(path));
    if (!facts) return Failed();
    return IsFolder(facts->attributes) || Failed(ERROR_DIRECTORY);
}

bool Win32Backend::MakeDirectory(const std::string& path) {
    return CreateDirectoryW(WideText(path).c_str(), nullptr) != 0 || Failed();
}

std::optional<std::int64_t> Win32Backend::FileLength(const std::string& path) {
    auto facts = FileFacts(path);
    if (!facts) return std::nullopt;
    return facts->length;
}

std::optional<FileTime> Win32Backend::LastWriteTime(const std::string& path) {
    auto facts = FileFacts(path);
    if (!facts) return std::nullopt;
    return MakeFileTime(ToLocal(facts->lastWrite), facts->identity, facts->length);
}

bool Win32Backend::DeleteFile(const std::string& path) {
    std::wstring wide = WideText(path);
    if (wide.empty() || HasWildcard(wide)) return Failed(ERROR_INVALID_NAME);
    return DeleteFileW(wide.c_str()) != 0 || Failed();
}

bool Win32Backend::RenameFile(const std::string& from, const std::string& to) {
    std::wstring source = WideText(from), target = WideText(to);
    if (source.empty() || target.empty()) return Failed(ERROR_INVALID_NAME);
    // A name onto itself (in any letter case) names a file that exists:
    // refused, as every other existing target, where MoveFileExW would
    // report success for doing nothing or renaming the case.
    std::wstring fullSource = FullPath(source), fullTarget = FullPath(target);
    if (!fullSource.empty() && SameNoCase(fullSource, fullTarget) &&
        GetFileAttributesW(source.c_str()) != INVALID_FILE_ATTRIBUTES)
        return Failed(ERROR_ALREADY_EXISTS);
    return MoveFileExW(source.c_str(), target.c_str(), 0) != 0 || Failed();
}

bool Win32Backend::ReplaceFile(const std::string& from, const std::string& to) {
    std::wstring source = WideText(from), target = WideText(to);
    if (source.empty() || target.empty() || HasWildcard(source) || HasWildcard(target))
        return Failed(ERROR_INVALID_NAME);
    ULONGLONG until = GetTickCount64() + ReplaceRetryMilliseconds;
    DWORD pause = 5;
    for (;;) {
        // A read-only file or a folder is never replaced (Windows refuses
        // both; it is not waited for).
        DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
            return Failed(ERROR_ACCESS_DENIED);
        if (ReplaceInPlace(source, target)) return true;
        DWORD error = GetLastError();
        if (!IsHeldByAnother(error) || GetTickCount64() >= until) return Failed(error);
        if (GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) return Failed();
        ::Sleep(pause);
        pause = std::min<DWORD>(pause * 2, 50);
    }
}

bool Win32Backend::CreateExclusive(const std::string& path) {
    std::wstring wide = WideText(path);
    if (wide.empty()) return Failed(ERROR_INVALID_NAME);
    HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_WRITE, ShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed();
    return CloseHandle(handle) || Failed();
}

bool Win32Backend::OthersCanWrite(const std::string& path) {
    (void)path;
    return false;
}

std::string Win32Backend::PrivateFolder(const std::string& folder) { return folder; }

bool Win32Backend::CopyAccess(const std::string& from, const std::string& to) {
    // A new file takes the rights of its folder, which are the old file's.
    auto source = FileFacts(from);
    if (!source) return false;
    auto target = FileFacts(to);
    return target.has_value();
}

std::unique_ptr<RawFile> Win32Backend::OpenStandardOutput() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE) {
        Failed(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        Failed();
        return nullptr;
    }
    return std::make_unique<Win32File>(copy);
}

std::unique_ptr<RawFile> Win32Backend::OpenStandardInput() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!in || in == INVALID_HANDLE_VALUE) {
        Failed(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        Failed();
        return nullptr;
    }
    return std::make_unique<Win32File>(copy);
}

std::unique_ptr<RawFile> Win32Backend::OpenRaw(const std::string& path, OpenMode mode) {
    if ((mode == OpenMode::Write || mode == OpenMode::Append) && IsStandardOutputName(path)) {
        HANDLE out = DuplicateStandardOutput();
        if (out == INVALID_HANDLE_VALUE) {
            Failed();
            return nullptr;
        }
        return std::make_unique<Win32File>(out);
    }
    std::wstring wide = WideText(path);
    if (wide.empty() || HasWildcard(wide)) {
        Failed(ERROR_INVALID_NAME);
        return nullptr;
    }
    DWORD access = 0, disposition = OPEN_EXISTING;
    switch (mode) {
        case OpenMode::Read:
            access = GENERIC_READ;
            break;
        case OpenMode::Write:
            access = GENERIC_WRITE, disposition = OPEN_ALWAYS;
            break;
        case OpenMode::Append:
            access = FILE_APPEND_DATA, disposition = OPEN_ALWAYS;
            break;
        case OpenMode::Binary:
            access = GENERIC_READ | GENERIC_WRITE, disposition = OPEN_ALWAYS;
            break;
        case OpenMode::CreateNew:
            access = GENERIC_WRITE, disposition = CREATE_NEW;
            break;
    }
    HANDLE handle = CreateFileW(wide.c_str(), access, ShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Failed();
        return nullptr;
    }
    auto file = std::make_unique<Win32File>(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        if (!GetFileInformationByHandle(handle, &info)) {
            Failed();
            return nullptr;
        }
        if (IsFolder(info.dwFileAttributes)) {
            Failed(ERROR_DIRECTORY);
            return nullptr;
        }
    }
    if (mode == OpenMode::Write) {
        // Cut in place: the file keeps its identity, attributes and name.
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
            Failed();
            return nullptr;
        }
    }
    return file;
}

std::shared_ptr<const FileView> Win32Backend::MapRead(const std::string& path) {
    std::wstring wide = WideText(path);
    if (wide.empty() || HasWildcard(wide)) {
        Failed(ERROR_INVALID_NAME);
        return nullptr;
    }
    HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Failed();
        return nullptr;
    }
    LARGE_INTEGER size{};
    BY_HANDLE_FILE_INFORMATION info{};
    bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                   !IsFolder(info.dwFileAttributes) && GetFileSizeEx(file, &size);
    if (GetFileType(file) == FILE_TYPE_DISK && !regular) {
        Failed(ERROR_DIRECTORY);
        CloseHandle(file);
        return nullptr;
    }
    if (regular && size.QuadPart > 0 && static_cast<std::uint64_t>(size.QuadPart) <= SIZE_MAX) {
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping) {
            const void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            // The view keeps the file and the mapping alive.
            CloseHandle(mapping);
            if (data) {
                CloseHandle(file);
                return std::make_shared<MappedView>(data, size.QuadPart);
            }
        }
    }
    CloseHandle(file);
    return Backend::MapRead(path);
}

int Win32Backend::LockPath(const std::string& path, LockKind kind) {
    std::wstring wide = WideText(path);
    if (wide.empty() || HasWildcard(wide)) {
        Failed(ERROR_INVALID_NAME);
        return 0;
    }
    std::wstring lockFile = FullPath(wide + L".lock");
    if (lockFile.empty()) {
        Failed();
        return 0;
    }
    int id = 1;
    for (const auto& [held, lock] : state_->locks) {
        if (SameNoCase(lock.lockFile, lockFile)) {
            SetLastError("The lock is held by this process already");
            return 0;
        }
        if (held == id) ++id;
    }
    // The link itself, never what it points to: a link planted at the lock
    // file's name must not have its target created or locked.
    HANDLE handle = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Failed();
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        SetLastError("The lock file is not a regular file");
        CloseHandle(handle);
        return 0;
    }
    // The whole range, far beyond any byte of the file: waits while another
    // process holds it in a way that excludes this kind.
    OVERLAPPED at{};
    DWORD flags = kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (!LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &at)) {
        Failed();
        CloseHandle(handle);
        return 0;
    }
    state_->locks[id] = {handle, lockFile};
    return id;
}

void Win32Backend::UnlockPath(int lockId) {
    auto it = state_->locks.find(lockId);
    if (it == state_->locks.end()) return;
    OVERLAPPED at{};
    UnlockFileEx(it->second.handle, 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(it->second.handle);
    state_->locks.erase(it);
}

std::string Win32Backend::GetEnv(const std::string& name) {
    std::wstring wide = WideText(name);
    if (wide.empty() || wide.find(L'=') != std::wstring::npos) return {};
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (got == 0) return {};
        if (got < value.size()) {
            value.resize(got);
            return NarrowText(value);
        }
        value.resize(got);
    }
}

std::string Win32Backend::RunDirectory() { return ExeDirectory(); }

std::string Win32Backend::ExeName() {
    const std::wstring& path = ExePath();
    std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind(L'.');
    return NarrowText((dot == std::wstring::npos || dot == 0) ? name : name.substr(0, dot));
}

std::string Win32Backend::ExeDirectory() { return NarrowText(FolderOf(ExePath())); }

LocalTime Win32Backend::Now() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return ToLocal(now);
}

float Win32Backend::SecondsSinceMidnight() {
    LocalTime now = Now();
    double seconds = now.hour * 3600.0 + now.minute * 60.0 + now.second + now.nanosecond / 1e9;
    return static_cast<float>(seconds);
}

unsigned Win32Backend::Processors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return Backend::Processors();
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

int Win32Backend::LocalUtcOffset(std::int64_t utcSeconds) {
    if (state_->onUtc) return 0;
    // A FILETIME holds up to 2^63 - 1 ticks, and none before 1601.
    if (utcSeconds < -kSecondsFrom1601To1970 || utcSeconds > INT64_MAX / kTicksPerSecond - kSecondsFrom1601To1970) {
        Failed(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::uint64_t ticks = static_cast<std::uint64_t>(utcSeconds + kSecondsFrom1601To1970) * kTicksPerSecond;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utcParts{}, localParts{};
    FILETIME local{};
    if (!FileTimeToSystemTime(&utc, &utcParts) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts) ||
        !SystemTimeToFileTime(&localParts, &local)) {
        Failed();
        return 0;
    }
    const std::uint64_t localTicks = (static_cast<std::uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    return static_cast<int>((static_cast<std::int64_t>(localTicks) - static_cast<std::int64_t>(ticks)) /
                            kTicksPerSecond);
}

// Windows keeps no IANA zone data (and Wine gives none reliably), so the
// one zone that can be chosen is UTC. Choosing it sets TZ for the C runtime
// (its localtime and the like) and makes LocalUtcOffset read 0; Now and
// file times stay on the system's zone, a setting of the machine rather than
// of the process.
bool Win32Backend::UseTimeZone(const std::string& name) {
    if (name != "UTC" && name != "Etc/UTC") return Failed(ERROR_NOT_SUPPORTED);
    if (_putenv("TZ=UTC0") != 0) return Failed(ERROR_NOT_ENOUGH_MEMORY);
    _tzset();
    state_->onUtc = true;
    return true;
}

void Win32Backend::Sleep(int milliseconds) {
    if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds));
}

std::int64_t Win32Backend::Shell(const std::string& commandLine, int style) {
    HANDLE process = nullptr;
    if (std::optional<std::string> target = StartTarget(commandLine)) {
        if (target->empty()) return 0;
        EnsureCom();
        std::wstring file = WideText(*target);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpVerb = L"open";
        info.lpFile = file.c_str();
        info.nShow = ShowCommand(style);
        if (!ShellExecuteExW(&info)) return 0;
        // Served by a program that was running already: nothing to follow.
        if (!info.hProcess) return 1;
        process = info.hProcess;
    } else {
        std::wstring line = WideText(Trimmed(commandLine));
        if (line.empty()) return 0;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(ShowCommand(style));
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                            CREATE_NEW_CONSOLE | CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &startup, &started))
            return 0;
        CloseHandle(started.hThread);
        process = started.hProcess;
    }
    std::int64_t id = GetProcessId(process);
    if (id == 0 || state_->tasks.count(id)) {
        CloseHandle(process);
        return id == 0 ? 1 : id;
    }
    state_->tasks[id] = process;
    return id;
}

bool Win32Backend::TaskEnded(std::int64_t taskId) {
    auto it = state_->tasks.find(taskId);
    if (it == state_->tasks.end()) return true;
    if (WaitForSingleObject(it->second, 0) == WAIT_TIMEOUT) return false;
    CloseHandle(it->second);
    state_->tasks.erase(it);
    return true;
}

// ---------------------------------------------------------------- watches

void Win32Backend::UseChangeNotifications(bool use) { state_->useNotifications = use; }

int Win32Backend::WatchFiles(const std::vector<std::string>& paths) {
    State::Watch watch;
    watch.paths = paths;
    std::vector<std::wstring> folders;
    for (const std::string& path : paths) {
        const std::wstring folder = WatchedFolder(WideText(path));
        if (folder.empty()) return Failed(ERROR_INVALID_NAME);
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return Failed();
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failed(ERROR_DIRECTORY);
        if (std::none_of(folders.begin(), folders.end(), [&](const std::wstring& f) { return SameNoCase(f, folder); }))
            folders.push_back(folder);
    }
    for (const std::wstring& folder : folders) {
        if (!state_->useNotifications) break;
        // Where Windows refuses (a file system without notifications), the
        // wait looks four times a second instead.
        HANDLE notification = FindFirstChangeNotificationW(
            folder.c_str(), FALSE,
            FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
        if (notification != INVALID_HANDLE_VALUE) watch.notifications.push_back(notification);
    }
    if (watch.notifications.size() < folders.size()) {
        for (HANDLE notification : watch.notifications) FindCloseChangeNotification(notification);
        watch.notifications.clear();
    }
    watch.seen = ReadWatchedState(*this, paths);
    int id = 1;
    while (state_->watches.count(id) != 0) ++id;
    state_->watches[id] = std::move(watch);
    return id;
}

void Win32Backend::EndWatch(int watch) {
    auto it = state_->watches.find(watch);
    if (it == state_->watches.end()) return;
    for (HANDLE notification : it->second.notifications) FindCloseChangeNotification(notification);
    state_->watches.erase(it);
}

Wake Win32Backend::WaitForChange(int id, int milliseconds) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(milliseconds, 0));
    auto found = state_->watches.find(id);
    State::Watch* watch = found == state_->watches.end() ? nullptr : &found->second;
    for (;;) {
        if (interruptCame != 0) return Wake::Interrupted;
        if (watch) {
            WatchedState now = ReadWatchedState(*this, watch->paths);
            if (!SameWatchedState(now, watch->seen)) {
                watch->seen = std::move(now);
                return Wake::Changed;
            }
        }
        const ULONGLONG tick = GetTickCount64();
        if (tick >= deadline) return Wake::TimedOut;
        const bool notified = watch && !watch->notifications.empty();
        const DWORD look = notified ? LookWithNotifications : LookWithoutNotifications;
        const DWORD timeout = static_cast<DWORD>(std::min<ULONGLONG>(deadline - tick, look));
        std::vector<HANDLE> handles;
        if (watch) handles = watch->notifications;
        if (interruptEvent) handles.push_back(interruptEvent);
        if (handles.empty()) {
            ::Sleep(timeout);
            continue;
        }
        const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
        if (woke == WAIT_FAILED) {
            ::Sleep(timeout);  // never spins
        } else if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + handles.size() && handles[woke] != interruptEvent) {
            // Armed again for the next change; one that cannot be leaves the
            // wait to look four times a second.
            if (!FindNextChangeNotification(handles[woke])) {
                for (HANDLE notification : watch->notifications) FindCloseChangeNotification(notification);
                watch->notifications.clear();
            }
        }
    }
}

bool Win32Backend::CatchInterrupts() {
    if (!interruptEvent) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event) return Failed();
        interruptEvent = event;
    }
    return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0 || Failed();
}

bool Win32Backend::Interrupted() { return interruptCame != 0; }

}  // namespace Platform
