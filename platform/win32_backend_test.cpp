// Tests of the win32 backend on the real file system, environment, clock and
// programs of Windows (or Wine). Each test works in a fresh folder under the
// temporary folder; every environment variable and registry key a test
// touches is restored afterwards. Other processes are played by
// win32_test_helper.exe beside this program.
//
// Where Wine behaves otherwise than Windows in a way a test depends on, the
// test is skipped under Wine with the reason.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include "platform/win32_api.h"

#include <shlobj.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace Platform {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- helpers

std::string Utf8(const std::wstring& wide) {
    // The first call, with no output buffer, only measures how many UTF-8 bytes the text needs.
    // The second call fills a string of exactly that size. An empty input measures zero, so the
    // result is an empty string. The result serves only to print a failing case readably.
    int needed =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), needed, nullptr, nullptr);
    return bytes;
}

// The stream is binary, so "\r\n" is written as two bytes and no newline is translated. The watch
// test depends on this: "first\r\n" plus "more\r\n" gives a length of 7 + 6 = 13. Truncation
// replaces whatever the file held before.
void WriteHost(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// If the file cannot be opened, nothing is inserted and the result is an empty string. Callers
// that poll a file written by another process may therefore see "" before it appears.
std::string ReadHost(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Waits up to ten seconds for a condition.
template <typename Condition>
bool Eventually(Condition condition) {
    // Polls every 20 ms until the deadline. The condition is tested once more after the loop, so
    // one that becomes true at the very end still counts.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A handle that another program holds on a file, with the given sharing.
struct HeldFile {
    // OPEN_EXISTING means a missing file gives INVALID_HANDLE_VALUE rather than a new file, so
    // callers assert on the handle. A share of 0 keeps every other open of the file out until the
    // handle is released.
    HeldFile(const fs::path& path, DWORD access, DWORD share)
        : handle(CreateFileW(path.wstring().c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr)) {}
    ~HeldFile() { Release(); }
    // Release may run twice, from a helper thread and then from the destructor. Resetting the
    // handle makes the second call do nothing.
    void Release() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    HANDLE handle;
};

// Restores an environment variable at the end of a test.
class SavedVariable {
public:
    explicit SavedVariable(const wchar_t* name) : name_(name) {
        // 32767 characters is the largest value an environment variable can hold, so one call
        // always reads the whole value.
        wchar_t buffer[32767];
        DWORD got = GetEnvironmentVariableW(name, buffer, 32767);
        // A result of 0 means either a missing variable or an empty one. The error code tells them
        // apart, so an empty variable is restored as empty, not deleted.
        had_ = got > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        if (had_) value_.assign(buffer, got);
    }
    // Passing nullptr deletes the variable, so a variable the test created does not outlive it.
    ~SavedVariable() { SetEnvironmentVariableW(name_.c_str(), had_ ? value_.c_str() : nullptr); }

private:
    std::wstring name_, value_;
    bool had_ = false;
};

// Restores the C runtime's TZ (and the process's variable with it, which
// _putenv sets too) at the end of a test, and tells the runtime (_tzset).
class SavedCrtZone {
public:
    // A missing TZ is kept as an empty value_. Restoring then puts "TZ=", which removes the
    // variable again.
    SavedCrtZone() {
        const char* value = std::getenv("TZ");
        if (value) value_ = value;
    }
    ~SavedCrtZone() {
        _putenv(("TZ=" + value_).c_str());
        // The runtime caches the zone, so it must re-read TZ after the restore. Otherwise later
        // tests in the process would still see the test's zone.
        _tzset();
    }

private:
    std::string value_;  // empty: unset
};

class Win32BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test runs apart, and the counter gives each test in this
        // process its own folder. Anything left in a folder of the same name is removed first, so
        // create_directories creates it anew and returns true.
        static int counter = 0;
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        dir_ = fs::path(temp) /
               (L"plaitor-win32-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
        fs::remove_all(dir_);
        ASSERT_TRUE(fs::create_directories(dir_));
    }

    // Every entry's attributes are reset first, because read-only files (as the delete and replace
    // tests leave) cannot be removed. The error_code overloads keep a failed clean-up from
    // throwing out of TearDown.
    void TearDown() override {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored))
            SetFileAttributesW(entry.path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(dir_, ignored);
    }

    // The name goes through WideText, so a narrow name reaches the same file the backend opens
    // when given Text(name). Text itself builds the narrow form with a backslash separator.
    fs::path Host(const std::string& name) const { return dir_ / fs::path(WideText(name)); }
    // The system's path text of a file in the test's folder.
    std::string Text(const std::string& name) const { return NarrowText(dir_.wstring()) + "\\" + name; }

    // The helper sits in the executable's folder, and ExeDirectory is expected to name that
    // folder.
    static std::string Helper() { return Win32Backend().ExeDirectory() + "\\win32_test_helper.exe"; }

    Win32Backend backend_;
    fs::path dir_;
};

// ---------------------------------------------------------------- texts

TEST(Win32TextTest, UnicodeTextsRoundTripThroughTheWideApi) {
    const std::wstring cases[] = {
        L"",
        L"C:\\FileLoc",
        L"caf\u00e9",
        L"\u00c3\u00a9",
        L"\u03b1\u03b2\u03b3",
        L"\u4e2d\u6587",
        L"a\U0001F600b",
        L"\u20ac 5",
    };
    for (const std::wstring& wide : cases) EXPECT_EQ(WideText(NarrowText(wide)), wide) << Utf8(wide);
}

// WideText decodes valid UTF-8 as UTF-8. "caf\xE9" is not valid UTF-8, because E9 opens a
// three-byte sequence and no continuation bytes follow, so it is read in the ANSI code page. The
// UTF-8 cases come before the skip, so they run on every code page.
TEST(Win32TextTest, PathTextsAreUtf8OrElseTheAnsiCodePage) {
    EXPECT_EQ(WideText("plain"), L"plain");
    EXPECT_EQ(WideText("caf\xC3\xA9"), L"caf\u00e9") << "valid UTF-8";
    EXPECT_EQ(WideText("\xE2\x82\xAC"), L"\u20ac");
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI cases are written for code page 1252, this system has " << GetACP();
    EXPECT_EQ(WideText("caf\xE9"), L"caf\u00e9") << "not UTF-8: the ANSI code page";
    EXPECT_EQ(WideText("\x80"), L"\u20ac");
}

TEST(Win32TextTest, SystemTextsPreferAnUnambiguousAnsiForm) {
    if (GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252, this system has " << GetACP();
    struct {
        const char* name;
        std::wstring wide;
        std::string bytes;
    } cases[] = {
        {"ASCII", L"C:\\Run", "C:\\Run"},
        {"in the code page", L"caf\u00e9", "caf\xE9"},
        {"euro sign", L"\u20ac", "\x80"},
        {"not in the code page: UTF-8", L"\u03b1", "\xCE\xB1"},
        {"ANSI bytes that read as UTF-8: UTF-8", L"\u00c3\u00a9", "\xC3\x83\xC2\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(NarrowText(c.wide), c.bytes) << c.name;
}

// ---------------------------------------------------------------- paths

TEST_F(Win32BackendTest, PathTextsAreWindowsPathsAsTheyAre) {
    // HostPath gives the text back unchanged. DrivePath makes the path absolute against the
    // current folder, resolves "..", turns forward slashes into backslashes and maps "/dev/stdout"
    // to the console output device. It leaves the empty text empty.
    EXPECT_EQ(HostPath("C:\\FileLoc"), "C:\\FileLoc");
    EXPECT_EQ(HostPath("rel\\x"), "rel\\x");
    EXPECT_EQ(DrivePath("C:\\a\\..\\b"), "C:\\b");
    EXPECT_EQ(DrivePath("C:/x/y.txt"), "C:\\x\\y.txt");
    EXPECT_EQ(DrivePath("/dev/stdout"), "CONOUT$");
    EXPECT_EQ(DrivePath(""), "");
    std::string cwd = NarrowText(fs::current_path().wstring());
    EXPECT_EQ(DrivePath("rel\\x"), cwd + "\\rel\\x");
}

// ---------------------------------------------------------------- existence

// Rows of Windows' own; the common rules are in the conformance suite.
TEST_F(Win32BackendTest, TestFileSeesFilesAndTheirOwnNames) {
    // A lookup ignores letter case and accepts forward slashes, and gives back the name as stored
    // on disk. Wildcards, and a 300-character name (longer than one name on the disk may be), give
    // Unknown rather than Missing.
    fs::create_directory(Host("Sub"));
    WriteHost(Host("Sub/MiXed.Txt"), "x");
    struct {
        const char* name;
        std::string text;
        Existence existence;
        std::string ownName;
    } cases[] = {
        {"other letter case", Text("SUB\\mixed.txt"), Existence::Exists, "MiXed.Txt"},
        {"forward slashes", Text("Sub/MiXed.Txt"), Existence::Exists, "MiXed.Txt"},
        {"wildcard", Text("Sub\\*.Txt"), Existence::Unknown, ""},
        {"name too long", Text(std::string(300, 'n')), Existence::Unknown, ""},
    };
    for (const auto& c : cases) {
        std::string name = "untouched";
        EXPECT_EQ(backend_.TestFile(c.text, &name), c.existence) << c.name;
        // The own name is only written for Exists. In every other case it must keep the
        // "untouched" marker.
        EXPECT_EQ(name, c.existence == Existence::Exists ? c.ownName : "untouched") << c.name;
    }
}

// The file is created under its wide name. Both its ANSI bytes and its UTF-8 bytes must name it,
// and its own name comes back in the ANSI form, as NarrowText would give it.
TEST_F(Win32BackendTest, NonUtf8PathTextsNameTheAnsiFile) {
    if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252, this system has " << GetACP();
    WriteHost(dir_ / L"caf\u00e9.log", "x");
    std::string ownName;
    EXPECT_EQ(backend_.TestFile(Text("caf\xE9.log"), &ownName), Existence::Exists) << "ANSI";
    EXPECT_EQ(ownName, "caf\xE9.log") << "given back in the ANSI code page";
    EXPECT_EQ(backend_.TestFile(Text("caf\xC3\xA9.log"), nullptr), Existence::Exists) << "UTF-8";
    EXPECT_EQ(backend_.FileLength(Text("caf\xE9.log")), 1);
}

// ---------------------------------------------------------------- length and time

TEST_F(Win32BackendTest, FileLengthOfAFileAnotherProgramHolds) {
    WriteHost(Host("five"), "hello");
    // Both access kinds with a share of 0 keep every other open out. The backend must still report
    // the length of 5.
    HeldFile held(Host("five"), GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(backend_.FileLength(Text("five")), 5) << "held by another program without sharing";
}

TEST_F(Win32BackendTest, LastWriteTimeIsLocalTimeWithTheSubSecondPart) {
    WriteHost(Host("f"), "x");
    // The stamp is built as local time and then turned into UTC with the current zone rules.
    // LastWriteTime must turn it back into 15:03:08 local time.
    SYSTEMTIME local{};
    local.wYear = 2004;
    local.wMonth = 3;
    local.wDay = 12;
    local.wHour = 15;
    local.wMinute = 3;
    local.wSecond = 8;
    SYSTEMTIME utc{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    FILETIME stamp{};
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &stamp));
    // A FILETIME counts 100 ns ticks, so 1234567 ticks are 0.1234567 s. The expected nanosecond
    // part is 1234567 × 100 = 123456700.
    ULARGE_INTEGER ticks{};
    ticks.LowPart = stamp.dwLowDateTime;
    ticks.HighPart = stamp.dwHighDateTime;
    ticks.QuadPart += 1234567;  // 0.1234567 s
    stamp.dwLowDateTime = ticks.LowPart;
    stamp.dwHighDateTime = ticks.HighPart;
    {
        // The inner scope closes this handle before LastWriteTime reads the time. Only
        // FILE_WRITE_ATTRIBUTES is needed to set it.
        HeldFile file(Host("f"), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(SetFileTime(file.handle, nullptr, nullptr, &stamp));
    }

    auto time = backend_.LastWriteTime(Text("f"));
    ASSERT_TRUE(time);
    EXPECT_EQ(time->year, 2004);
    EXPECT_EQ(time->month, 3);
    EXPECT_EQ(time->day, 12);
    EXPECT_EQ(time->hour, 15);
    EXPECT_EQ(time->minute, 3);
    EXPECT_EQ(time->second, 8);
    EXPECT_EQ(time->nanosecond, 123456700);
    EXPECT_NE(time->identity, 0u);
    // A missing file and a folder both give no time.
    EXPECT_EQ(backend_.LastWriteTime(Text("missing")), std::nullopt);
    EXPECT_EQ(backend_.LastWriteTime(NarrowText(dir_.wstring())), std::nullopt);
}

// ---------------------------------------------------------------- delete, rename, replace

TEST_F(Win32BackendTest, DeleteFileLeavesReadOnlyFilesAndWildcards) {
    WriteHost(Host("readonly"), "x");
    SetFileAttributesW(Host("readonly").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    // The error text is cleared first, so the check below sees only what the failed delete set.
    // The backend must report the access-denied error in the system's own message text.
    SetLastError("");
    EXPECT_FALSE(backend_.DeleteFile(Text("readonly")));
    EXPECT_TRUE(fs::exists(Host("readonly")));
    EXPECT_EQ(LastError(), SystemErrorText(ERROR_ACCESS_DENIED)) << "in the system's words";
    // "*" is treated as a name, not a pattern, so nothing is deleted.
    EXPECT_FALSE(backend_.DeleteFile(Text("*")));
}

TEST_F(Win32BackendTest, AFileDeletedWhileOpenLosesItsNameAtOnce) {
    // On Windows the name of a deleted file is freed at once, even while a handle to it stays
    // open. The name can then take a new file while the old handle still reads the old bytes.
    if (RunningUnderWine()) GTEST_SKIP() << "under Wine a deleted file that is still open keeps its name until closed";
    WriteHost(Host("f"), "x");
    auto open = backend_.OpenRaw(Text("f"), OpenMode::Read);
    ASSERT_TRUE(open);
    EXPECT_TRUE(backend_.DeleteFile(Text("f")));
    EXPECT_EQ(backend_.TestFile(Text("f"), nullptr), Existence::Missing);
    EXPECT_TRUE(backend_.CreateExclusive(Text("f"))) << "the name is free for a new file";
    char byte = 0;
    EXPECT_EQ(open->Read(&byte, 1), 1) << "the open file keeps its bytes";
    EXPECT_TRUE(open->Close());
}

// Wine has no POSIX semantics for a rename: there a file that is open,
// however shared, cannot be replaced (as on Windows before 10 1809).
constexpr const char* NoPosixRename =
    "under Wine a file that another handle has open cannot be replaced, even when it shares delete";

// The backend's own open handle must not block the replace, and the replace must not wait. The
// open handle keeps reading the replaced content "OLD".
TEST_F(Win32BackendTest, ReplaceWorksWhileThisProgramHasTheTargetOpen) {
    if (RunningUnderWine()) GTEST_SKIP() << NoPosixRename;
    WriteHost(Host("target"), "OLD");
    WriteHost(Host("next"), "NEW");
    auto reading = backend_.OpenRaw(Text("target"), OpenMode::Read);
    ASSERT_TRUE(reading);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(backend_.ReplaceFile(Text("next"), Text("target")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "no waiting";
    EXPECT_EQ(ReadHost(Host("target")), "NEW");
    char bytes[3] = {};
    EXPECT_EQ(reading->Read(bytes, 3), 3);
    EXPECT_EQ(std::string(bytes, 3), "OLD") << "the open file keeps its bytes";
    EXPECT_TRUE(reading->Close());
}

TEST_F(Win32BackendTest, ReplaceWaitsWhileAnotherProgramHoldsTheTarget) {
    WriteHost(Host("target"), "OLD");
    WriteHost(Host("next"), "NEW");
    // This handle allows read and write sharing but not delete, so the target cannot be replaced
    // until it is released. The thread releases it after 400 ms.
    HeldFile held(Host("target"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);  // no delete sharing
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        held.Release();
    });
    auto start = std::chrono::steady_clock::now();
    bool replaced = backend_.ReplaceFile(Text("next"), Text("target"));
    auto waited = std::chrono::steady_clock::now() - start;
    release.join();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(ReadHost(Host("target")), "NEW");
    // 300 ms sits below the 400 ms hold, leaving slack for timing. A shorter wait would mean the
    // replace succeeded while the other handle was still open.
    EXPECT_GE(waited, std::chrono::milliseconds(300)) << "replaced while the other program held the file";
}

// A read-only file and a folder are targets that can never be replaced. The backend must fail at
// once, within a second and without retrying, and leave both files as they were.
TEST_F(Win32BackendTest, ReplaceGivesUpOnATargetThatCannotBeReplaced) {
    WriteHost(Host("next"), "NEW");
    WriteHost(Host("readonly"), "OLD");
    SetFileAttributesW(Host("readonly").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    fs::create_directory(Host("folder"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(backend_.ReplaceFile(Text("next"), Text("readonly")));
    EXPECT_FALSE(backend_.ReplaceFile(Text("next"), Text("folder")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "no waiting";
    EXPECT_EQ(ReadHost(Host("readonly")), "OLD");
    EXPECT_EQ(ReadHost(Host("next")), "NEW");
}

TEST_F(Win32BackendTest, ReplaceIsAtomicForAReader) {
    if (RunningUnderWine()) GTEST_SKIP() << NoPosixRename << " (the reader keeps it open)";
    const fs::path target = Host("target");
    WriteHost(target, std::string(100, 'a'));
    std::atomic<bool> done{false};
    std::atomic<int> misses{0}, torn{0}, reads{0};
    // The reader shares delete as well, so its opens never block the replaces. A failed open
    // counts as a miss only when the file is not found; other failures are just retried. A read
    // shorter than the 100 bytes each version holds counts as torn.
    std::thread reader([&] {
        while (!done) {
            HANDLE file = CreateFileW(target.wstring().c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_FILE_NOT_FOUND) ++misses;
                continue;
            }
            char bytes[200];
            DWORD got = 0;
            ReadFile(file, bytes, sizeof bytes, &got, nullptr);
            CloseHandle(file);
            if (got != 100) ++torn;
            ++reads;
        }
    });
    int replaced = 0;
    // Each replacement writes a new version in the next letter, 'a' + i % 26. The loop stops at
    // the first failed replace, so the count shows how far it got.
    for (int i = 0; i < 200; ++i) {
        WriteHost(Host("next"), std::string(100, static_cast<char>('a' + i % 26)));
        if (!backend_.ReplaceFile(Text("next"), Text("target"))) break;
        ++replaced;
    }
    done = true;
    reader.join();
    EXPECT_EQ(replaced, 200);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(misses.load(), 0) << "the target was missing for a moment";
    EXPECT_EQ(torn.load(), 0);
}

// ---------------------------------------------------------------- open files

TEST_F(Win32BackendTest, WriteCutsAHiddenFileInPlace) {
    // The hidden attribute checks that opening for write cuts an existing hidden file. The file
    // keeps its attributes, and the content is empty as soon as it is opened.
    WriteHost(Host("f"), "old text");
    SetFileAttributesW(Host("f").wstring().c_str(), FILE_ATTRIBUTE_HIDDEN);
    auto write = backend_.OpenRaw(Text("f"), OpenMode::Write);
    ASSERT_TRUE(write) << "a hidden file too";
    EXPECT_EQ(ReadHost(Host("f")), "") << "cut on open";
    EXPECT_TRUE(write->Write("ab", 2));
    EXPECT_TRUE(write->Sync());
    EXPECT_TRUE(write->Close());
    // A second Close must report failure, not succeed again.
    EXPECT_FALSE(write->Close()) << "closed once";
    EXPECT_TRUE(GetFileAttributesW(Host("f").wstring().c_str()) & FILE_ATTRIBUTE_HIDDEN) << "attributes kept";
    EXPECT_EQ(ReadHost(Host("f")), "ab");
}

TEST_F(Win32BackendTest, OpenFilesShareWithOtherPrograms) {
    WriteHost(Host("f"), "abc");
    // While this file is open for appending, another program must be able to open it for reading
    // with read and write sharing.
    auto writing = backend_.OpenRaw(Text("f"), OpenMode::Append);
    ASSERT_TRUE(writing);
    HeldFile reader(Host("f"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(reader.handle, INVALID_HANDLE_VALUE) << "another program reads while this one writes";
    reader.Release();
    EXPECT_TRUE(writing->Close());

    // Once another handle holds the file with no sharing, every open mode and the mapping must
    // fail with nullptr. TestFile must still see the file exist.
    HeldFile exclusive(Host("f"), GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(exclusive.handle, INVALID_HANDLE_VALUE);
    for (OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::Append, OpenMode::Binary})
        EXPECT_EQ(backend_.OpenRaw(Text("f"), mode), nullptr) << "held exclusively, mode " << static_cast<int>(mode);
    EXPECT_EQ(backend_.MapRead(Text("f")), nullptr);
    EXPECT_EQ(backend_.TestFile(Text("f"), nullptr), Existence::Exists);
}

TEST_F(Win32BackendTest, MapReadGivesTheFilesBytes) {
    std::string bytes;
    // i * 7 wraps in a char and gives a pattern that does not repeat every few bytes. A misplaced
    // or short mapping would then show up as a mismatch.
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7);
    WriteHost(Host("big"), bytes);
    WriteHost(Host("empty"), "");
    fs::create_directory(Host("d"));
    {
        auto view = backend_.MapRead(Text("big"));
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->Mapped());
        ASSERT_EQ(view->Size(), 100000);
        EXPECT_EQ(std::string(view->Data(), 100000), bytes);
        WriteHost(Host("next"), "x");
        // A rename of the mapped file must succeed, and the view must still show the same bytes
        // afterwards. The scope ends the view before the other cases run.
        EXPECT_TRUE(backend_.RenameFile(Text("big"), Text("moved"))) << "a mapped file can be renamed";
        EXPECT_EQ(std::string(view->Data(), 100000), bytes);
    }
    auto empty = backend_.MapRead(Text("empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Size(), 0);
    // An empty file still gives a view, but of size 0 and with no data pointer. A missing file and
    // a folder give no view at all.
    EXPECT_EQ(empty->Data(), nullptr);
    EXPECT_EQ(backend_.MapRead(Text("missing")), nullptr);
    EXPECT_EQ(backend_.MapRead(Text("d")), nullptr);
}

// Runs the test helper with the arguments, its standard output and error a
// pipe; returns what it wrote there and sets its exit status.
std::string RunHelperIntoAPipe(const std::wstring& arguments, DWORD& status) {
    // The pipe is made inheritable, and its read end is then excluded, so the child inherits only
    // the write end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return "(no pipe)";
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring line =
        L"\"" + WideText(Win32Backend().ExeDirectory() + "\\win32_test_helper.exe") + L"\" " + arguments;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &child);
    // The parent closes its copy of the write end right after the start. The read loop below can
    // then see the end of the pipe when the child exits; with that copy open, ReadFile would wait
    // forever.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        // These marker texts, and a status left at the caller's value, make a failed start show up
        // as a plain mismatch in the test.
        return "(not started)";
    }
    std::string got;
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0) got.append(buffer, read);
    CloseHandle(readEnd);
    // The output is read to its end first and the exit is awaited after, up to ten seconds. A
    // child that fills the pipe cannot stall on a parent that is only waiting.
    WaitForSingleObject(child.hProcess, 10000);
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return got;
}

TEST_F(Win32BackendTest, StandardOutputIsTheFileConout) {
    // The helper writes through the platform layer into the pipe that is its
    // standard output here.
    DWORD status = 99;
    const std::string got = RunHelperIntoAPipe(L"stdout \"to standard output\"", status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(got, "to standard output");
}

// ---------------------------------------------------------------- locks

TEST_F(Win32BackendTest, LocksOfOtherProcessesExcludeByKind) {
    // Only two shared locks may be held together; every other pair must make the second process
    // wait. The helper is given the lock kind, the path to lock and a marker file, and it writes
    // "locked" into the marker once it holds the lock.
    struct {
        LockKind held;
        const char* wanted;  // the helper's word for the kind it asks for
        bool waits;
    } cases[] = {
        {LockKind::Exclusive, "lock", true},
        {LockKind::Exclusive, "lockshared", true},
        {LockKind::Shared, "lock", true},
        {LockKind::Shared, "lockshared", false},
    };
    int round = 0;
    for (const auto& c : cases) {
        std::string name = std::string(c.held == LockKind::Shared ? "shared" : "exclusive") + " held, " + c.wanted;
        // Each round gets its own marker, so a file left by an earlier round cannot pass for this
        // one.
        std::string marker = "marker" + std::to_string(++round);
        int id = backend_.LockPath(Text("bank"), c.held);
        ASSERT_GT(id, 0) << name;
        std::int64_t task = backend_.Shell(
            "\"" + Helper() + "\" " + c.wanted + " \"" + Text("bank") + "\" \"" + Text(marker) + "\"", StyleHidden);
        ASSERT_GT(task, 0) << name;
        // In the waiting cases, 500 ms without a marker, and with the helper still running, shows
        // that the helper is blocked. Unlocking then must let it take the lock, write the marker
        // and end.
        if (c.waits) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_FALSE(fs::exists(Host(marker))) << name << ": the other process got the lock while held";
            EXPECT_FALSE(backend_.TaskEnded(task)) << name;
        } else {
            EXPECT_TRUE(Eventually([&] { return fs::exists(Host(marker)); })) << name << ": kept waiting";
        }
        // Each round unlocks before the next one locks the same path again.
        backend_.UnlockPath(id);
        ASSERT_TRUE(Eventually([&] { return backend_.TaskEnded(task); })) << name;
        EXPECT_EQ(ReadHost(Host(marker)), "locked") << name;
    }
}

TEST_F(Win32BackendTest, StandardOutputIsTheHandleTheProcessWasGiven) {
    // The helper writes through OpenStandardOutput into the pipe that is its
    // standard output here, then once more through its own handle.
    DWORD status = 99;
    // The helper writes "given" through OpenStandardOutput and closes that, then writes "after"
    // through its own handle. Both must reach the pipe.
    const std::string got = RunHelperIntoAPipe(L"ownstdout \"given\"", status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(got, "given|after") << "closing the file number leaves the process's own handle open";
}

// ---------------------------------------------------------------- environment

TEST_F(Win32BackendTest, GetEnvReadsTheEnvironment) {
    SavedVariable saved(L"PLAITOR_TEST_VAR");
    // α is not in code page 1252, so GetEnv must carry it in a form WideText turns back into the
    // same wide text.
    SetEnvironmentVariableW(L"PLAITOR_TEST_VAR", L"C:\\Temp\\caf\u00e9 \u03b1");
    EXPECT_EQ(WideText(backend_.GetEnv("PLAITOR_TEST_VAR")), L"C:\\Temp\\caf\u00e9 \u03b1");
    // Windows looks up variable names without regard to case, so both spellings name one variable.
    EXPECT_EQ(backend_.GetEnv("plaitor_test_var"), backend_.GetEnv("PLAITOR_TEST_VAR")) << "names without case";
    SetEnvironmentVariableW(L"PLAITOR_TEST_VAR", std::wstring(1000, L'x').c_str());
    EXPECT_EQ(backend_.GetEnv("PLAITOR_TEST_VAR"), std::string(1000, 'x')) << "longer than the first buffer";
    SetEnvironmentVariableW(L"PLAITOR_TEST_VAR", nullptr);
    EXPECT_EQ(backend_.GetEnv("PLAITOR_TEST_VAR"), "");
    // A deleted variable, and a name that contains '=', both give the empty text.
    EXPECT_EQ(backend_.GetEnv("A=B"), "");
}

TEST_F(Win32BackendTest, RunDirectoryIsTheExecutablesFolder) {
    wchar_t module[MAX_PATH];
    DWORD got = GetModuleFileNameW(nullptr, module, MAX_PATH);
    ASSERT_GT(got, 0u);
    // Only the number of characters GetModuleFileNameW reported is taken, and the folder is the
    // parent of that path. RunDirectory must match it without a trailing backslash, and ExeName
    // has no extension.
    fs::path exe(std::wstring(module, got));
    EXPECT_EQ(WideText(backend_.RunDirectory()), exe.parent_path().wstring());
    EXPECT_EQ(backend_.ExeDirectory(), backend_.RunDirectory());
    EXPECT_EQ(backend_.ExeName(), "platform_tests");
    EXPECT_NE(backend_.RunDirectory().back(), '\\');
}

// ---------------------------------------------------------------- clock

TEST_F(Win32BackendTest, ClockReadsLocalTime) {
    SYSTEMTIME before{};
    GetLocalTime(&before);
    LocalTime now = backend_.Now();
    float seconds = backend_.SecondsSinceMidnight();
    // The system time is read before the backend's, so the backend may be ahead by a tick but
    // never behind. 86395 seconds is 23:59:55. Past it, the day might change between the two reads
    // and the date checks would fail.
    int expected = before.wHour * 3600 + before.wMinute * 60 + before.wSecond;
    if (expected > 86395) GTEST_SKIP() << "too close to midnight";
    EXPECT_EQ(now.year, before.wYear);
    EXPECT_EQ(now.month, before.wMonth);
    EXPECT_EQ(now.day, before.wDay);
    int read = now.hour * 3600 + now.minute * 60 + now.second;
    EXPECT_LE(expected, read);
    EXPECT_LE(read, expected + 2);
    EXPECT_GE(now.nanosecond, 0);
    EXPECT_LT(now.nanosecond, 1000000000);
    EXPECT_GE(seconds, static_cast<float>(read));
    EXPECT_LT(seconds, static_cast<float>(read + 2));
}

// A process kept to one processor (start /affinity 1) is told one; let go,
// it is told them all again.
TEST_F(Win32BackendTest, ProcessorsAreThoseTheProcessMayRunOn) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    // The processor count is the number of set bits in the process's affinity mask.
    const unsigned all = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    EXPECT_EQ(backend_.Processors(), all);
    // x & (~x + 1) keeps only the lowest set bit. For example, a mask 0b1100 gives 0b0100, one
    // processor the process may already use.
    const DWORD_PTR lowest = process & (~process + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    const unsigned kept = backend_.Processors();
    // The full mask is restored before the count is checked. A failing expectation then cannot
    // leave the process held to one processor for later tests.
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(backend_.Processors(), all);
}

TEST_F(Win32BackendTest, LocalUtcOffsetIsAWholeNumberOfMinutesWithinFourteenHours) {
    // 1970, 2004-03-12 15:03:08, 2026-01-15 12:00 and 2026-07-15 12:00 UTC,
    // and the year 2100.
    for (std::int64_t at : {std::int64_t{0}, std::int64_t{1079103788}, std::int64_t{1768478400},
                            std::int64_t{1784116800}, std::int64_t{4102444800}}) {
        // Every offset must lie within ±14 hours and be a whole number of minutes. For example,
        // UTC+5:30 is 19800 seconds, and 19800 % 60 is 0.
        const int offset = backend_.LocalUtcOffset(at);
        EXPECT_LE(offset, 14 * 3600) << at;
        EXPECT_GE(offset, -14 * 3600) << at;
        EXPECT_EQ(offset % 60, 0) << at;
    }
    // The system's zone as Windows gives it for now.
    TIME_ZONE_INFORMATION zone{};
    const DWORD kind = GetTimeZoneInformation(&zone);
    ASSERT_NE(kind, TIME_ZONE_ID_INVALID);
    // Windows gives the bias in minutes, with UTC = local time + bias. For example, a bias of -60
    // under no daylight saving gives an offset of +3600 seconds. The daylight or standard bias is
    // added only when Windows says that part of the year is in force.
    LONG bias = zone.Bias;
    if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    EXPECT_EQ(backend_.LocalUtcOffset(static_cast<std::int64_t>(time(nullptr))), -bias * 60);
}

TEST_F(Win32BackendTest, UseTimeZoneTakesOnlyUtcAndThenTheOffsetIsZero) {
    // The runtime's TZ is put back at the end, whatever UseTimeZone did to it.
    SavedCrtZone saved;
    const std::int64_t now = static_cast<std::int64_t>(time(nullptr));
    const int systemOffset = backend_.LocalUtcOffset(now);
    // Named zones, a zone that does not exist, the empty text and lowercase "utc" are all refused.
    // A refusal must leave the offset as the system gives it.
    for (const char* name : {"Europe/Berlin", "America/New_York", "No/Such_Zone", "", "utc"}) {
        EXPECT_FALSE(backend_.UseTimeZone(name)) << name;
        EXPECT_EQ(backend_.LocalUtcOffset(now), systemOffset) << name;
    }
    for (const char* name : {"UTC", "Etc/UTC"}) {
        // Each accepted name gets a fresh backend, so the second name is not helped by what the
        // first one set. UTC means an offset of 0 in winter, in summer and now.
        Win32Backend backend;
        EXPECT_TRUE(backend.UseTimeZone(name)) << name;
        for (std::int64_t at : {now, std::int64_t{1768478400}, std::int64_t{1784116800}})
            EXPECT_EQ(backend.LocalUtcOffset(at), 0) << name << " " << at;
    }
}

// ---------------------------------------------------------------- programs

TEST_F(Win32BackendTest, ShellRunsAProgramWithItsArgumentsInTheWindowStyle) {
    fs::create_directory(Host("my dir"));
    struct {
        // Each window style the backend takes must reach the started program as the matching show
        // value, which the helper records as "show=".
        int style;
        int show;
    } cases[] = {
        {StyleHidden, SW_HIDE},
        {StyleNormalFocus, SW_SHOWNORMAL},
        {StyleMinimisedFocus, SW_SHOWMINIMIZED},
        {StyleMaximisedFocus, SW_SHOWMAXIMIZED},
        {StyleNormalNoFocus, SW_SHOWNOACTIVATE},
        {StyleMinimisedNoFocus, SW_SHOWMINNOACTIVE},
    };
    for (const auto& c : cases) {
        std::string out = Text("my dir\\rec" + std::to_string(c.style));
        // A command line as a databank holds it: the program in quotes.
        std::string line = "\"" + Helper() + "\" record \"" + out + "\" \"a b\" c\\\"d \"\" 'q' caf\xC3\xA9";
        std::int64_t id = backend_.Shell(line, c.style);
        ASSERT_GT(id, 0) << c.style;
        // The record is read once the program has ended, and read again
        // while it comes up short: under Wine it was once read empty just
        // after it appeared.
        ASSERT_TRUE(Eventually([&] { return backend_.TaskEnded(id); })) << c.style;
        // The helper writes each argument in brackets and then the show value. The é is given back
        // as NarrowText writes it.
        const std::string want =
            "[a b][c\"d][]['q'][" + NarrowText(L"caf\u00e9") + "]\nshow=" + std::to_string(c.show) + "\n";
        std::string got;
        // The record is read until it matches, within the usual ten seconds. A read that comes up
        // short then only delays the check and does not fail it.
        Eventually([&] { return (got = ReadHost(Host("my dir/rec" + std::to_string(c.style)))) == want; });
        EXPECT_EQ(got, want) << c.style;
    }
}

TEST_F(Win32BackendTest, TaskEndedFollowsTheStartedProgram) {
    std::string out = Text("rec");
    // With "wait", the helper writes its record and keeps running until a file named like the
    // record with ".quit" added appears.
    std::int64_t id = backend_.Shell("\"" + Helper() + "\" record \"" + out + "\" wait", StyleMinimisedNoFocus);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(Host("rec")); }));
    EXPECT_FALSE(backend_.TaskEnded(id));
    WriteHost(Host("rec.quit"), "");
    EXPECT_TRUE(Eventually([&] { return backend_.TaskEnded(id); }));
    EXPECT_TRUE(backend_.TaskEnded(id)) << "and stays ended";
    // Id 0, and the id of a process Shell did not start, both count as ended.
    EXPECT_TRUE(backend_.TaskEnded(0));
    EXPECT_TRUE(backend_.TaskEnded(GetCurrentProcessId())) << "not a task of Shell";
}

// None of these can start anything, and each must give 0. They are empty or blank lines, a missing
// program, a file that is not a program and a folder named like one. The rest are a name found
// nowhere, and "Start" with nothing, an empty name or a missing file.
TEST_F(Win32BackendTest, ShellReturnsZeroWhenNothingCanBeStarted) {
    fs::create_directory(Host("d.exe"));
    WriteHost(Host("garbage.exe"), "\x01\x02 not a program");
    const std::string cases[] = {
        "",
        "   ",
        "\"" + Text("none.exe") + "\" arg",
        Text("garbage.exe"),
        Text("d.exe"),
        "no-such-program-of-plaitor.exe",
        "Start ",
        "start",
        "Start \"\"",
        "Start " + Text("missing.txt"),
    };
    for (const std::string& line : cases) EXPECT_EQ(backend_.Shell(line, StyleHidden), 0) << line;
}

// "Start " hands a file to the program associated with its type: here a
// type of the test's own whose program is the helper.
class StartCommandTest : public Win32BackendTest {
protected:
    void SetUp() override {
        Win32BackendTest::SetUp();
        // The extension and the type name carry the process id, so concurrent runs do not
        // overwrite each other's association.
        extension_ = L".plaitortest" + std::to_wstring(GetCurrentProcessId());
        progId_ = L"PlaitorTest.File" + std::to_wstring(GetCurrentProcessId());
        std::wstring command = L"\"" + WideText(Helper()) + L"\" record \"" + dir_.wstring() + L"\\opened\" \"%1\"";
        // The default value of the extension's key names the type, and the type's open command
        // runs the helper with the file as "%1". SHChangeNotify tells the shell that associations
        // changed, so the new ones are used.
        ASSERT_TRUE(SetValue(extension_, progId_));
        ASSERT_TRUE(SetValue(progId_ + L"\\shell\\open\\command", command));
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    }

    // Both registry trees go before the base class removes the folder. Then no association of the
    // test remains.
    void TearDown() override {
        RegDeleteTreeW(ClassesRoot(), (ClassesKey() + extension_).c_str());
        RegDeleteTreeW(ClassesRoot(), (ClassesKey() + progId_).c_str());
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
        Win32BackendTest::TearDown();
    }

    // The user's own file types; Wine's classes do not see the user's, so
    // there the machine's (in the test's own prefix) serve.
    static HKEY ClassesRoot() { return RunningUnderWine() ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER; }
    static std::wstring ClassesKey() { return RunningUnderWine() ? L"" : L"Software\\Classes\\"; }

    // Creates the key if needed and sets its default (unnamed) value. The size in bytes includes
    // the terminating null character. A key that cannot be created gives false.
    static bool SetValue(const std::wstring& key, const std::wstring& value) {
        HKEY handle = nullptr;
        if (RegCreateKeyExW(ClassesRoot(), (ClassesKey() + key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                            nullptr))
            return false;
        LONG set = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
        return set == ERROR_SUCCESS;
    }

    std::string FileOfType(const std::string& stem) const { return stem + NarrowText(extension_); }

    // What the associated program received, after a start.
    std::string Opened() {
        // Waits for the helper's record and then deletes it, so the next start is checked against
        // a fresh record. "nothing" means no program received the file within ten seconds.
        if (!Eventually([&] { return fs::exists(Host("opened")); })) return "nothing";
        std::string got = ReadHost(Host("opened"));
        fs::remove(Host("opened"));
        return got;
    }

    std::wstring extension_, progId_;
};

TEST_F(StartCommandTest, StartHandsTheFileToItsProgramMinimisedWithoutFocus) {
    fs::create_directory(Host("my docs"));
    // The path has spaces in the folder and in the file name. Start must still hand the whole path
    // over as one argument.
    const std::string file = "my docs\\Combined " + FileOfType("x");
    WriteHost(Host(file), "x");
    std::int64_t id = backend_.Shell("Start " + Text(file), StyleMinimisedNoFocus);
    EXPECT_GT(id, 0);
    EXPECT_EQ(Opened(), "[" + Text(file) + "]\nshow=" + std::to_string(SW_SHOWMINNOACTIVE) + "\n");
    EXPECT_TRUE(Eventually([&] { return backend_.TaskEnded(id); }));

    // The word "Start" is matched in any letter case, and the extra spaces, quotes and trailing
    // space around the name are dropped.
    EXPECT_GT(backend_.Shell("sTaRt   \"" + Text(file) + "\" ", StyleNormalFocus), 0);
    EXPECT_EQ(Opened(), "[" + Text(file) + "]\nshow=" + std::to_string(SW_SHOWNORMAL) + "\n");
}

TEST_F(StartCommandTest, StartOfAFileWithoutAProgramFailsQuietly) {
    WriteHost(Host("x.plaitor-no-such-type"), "x");
    // A file with no associated program, and a missing file of a known type, both give 0. No
    // program is started, so no record appears.
    EXPECT_EQ(backend_.Shell("Start " + Text("x.plaitor-no-such-type"), StyleMinimisedNoFocus), 0);
    EXPECT_EQ(backend_.Shell("Start " + Text(FileOfType("missing")), StyleMinimisedNoFocus), 0);
    EXPECT_FALSE(fs::exists(Host("opened")));
}

// ---------------------------------------------------------------- following files

double SteadySeconds() {
    // Seconds on the steady clock. Only differences between two readings are used.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// With folder notifications and without them (as where Windows or Wine
// gives none): an idle wait takes its time; a writer that keeps its file
// open and appends, and a rotation, wake it within the time it takes to
// look (a second with notifications, a quarter of one without).
TEST_F(Win32BackendTest, AWatchSeesAppendsAndRotationsWithOrWithoutNotifications) {
    // The watch functions go through the installed backend. It is cleared again after both passes.
    InstallBackend(&backend_);
    for (const bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "with notifications" : "looking only");
        // How often a change must be noticed: within a second when notifications arrive, and
        // within a quarter second by looking alone.
        const double lookSeconds = notifications ? 1.0 : 0.25;
        backend_.UseChangeNotifications(notifications);
        WriteHost(Host("log"), "first\r\n");
        const int watch = WatchFiles({Text("log")});
        ASSERT_NE(watch, 0) << LastError();
        const std::uint64_t original = IdentityOf(Text("log"))->identity;

        double start = SteadySeconds();
        // With no change, the wait must run its whole 300 ms, give or take 10 ms. It must also end
        // well before a second.
        EXPECT_EQ(WaitForChange(watch, 300), Wake::TimedOut);
        EXPECT_GE(SteadySeconds() - start, 0.29);
        EXPECT_LT(SteadySeconds() - start, 1.0);

        // The writer keeps the file open with every kind of sharing while it appends, as a logging
        // program does. The watch must still see the change.
        HeldFile writer(Host("log"), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_NE(writer.handle, INVALID_HANDLE_VALUE);
        std::atomic<double> wroteAt{0};
        std::thread appender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            DWORD put = 0;
            WriteFile(writer.handle, "more\r\n", 6, &put, nullptr);
            wroteAt = SteadySeconds();
        });
        EXPECT_EQ(WaitForChange(watch, 5000), Wake::Changed);
        appender.join();
        // The wake must come within the looking time, plus 0.3 s for scheduling, after the write
        // finished.
        EXPECT_LT(SteadySeconds() - wroteAt.load(), lookSeconds + 0.3);
        // 7 bytes of "first\r\n" plus 6 of "more\r\n" give 13.
        EXPECT_EQ(IdentityOf(Text("log"))->length, 13);
        writer.Release();

        std::thread rotator([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            MoveFileW(Host("log").wstring().c_str(), Host("log.1").wstring().c_str());
            WriteHost(Host("log"), "new\r\n");
        });
        int wakes = 0;
        // A rotation can wake the watch more than once, first for the move and then for the new
        // file. The loop waits until the path names a file other than the original, holding the 5
        // bytes of "new\r\n". It gives up after 29 wakes.
        for (;;) {
            ASSERT_EQ(WaitForChange(watch, 5000), Wake::Changed) << "after " << wakes << " wakes";
            ASSERT_LT(++wakes, 30);
            const std::optional<FileIdentity> now = IdentityOf(Text("log"));
            if (now && now->length == 5 && now->identity != original) break;
        }
        rotator.join();
        // The watch ends and both files go, so the next pass starts from a fresh "log".
        EndWatch(watch);
        fs::remove(Host("log"));
        fs::remove(Host("log.1"));
    }
    InstallBackend(nullptr);
}

}  // namespace
}  // namespace Platform
