// Tests of the posix backend on the real file system, environment, clock and
// programs. Each test works in a fresh temporary folder; drive C: is mapped
// to a folder inside it, and every environment variable a test touches is
// restored afterwards.
#include "platform/posix.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace Platform {
namespace {

namespace fs = std::filesystem;

// Environment variables the tests set, saved and restored around each test.
std::vector<std::string> TouchedVariables() {
    std::vector<std::string> names = {"PLAITOR_RUN_DIR", "XDG_DATA_HOME", "HOME", "TEMP",
                                      "TMP",             "QIRO",          "PATH", "PLAITOR_TEST_VAR"};
    for (char letter = 'A'; letter <= 'Z'; ++letter) names.push_back(std::string("PLAITOR_DRIVE_") + letter);
    return names;
}

// The drive form of a host path under the default Z: ("/" -> "Z:").
std::string OnZ(const std::string& hostPath) {
    std::string text = "Z:" + hostPath;
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

void WriteHost(const std::string& hostPath, const std::string& bytes) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadHost(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Waits up to ten seconds for a condition.
template <typename Condition>
bool Eventually(Condition condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class PosixBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& name : TouchedVariables()) {
            const char* value = std::getenv(name.c_str());
            if (value) saved_[name] = value;
            unsetenv(name.c_str());
        }
        if (saved_.count("PATH")) setenv("PATH", saved_["PATH"].c_str(), 1);
        if (saved_.count("HOME")) setenv("HOME", saved_["HOME"].c_str(), 1);
        char pattern[] = "/tmp/plaitor-posix-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        driveC_ = dir_ + "/c";
        fs::create_directory(driveC_);
        setenv("PLAITOR_DRIVE_C", driveC_.c_str(), 1);
    }

    void TearDown() override {
        for (const std::string& name : TouchedVariables()) {
            auto it = saved_.find(name);
            if (it == saved_.end())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), it->second.c_str(), 1);
        }
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    // A host path inside the test's folder.
    std::string Host(const std::string& name) const { return dir_ + "/" + name; }
    // The same in drive form.
    std::string Text(const std::string& name) const { return OnZ(Host(name)); }

    // Writes an executable script.
    void WriteScript(const std::string& hostPath, const std::string& body) {
        WriteHost(hostPath, "#!/bin/sh\n" + body);
        chmod(hostPath.c_str(), 0755);
    }

    PosixBackend backend_;
    std::string dir_;
    std::string driveC_;
    std::map<std::string, std::string> saved_;
};

// ---------------------------------------------------------------- path mapping

TEST_F(PosixBackendTest, HostPathMapsDrivesLikeTheHomePlatformsEmulators) {
    setenv("PLAITOR_DRIVE_Q", (dir_ + "/q/").c_str(), 1);  // trailing slash
    struct {
        const char* name;
        std::string text;
        std::string host;
    } cases[] = {
        {"Z is the root", "Z:\\a\\b", "/a/b"},
        {"lowercase letter", "z:\\a", "/a"},
        {"bare drive", "Z:", "/"},
        {"drive root", "Z:\\", "/"},
        {"forward slashes", "Z:/a/b", "/a/b"},
        {"C as set", "C:\\FileLoc", driveC_ + "/FileLoc"},
        {"lowercase C", "c:\\x\\y.txt", driveC_ + "/x/y.txt"},
        {"drive-relative", "C:x", driveC_ + "/x"},
        {"bare C", "C:", driveC_},
        {"set with trailing slash", "Q:\\k", dir_ + "/q/k"},
        {"trailing backslash kept", "C:\\d\\", driveC_ + "/d/"},
        {"unset letter", "D:\\x", ""},
        {"relative", "a\\b", "a/b"},
        {"leading backslash", "\\a\\b", "/a/b"},
        {"network name", "\\\\server\\share\\f", ""},
        {"empty", "", ""},
        {"host path passes", "/host/p", "/host/p"},
        {"blanks kept", "Z:\\my dir\\a b.txt", "/my dir/a b.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(HostPath(c.text), c.host) << c.name;
}

TEST_F(PosixBackendTest, LeadingBackslashIsTheRootOfZWhereverZLies) {
    setenv("PLAITOR_DRIVE_Z", dir_.c_str(), 1);
    EXPECT_EQ(HostPath("\\a\\b"), dir_ + "/a/b");
    EXPECT_EQ(HostPath("Z:\\a"), dir_ + "/a");
    EXPECT_EQ(DrivePath(dir_ + "/a"), "Z:\\a");
    EXPECT_EQ(DrivePath("/elsewhere"), "") << "no drive holds it";
}

TEST_F(PosixBackendTest, DefaultDriveCIsCreatedInTheUsersDataFolder) {
    unsetenv("PLAITOR_DRIVE_C");
    setenv("XDG_DATA_HOME", (dir_ + "/xdg").c_str(), 1);
    std::string folder = dir_ + "/xdg/plaitor/drive_c";
    EXPECT_EQ(DrivePath(folder + "/x"), "C:\\x") << "known before it exists";
    EXPECT_FALSE(fs::exists(folder)) << "DrivePath creates nothing";
    EXPECT_EQ(HostPath("C:\\FileLoc"), folder + "/FileLoc");
    EXPECT_TRUE(fs::is_directory(folder));

    unsetenv("XDG_DATA_HOME");
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    EXPECT_EQ(HostPath("C:\\a"), dir_ + "/home/.local/share/plaitor/drive_c/a");
    EXPECT_TRUE(fs::is_directory(dir_ + "/home/.local/share/plaitor/drive_c"));
}

TEST_F(PosixBackendTest, DrivePathPrefersTheLongestDriveFolder) {
    setenv("PLAITOR_DRIVE_D", (driveC_ + "/d").c_str(), 1);
    std::string cwd = fs::current_path().string();
    struct {
        const char* name;
        std::string host;
        std::string text;
    } cases[] = {
        {"root", "/", "Z:"},
        {"under Z", "/home/u/app", "Z:\\home\\u\\app"},
        {"C's folder itself", driveC_, "C:"},
        {"C's folder with slash", driveC_ + "/", "C:"},
        {"under C", driveC_ + "/x/y", "C:\\x\\y"},
        {"name that only starts like C's folder", dir_ + "/cx", OnZ(dir_ + "/cx")},
        {"D inside C wins", driveC_ + "/d/e", "D:\\e"},
        {"D's folder itself", driveC_ + "/d", "D:"},
        {"repeated and trailing slashes", "//a///b/", "Z:\\a\\b"},
        {"dot parts", "/a/./b/.", "Z:\\a\\b"},
        {"relative from the working directory", "rel/x", DrivePath(cwd) + "\\rel\\x"},
    };
    for (const auto& c : cases) EXPECT_EQ(DrivePath(c.host), c.text) << c.name;
}

TEST_F(PosixBackendTest, DrivePathAndHostPathRoundTrip) {
    setenv("PLAITOR_DRIVE_E", (dir_ + "/e").c_str(), 1);
    for (std::string host : {std::string("/usr/lib/x"), driveC_ + "/a b/c", dir_ + "/e/f", dir_ + "/x.txt"})
        EXPECT_EQ(HostPath(DrivePath(host)), host) << host;
}

// ---------------------------------------------------------------- command lines

TEST(SplitCommandLineTest, FollowsTheHomePlatformsRules) {
    using Parts = std::vector<std::string>;
    struct {
        const char* line;
        Parts parts;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"prog", {"prog"}},
        {"  prog  a   b ", {"prog", "a", "b"}},
        {"p\ta", {"p", "a"}},
        {"\"C:\\Program Files\\M\\M.exe\" /min", {"C:\\Program Files\\M\\M.exe", "/min"}},
        {"\"C:\\a b\\\" x", {"C:\\a b\\", "x"}},  // the program keeps its backslash
        {"C:\\dir\\p.exe C:\\x\\", {"C:\\dir\\p.exe", "C:\\x\\"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p ab\"c d\"e", {"p", "abc de"}},
        {"p a\\\"b", {"p", "a\"b"}},             // \" is a quote
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},     // 2 backslashes + quote: 1 and the quote groups
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},       // 3 backslashes + quote: 1 and a literal quote
        {"p a\\\\b", {"p", "a\\\\b"}},           // backslashes not before a quote stay
        {"p \"\"", {"p", ""}},                   // empty argument
        {"p \"a\"\"b\"", {"p", "a\"b"}},         // "" inside quotes
        {"p \"unclosed arg", {"p", "unclosed arg"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.parts) << c.line;
}

// ---------------------------------------------------------------- existence

TEST_F(PosixBackendTest, TestFileSeesRegularFilesAndTheirOwnNames) {
    fs::create_directory(Host("Sub"));
    WriteHost(Host("Sub/MiXed.Txt"), "x");
    symlink(Host("loopA").c_str(), Host("loopB").c_str());
    symlink(Host("loopB").c_str(), Host("loopA").c_str());
    struct {
        const char* name;
        std::string text;
        Existence existence;
        std::string ownName;
    } cases[] = {
        {"file", Text("Sub/MiXed.Txt"), Existence::Exists, "MiXed.Txt"},
        {"folder", Text("Sub"), Existence::Missing, ""},
        {"missing", Text("Sub/none.txt"), Existence::Missing, ""},
        {"below a file", Text("Sub/MiXed.Txt/x"), Existence::Missing, ""},
        {"unmapped drive", "D:\\x.txt", Existence::Missing, ""},
        {"name too long", Text(std::string(300, 'n')), Existence::Unknown, ""},
        {"symlink loop", Text("loopA"), Existence::Unknown, ""},
    };
    for (const auto& c : cases) {
        std::string name = "untouched";
        EXPECT_EQ(backend_.TestFile(c.text, &name), c.existence) << c.name;
        EXPECT_EQ(name, c.existence == Existence::Exists ? c.ownName : "untouched") << c.name;
    }
}

TEST_F(PosixBackendTest, TestFileIsUnknownInAFolderItMayNotSearch) {
    if (geteuid() == 0) GTEST_SKIP() << "root may search every folder";
    fs::create_directory(Host("closed"));
    WriteHost(Host("closed/f"), "x");
    chmod(Host("closed").c_str(), 0);
    EXPECT_EQ(backend_.TestFile(Text("closed/f"), nullptr), Existence::Unknown);
    chmod(Host("closed").c_str(), 0700);
}

TEST_F(PosixBackendTest, FoldersAreMadeOneAtATime) {
    WriteHost(Host("file"), "x");
    EXPECT_TRUE(backend_.MakeDirectory(Text("new")));
    EXPECT_TRUE(backend_.DirectoryExists(Text("new")));
    EXPECT_FALSE(backend_.MakeDirectory(Text("new"))) << "exists already";
    EXPECT_FALSE(backend_.MakeDirectory(Text("no/parent")));
    EXPECT_FALSE(backend_.DirectoryExists(Text("no")));
    EXPECT_FALSE(backend_.DirectoryExists(Text("file")));
    EXPECT_TRUE(backend_.MakeDirectory("C:\\sub"));
    EXPECT_TRUE(fs::is_directory(driveC_ + "/sub"));
}

// ---------------------------------------------------------------- length and time

TEST_F(PosixBackendTest, FileLengthOfFilesOnly) {
    WriteHost(Host("five"), "hello");
    WriteHost(Host("empty"), "");
    EXPECT_EQ(backend_.FileLength(Text("five")), 5);
    EXPECT_EQ(backend_.FileLength(Text("empty")), 0);
    EXPECT_EQ(backend_.FileLength(Text("missing")), std::nullopt);
    EXPECT_EQ(backend_.FileLength(OnZ(dir_)), std::nullopt);
}

TEST_F(PosixBackendTest, LastWriteTimeIsLocalTimeWithNanoseconds) {
    WriteHost(Host("f"), "x");
    struct tm local {};
    local.tm_year = 2004 - 1900;
    local.tm_mon = 3 - 1;
    local.tm_mday = 12;
    local.tm_hour = 15;
    local.tm_min = 3;
    local.tm_sec = 8;
    local.tm_isdst = -1;
    timespec times[2] = {{mktime(&local), 123456789}, {mktime(&local), 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host("f").c_str(), times, 0), 0);

    auto time = backend_.LastWriteTime(Text("f"));
    ASSERT_TRUE(time);
    EXPECT_EQ(time->year, 2004);
    EXPECT_EQ(time->month, 3);
    EXPECT_EQ(time->day, 12);
    EXPECT_EQ(time->hour, 15);
    EXPECT_EQ(time->minute, 3);
    EXPECT_EQ(time->second, 8);
    EXPECT_EQ(time->nanosecond, 123456789);
    EXPECT_NE(time->identity, 0u);
    EXPECT_EQ(backend_.LastWriteTime(Text("missing")), std::nullopt);
    EXPECT_EQ(backend_.LastWriteTime(OnZ(dir_)), std::nullopt);
}

TEST_F(PosixBackendTest, TwoWritesWithinOneSecondGetDifferentStamps) {
    auto rewrite = [&](const std::string& bytes) {
        auto file = backend_.OpenRaw(Text("f"), OpenMode::Write);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(bytes.data(), static_cast<std::int64_t>(bytes.size())));
        ASSERT_TRUE(file->Close());
    };
    rewrite("one");
    auto first = backend_.LastWriteTime(Text("f"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rewrite("two");
    auto second = backend_.LastWriteTime(Text("f"));
    ASSERT_TRUE(first && second);
    if (first->nanosecond == 0 && second->nanosecond == 0) GTEST_SKIP() << "file system keeps whole seconds";
    EXPECT_TRUE(first->second != second->second || first->nanosecond != second->nanosecond);
    EXPECT_EQ(first->identity, second->identity) << "the same file, written in place";

    WriteHost(Host("other"), "two");
    ASSERT_TRUE(backend_.ReplaceFile(Text("other"), Text("f")));
    auto replaced = backend_.LastWriteTime(Text("f"));
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->identity, second->identity) << "another file now holds the name";
}

// ---------------------------------------------------------------- delete, rename, replace

TEST_F(PosixBackendTest, DeleteFileRemovesFilesOnly) {
    WriteHost(Host("f"), "x");
    fs::create_directory(Host("d"));
    EXPECT_TRUE(backend_.DeleteFile(Text("f")));
    EXPECT_FALSE(fs::exists(Host("f")));
    EXPECT_FALSE(backend_.DeleteFile(Text("f")));
    EXPECT_FALSE(backend_.DeleteFile(Text("d")));
    EXPECT_TRUE(fs::is_directory(Host("d")));
}

TEST_F(PosixBackendTest, RenameFailsWhenTheTargetExists) {
    WriteHost(Host("a"), "A");
    WriteHost(Host("b"), "B");
    EXPECT_FALSE(backend_.RenameFile(Text("a"), Text("b")));
    EXPECT_EQ(ReadHost(Host("a")), "A");
    EXPECT_EQ(ReadHost(Host("b")), "B");
    EXPECT_FALSE(backend_.RenameFile(Text("a"), Text("a"))) << "a name onto itself";
    EXPECT_EQ(ReadHost(Host("a")), "A");
}

TEST_F(PosixBackendTest, RenameMovesIntoAnotherFolder) {
    WriteHost(Host("a"), "A");
    fs::create_directory(Host("sub"));
    EXPECT_TRUE(backend_.RenameFile(Text("a"), Text("sub\\moved")));
    EXPECT_FALSE(fs::exists(Host("a")));
    EXPECT_EQ(ReadHost(Host("sub/moved")), "A");
    EXPECT_FALSE(backend_.RenameFile(Text("a"), Text("again"))) << "the source is gone";
    EXPECT_FALSE(backend_.RenameFile(Text("sub\\moved"), Text("none\\x"))) << "no such folder";
    EXPECT_EQ(ReadHost(Host("sub/moved")), "A");
}

TEST_F(PosixBackendTest, ReplaceTakesTheTargetsPlace) {
    WriteHost(Host("new"), "NEW");
    WriteHost(Host("old"), "OLD");
    EXPECT_TRUE(backend_.ReplaceFile(Text("new"), Text("old")));
    EXPECT_EQ(ReadHost(Host("old")), "NEW");
    EXPECT_FALSE(fs::exists(Host("new")));
    EXPECT_FALSE(backend_.ReplaceFile(Text("new"), Text("old"))) << "the source is gone";
    EXPECT_EQ(ReadHost(Host("old")), "NEW");
    WriteHost(Host("more"), "MORE");
    EXPECT_TRUE(backend_.ReplaceFile(Text("more"), Text("fresh"))) << "no target yet";
    EXPECT_EQ(ReadHost(Host("fresh")), "MORE");
}

TEST_F(PosixBackendTest, ReplaceIsAtomicForAReader) {
    const std::string target = Host("target");
    WriteHost(target, std::string(100, 'a'));
    std::atomic<bool> done{false};
    std::atomic<int> misses{0}, torn{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            std::ifstream in(target, std::ios::binary);
            if (!in) {
                ++misses;
                continue;
            }
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (bytes.size() != 100) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 300; ++i) {
        WriteHost(Host("next"), std::string(100, static_cast<char>('a' + i % 26)));
        ASSERT_TRUE(backend_.ReplaceFile(Text("next"), Text("target")));
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(misses.load(), 0) << "the target was missing for a moment";
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(PosixBackendTest, CreateExclusiveOnlyWhenNoFileExists) {
    EXPECT_TRUE(backend_.CreateExclusive(Text("marker")));
    EXPECT_EQ(ReadHost(Host("marker")), "");
    EXPECT_FALSE(backend_.CreateExclusive(Text("marker")));
    EXPECT_FALSE(backend_.CreateExclusive(Text("none\\marker")));
    EXPECT_FALSE(backend_.CreateExclusive("D:\\marker"));
}

// ---------------------------------------------------------------- open files

TEST_F(PosixBackendTest, OpenModesCreateCutAndAppend) {
    fs::create_directory(Host("d"));
    EXPECT_EQ(backend_.OpenRaw(Text("missing"), OpenMode::Read), nullptr);
    EXPECT_EQ(backend_.OpenRaw(Text("d"), OpenMode::Read), nullptr);
    EXPECT_EQ(backend_.OpenRaw(Text("d"), OpenMode::Write), nullptr);
    EXPECT_EQ(backend_.OpenRaw(Text("d"), OpenMode::Binary), nullptr);
    EXPECT_EQ(backend_.OpenRaw(Text("none\\f"), OpenMode::Append), nullptr);

    WriteHost(Host("f"), "old text");
    auto write = backend_.OpenRaw(Text("f"), OpenMode::Write);
    ASSERT_TRUE(write);
    EXPECT_EQ(ReadHost(Host("f")), "") << "cut on open";
    EXPECT_TRUE(write->Write("ab", 2));
    EXPECT_TRUE(write->Sync());
    EXPECT_TRUE(write->Close());

    auto append = backend_.OpenRaw(Text("f"), OpenMode::Append);
    ASSERT_TRUE(append);
    EXPECT_TRUE(append->Write("cd", 2));
    EXPECT_TRUE(append->Close());
    EXPECT_EQ(ReadHost(Host("f")), "abcd");

    auto created = backend_.OpenRaw(Text("g"), OpenMode::Append);
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->Close());
    EXPECT_TRUE(fs::exists(Host("g")));

    auto read = backend_.OpenRaw(Text("f"), OpenMode::Read);
    ASSERT_TRUE(read);
    char buffer[8];
    EXPECT_EQ(read->Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(read->Read(buffer, 8), 1);
    EXPECT_EQ(read->Read(buffer, 8), 0);
    EXPECT_TRUE(read->Close());
}

TEST_F(PosixBackendTest, BinaryGivesRandomAccessAndKeepsContent) {
    WriteHost(Host("b"), "hello");
    auto file = backend_.OpenRaw(Text("b"), OpenMode::Binary);
    ASSERT_TRUE(file);
    char byte = 0;
    EXPECT_TRUE(file->ReadAt(4, byte));
    EXPECT_EQ(byte, 'o');
    EXPECT_TRUE(file->WriteAt(0, 'J'));
    EXPECT_TRUE(file->WriteAt(7, '!'));
    EXPECT_TRUE(file->ReadAt(0, byte));
    EXPECT_EQ(byte, 'J');
    EXPECT_FALSE(file->ReadAt(8, byte)) << "past the end";
    EXPECT_FALSE(file->ReadAt(-1, byte));
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(ReadHost(Host("b")), std::string("Jello\0\0!", 8));

    auto fresh = backend_.OpenRaw(Text("new"), OpenMode::Binary);
    ASSERT_TRUE(fresh) << "created when missing";
    EXPECT_FALSE(fresh->ReadAt(0, byte));
    EXPECT_TRUE(fresh->Close());
}

TEST_F(PosixBackendTest, WorksBehindTheFileNumbersOfThePlatformLayer) {
    struct Installed {
        explicit Installed(Backend* backend) { InstallBackend(backend); }
        ~Installed() { InstallBackend(nullptr); }
    } installed(&backend_);
    int out = Open("C:\\lines.txt", OpenMode::Write);
    ASSERT_EQ(out, 1);
    EXPECT_TRUE(WriteLine(out, "first"));
    EXPECT_TRUE(WriteLine(out, "second"));
    EXPECT_TRUE(Close(out));
    EXPECT_EQ(ReadHost(driveC_ + "/lines.txt"), "first\r\nsecond\r\n");

    int in = Open("c:\\lines.txt", OpenMode::Read);
    std::string line;
    ASSERT_TRUE(ReadLine(in, line));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(ReadLine(in, line));
    EXPECT_EQ(line, "second");
    EXPECT_TRUE(AtEnd(in));
    EXPECT_TRUE(Close(in));

    int binary = Open("C:\\lines.txt", OpenMode::Binary);
    EXPECT_TRUE(PutByte(binary, 1, 'F'));
    char byte = 0;
    EXPECT_TRUE(GetByte(binary, 2, byte));
    EXPECT_EQ(byte, 'i');
    EXPECT_TRUE(Close(binary));
    EXPECT_EQ(ReadHost(driveC_ + "/lines.txt").substr(0, 5), "First");
}

// ---------------------------------------------------------------- locks

TEST_F(PosixBackendTest, LockIsHeldUntilReleased) {
    int first = backend_.LockPath(Text("bank"));
    EXPECT_GT(first, 0);
    EXPECT_TRUE(fs::exists(Host("bank.lock")));
    EXPECT_EQ(backend_.LockPath(Text("bank")), 0) << "held by this process: no wait";
    int other = backend_.LockPath(Text("other"));
    EXPECT_GT(other, 0);
    EXPECT_NE(other, first);
    backend_.UnlockPath(first);
    backend_.UnlockPath(first);  // an id no longer in use is ignored
    EXPECT_TRUE(fs::exists(Host("bank.lock"))) << "the lock file stays";
    EXPECT_EQ(backend_.LockPath(Text("bank")), first) << "the lowest free id again";
    EXPECT_EQ(backend_.LockPath("D:\\bank"), 0);
    EXPECT_EQ(backend_.LockPath(Text("none\\bank")), 0);
}

TEST_F(PosixBackendTest, AnotherProcessWaitsForTheLock) {
    int id = backend_.LockPath(Text("bank"));
    ASSERT_GT(id, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PosixBackend other;
        _exit(other.LockPath(Text("bank")) > 0 ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the other process got the lock while held";
    backend_.UnlockPath(id);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---------------------------------------------------------------- environment

TEST_F(PosixBackendTest, GetEnvGivesHostFoldersInDriveForm) {
    struct {
        const char* name;
        std::string value;
        std::string expected;
    } cases[] = {
        {"TEMP", "/var/tmp/x", "Z:\\var\\tmp\\x"},
        {"TMP", driveC_ + "/t", "C:\\t"},
        {"QIRO", "/q/", "Z:\\q"},
        {"QIRO", "rel\\x", "rel\\x"},
        {"TEMP", "C:\\win", "C:\\win"},
        {"PLAITOR_TEST_VAR", "/a/b", "/a/b"},
    };
    for (const auto& c : cases) {
        setenv(c.name, c.value.c_str(), 1);
        EXPECT_EQ(backend_.GetEnv(c.name), c.expected) << c.name << "=" << c.value;
    }
    unsetenv("TEMP");
    EXPECT_EQ(backend_.GetEnv("TEMP"), "");
}

TEST_F(PosixBackendTest, RunDirectoryIsTheSettingOrTheExecutablesFolder) {
    setenv("PLAITOR_RUN_DIR", Host("run").c_str(), 1);
    EXPECT_EQ(backend_.RunDirectory(), Text("run"));
    setenv("PLAITOR_RUN_DIR", (driveC_ + "/app/").c_str(), 1);
    EXPECT_EQ(backend_.RunDirectory(), "C:\\app");
    unsetenv("PLAITOR_RUN_DIR");
    EXPECT_EQ(backend_.RunDirectory(), backend_.ExeDirectory()) << "the test's own folder is writable";
}

TEST_F(PosixBackendTest, ExecutableNameAndFolderNameTheRunningProgram) {
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string name = backend_.ExeName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name, fs::path(exe).stem().string());
    EXPECT_EQ(backend_.ExeDirectory(), OnZ(fs::path(exe).parent_path().string()));
    EXPECT_EQ(HostPath(backend_.ExeDirectory() + "\\" + fs::path(exe).filename().string()), exe);
}

// ---------------------------------------------------------------- clock

TEST_F(PosixBackendTest, ClockReadsLocalTime) {
    time_t before = time(nullptr);
    LocalTime now = backend_.Now();
    float seconds = backend_.SecondsSinceMidnight();
    struct tm local {};
    localtime_r(&before, &local);
    int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    if (expected > 86395) GTEST_SKIP() << "too close to midnight";
    EXPECT_EQ(now.year, local.tm_year + 1900);
    EXPECT_EQ(now.month, local.tm_mon + 1);
    EXPECT_EQ(now.day, local.tm_mday);
    int read = now.hour * 3600 + now.minute * 60 + now.second;
    EXPECT_LE(expected, read);
    EXPECT_LE(read, expected + 2);
    EXPECT_GE(now.nanosecond, 0);
    EXPECT_LT(now.nanosecond, 1000000000);
    EXPECT_GE(seconds, static_cast<float>(read));
    EXPECT_LT(seconds, static_cast<float>(read + 2));
}

TEST_F(PosixBackendTest, SleepLetsTimePass) {
    auto start = std::chrono::steady_clock::now();
    backend_.Sleep(60);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

// ---------------------------------------------------------------- programs

// True when this process has no child left, ended or not (no zombie of ours).
bool NoChildLeft() {
    int status = 0;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST_F(PosixBackendTest, ShellRunsAProgramWithItsArgumentsAndDetachedStdin) {
    fs::create_directory(Host("bin"));
    WriteScript(Host("bin/rec"),
                "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.tmp\"\n"
                "echo >> \"$0.tmp\"\n"
                "readlink /proc/$$/fd/0 >> \"$0.tmp\"\n"
                "mv \"$0.tmp\" \"$0.out\"\n");
    // The program's path in drive form with ".exe", as a databank holds it.
    std::string line = "\"" + Text("bin\\rec.exe") + "\" \"a b\" c\\\"d \"\" 'q'";
    // Our stdin is a pipe while the program starts: it must not inherit it.
    int ownStdin = dup(0), pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    dup2(pipeFds[0], 0);
    std::int64_t id = backend_.Shell(line, StyleMinimisedNoFocus);
    dup2(ownStdin, 0);
    for (int fd : {ownStdin, pipeFds[0], pipeFds[1]}) close(fd);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(Host("bin/rec.out")); }));
    EXPECT_EQ(ReadHost(Host("bin/rec.out")), "[a b][c\"d][]['q']\n/dev/null\n");
    EXPECT_TRUE(Eventually([&] { return backend_.TaskEnded(id); }));
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(PosixBackendTest, TaskEndedFollowsTheStartedProgram) {
    std::int64_t id = backend_.Shell("/bin/sleep 30", StyleNormalFocus);
    ASSERT_GT(id, 0);
    EXPECT_FALSE(backend_.TaskEnded(id));
    EXPECT_NE(getsid(static_cast<pid_t>(id)), getsid(0)) << "runs in a session of its own";
    EXPECT_TRUE(NoChildLeft()) << "the program is not this process's child";
    kill(static_cast<pid_t>(id), SIGTERM);
    EXPECT_TRUE(Eventually([&] { return backend_.TaskEnded(id); }));
    EXPECT_TRUE(backend_.TaskEnded(0));
    EXPECT_TRUE(backend_.TaskEnded(getpid())) << "not a task of Shell";
}

TEST_F(PosixBackendTest, ShellReturnsZeroWhenNothingCanBeStarted) {
    fs::create_directory(Host("d"));
    WriteHost(Host("plain"), "#!/bin/sh\nexit 0\n");  // not executable
    WriteHost(Host("garbage"), "\x01\x02 not a program");
    chmod(Host("garbage").c_str(), 0755);
    const std::string cases[] = {
        "",
        "   ",
        Text("none.exe") + " arg",
        Text("plain"),
        Text("garbage"),
        Text("d"),
        "D:\\tools\\x.exe",
        "no-such-program-of-plaitor",
    };
    for (const std::string& line : cases) EXPECT_EQ(backend_.Shell(line, StyleNormalFocus), 0) << line;
    EXPECT_TRUE(NoChildLeft());
}

// A fake `xdg-open` first on PATH records its arguments.
class StartCommandTest : public PosixBackendTest {
protected:
    void SetUp() override {
        PosixBackendTest::SetUp();
        fs::create_directory(Host("fakebin"));
        WriteScript(Host("fakebin/xdg-open"),
                    "printf '%s|%s' \"$#\" \"$1\" > " + Host("opened.tmp") + "\nmv " + Host("opened.tmp") + " " +
                        Host("opened") + "\n");
        setenv("PATH", (Host("fakebin") + ":" + saved_["PATH"]).c_str(), 1);
    }

    // What the fake opener received, after a start.
    std::string Opened() {
        if (!Eventually([&] { return fs::exists(Host("opened")); })) return "nothing";
        std::string got = ReadHost(Host("opened"));
        fs::remove(Host("opened"));
        return got;
    }
};

TEST_F(StartCommandTest, StartHandsTheMappedPathAsOneArgument) {
    fs::create_directory(Host("my docs"));
    const std::string file = "my docs/it's \"odd\" & $x.txt";
    WriteHost(Host(file), "x");
    EXPECT_GT(backend_.Shell("Start " + Text(file), StyleMinimisedNoFocus), 0);
    EXPECT_EQ(Opened(), "1|" + Host(file));
    EXPECT_GT(backend_.Shell("sTaRt   \"" + Text("my docs\\it's.txt") + "\" ", StyleMinimisedNoFocus), 0);
    EXPECT_EQ(Opened(), "1|" + Host("my docs/it's.txt"));
    EXPECT_GT(backend_.Shell("Start C:\\Combined.txt", StyleMinimisedNoFocus), 0);
    EXPECT_EQ(Opened(), "1|" + driveC_ + "/Combined.txt");
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(StartCommandTest, StartFailsWithoutAnOpenerOrAHostPath) {
    EXPECT_EQ(backend_.Shell("Start D:\\Combined.txt", StyleMinimisedNoFocus), 0);
    fs::create_directory(Host("empty"));
    setenv("PATH", Host("empty").c_str(), 1);
    EXPECT_EQ(backend_.Shell("Start C:\\Combined.txt", StyleMinimisedNoFocus), 0);
    EXPECT_FALSE(fs::exists(Host("opened")));
}

}  // namespace
}  // namespace Platform
