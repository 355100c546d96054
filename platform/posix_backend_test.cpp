// Tests of the posix backend on the real file system, environment, clock and
// programs. Each test works in a fresh temporary folder; drive C: is mapped
// to a folder inside it, and every environment variable a test touches is
// restored afterwards.
#include "platform/posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace Platform {
namespace {

namespace fs = std::filesystem;

// Environment variables the tests set, saved and restored around each test.
std::vector<std::string> TouchedVariables() {
    // The list holds the run-directory setting, the data and home folders, the two
    // temporary-folder variables, QIRO, PATH and the test variable. One drive variable per letter
    // is added after it, so a mapping that any test sets can never reach the next test.
    std::vector<std::string> names = {"PLAITOR_RUN_DIR", "XDG_DATA_HOME", "HOME", "TEMP", "TMP", "QIRO", "PATH",
                                      "PLAITOR_TEST_VAR"};
    // The 26 letters A to Z give 26 drive variables; with the eight named ones above, the list has
    // 34 names.
    for (char letter = 'A'; letter <= 'Z'; ++letter) names.push_back(std::string("PLAITOR_DRIVE_") + letter);
    return names;
}

// The drive form of a host path under the default Z: ("/" -> "Z:").
std::string OnZ(const std::string& hostPath) {
    // Prefixing "Z:" and turning every slash into a backslash maps "/tmp/x" to "Z:\tmp\x". The
    // tests build their expected drive-form paths with this.
    std::string text = "Z:" + hostPath;
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

void WriteHost(const std::string& hostPath, const std::string& bytes) {
    // trunc drops any earlier contents and binary keeps the bytes exactly as given, so lengths
    // checked later match the string. A failed open is not reported: the stream stays failed and
    // nothing is written.
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadHost(const std::string& hostPath) {
    // The whole file is copied through its buffer in one insertion. A file that cannot be opened
    // yields no characters, so the result is an empty string.
    std::ifstream in(hostPath, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Waits up to ten seconds (or the given milliseconds) for a condition.
template <typename Condition>
bool Eventually(Condition condition, int milliseconds = 10000) {
    // The deadline is taken once from the steady clock, so changes to the wall clock during the
    // wait cannot lengthen or shorten it.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        // Polling every 20 ms means a 400 ms limit checks the condition about twenty times.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The condition is checked once more after the deadline, so one that became true during the
    // last sleep still counts. With a limit of zero, the loop may not run and this is the only
    // check.
    return condition();
}

class PosixBackendTest : public ::testing::Test {
protected:
    // Every touched variable is saved and then unset, so each test starts with none of them. PATH
    // and HOME are put straight back, because started programs and the default data folder depend
    // on them.
    void SetUp() override {
        for (const std::string& name : TouchedVariables()) {
            const char* value = std::getenv(name.c_str());
            if (value) saved_[name] = value;
            unsetenv(name.c_str());
        }
        if (saved_.count("PATH")) setenv("PATH", saved_["PATH"].c_str(), 1);
        if (saved_.count("HOME")) setenv("HOME", saved_["HOME"].c_str(), 1);
        // mkdtemp replaces the six X characters in place, so after the call the array holds the
        // name of the folder it created, with owner-only access.
        char pattern[] = "/tmp/plaitor-posix-XXXXXX";
        // A fatal failure in SetUp ends this function, and googletest then does not run the test
        // body.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Drive C is mapped to a subfolder named c, so no test that uses C: touches a real data
        // folder.
        driveC_ = dir_ + "/c";
        fs::create_directory(driveC_);
        setenv("PLAITOR_DRIVE_C", driveC_.c_str(), 1);
    }

    // Each variable that had a value before the test gets it back, and each one that was absent is
    // unset again, whatever the test did to it.
    void TearDown() override {
        for (const std::string& name : TouchedVariables()) {
            auto it = saved_.find(name);
            if (it == saved_.end())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), it->second.c_str(), 1);
        }
        // The owner regains full access to the test folder itself before removal, since some tests
        // take it away. The error code is ignored, so cleanup neither throws nor stops halfway.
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
        // The shebang line is prepended and the file is made executable with mode 0755, so the
        // backend can run it as a program.
        WriteHost(hostPath, "#!/bin/sh\n" + body);
        chmod(hostPath.c_str(), 0755);
    }

    // googletest builds a new fixture object for each test, so each test gets its own backend with
    // no state left by another.
    PosixBackend backend_;
    std::string dir_;
    std::string driveC_;
    // Holds the value each touched variable had before the test. A name that is absent here was
    // unset, and TearDown unsets it again.
    std::map<std::string, std::string> saved_;
};

// ---------------------------------------------------------------- path mapping

TEST_F(PosixBackendTest, HostPathMapsDrivesLikeTheHomePlatformsEmulators) {
    // The folder is given with a trailing slash, so "Q:\k" must come out as dir_/q/k with a single
    // slash between the parts.
    setenv("PLAITOR_DRIVE_Q", (dir_ + "/q/").c_str(), 1);  // trailing slash
    // Each case pairs drive-form text with the expected host path. An empty host path means
    // HostPath refuses the text: an unmapped letter, a network name, or empty text. Text that is
    // already a host path passes through unchanged.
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
    // The case name is streamed into the failure message, so a failing row names itself.
    for (const auto& c : cases) EXPECT_EQ(HostPath(c.text), c.host) << c.name;
}

TEST_F(PosixBackendTest, LeadingBackslashIsTheRootOfZWhereverZLies) {
    // Once Z is mapped to the test folder, a leading backslash and "Z:" both resolve inside it. A
    // host path outside every drive folder then has no drive form, and DrivePath returns an empty
    // string.
    setenv("PLAITOR_DRIVE_Z", dir_.c_str(), 1);
    EXPECT_EQ(HostPath("\\a\\b"), dir_ + "/a/b");
    EXPECT_EQ(HostPath("Z:\\a"), dir_ + "/a");
    EXPECT_EQ(DrivePath(dir_ + "/a"), "Z:\\a");
    EXPECT_EQ(DrivePath("/elsewhere"), "") << "no drive holds it";
}

TEST_F(PosixBackendTest, DefaultDriveCIsCreatedInTheUsersDataFolder) {
    // With the C setting removed, C falls back to the user's data folder. Here that is
    // XDG_DATA_HOME/plaitor/drive_c inside the test folder.
    unsetenv("PLAITOR_DRIVE_C");
    setenv("XDG_DATA_HOME", (dir_ + "/xdg").c_str(), 1);
    std::string folder = dir_ + "/xdg/plaitor/drive_c";
    // DrivePath already maps paths in C's default folder before the folder exists. HostPath on a
    // C: path is the step that creates it, as the next checks show.
    EXPECT_EQ(DrivePath(folder + "/x"), "C:\\x") << "known before it exists";
    EXPECT_FALSE(fs::exists(folder)) << "DrivePath creates nothing";
    EXPECT_EQ(HostPath("C:\\FileLoc"), folder + "/FileLoc");
    EXPECT_TRUE(fs::is_directory(folder));

    // Without XDG_DATA_HOME, the default falls back to HOME/.local/share, and HostPath creates the
    // folder there instead.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    EXPECT_EQ(HostPath("C:\\a"), dir_ + "/home/.local/share/plaitor/drive_c/a");
    EXPECT_TRUE(fs::is_directory(dir_ + "/home/.local/share/plaitor/drive_c"));
}

TEST_F(PosixBackendTest, DrivePathPrefersTheLongestDriveFolder) {
    // D is placed inside C's folder, so a path under D matches both drives. The longer folder, D,
    // must win.
    setenv("PLAITOR_DRIVE_D", (driveC_ + "/d").c_str(), 1);
    // The relative case expects DrivePath of the working directory followed by "\rel\x", so the
    // result holds wherever the test runs.
    std::string cwd = fs::current_path().string();
    // "name that only starts like C's folder": dir_/cx shares its first characters with dir_/c but
    // not a whole path part, so it must stay on Z.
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
    // Each case runs DrivePath and names itself in the failure message.
    for (const auto& c : cases) EXPECT_EQ(DrivePath(c.host), c.text) << c.name;
}

TEST_F(PosixBackendTest, DrivePathAndHostPathRoundTrip) {
    // The round trip covers a path under Z, one under C with a blank in it, one under a drive E
    // set for this test, and a file beside C's folder.
    setenv("PLAITOR_DRIVE_E", (dir_ + "/e").c_str(), 1);
    for (std::string host : {std::string("/usr/lib/x"), driveC_ + "/a b/c", dir_ + "/e/f", dir_ + "/x.txt"})
        EXPECT_EQ(HostPath(DrivePath(host)), host) << host;
}

// ---------------------------------------------------------------- command lines

TEST(SplitCommandLineTest, FollowsTheHomePlatformsRules) {
    using Parts = std::vector<std::string>;
    // Blanks and tabs between parts collapse, and a line of blanks alone gives no parts. "p ab\"c
    // d\"e" shows that quotes can open and close inside an argument, joining "ab", "c d" and "e"
    // into "abc de".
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
        {"p a\\\"b", {"p", "a\"b"}},          // \" is a quote
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},  // 2 backslashes + quote: 1 and the quote groups
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},    // 3 backslashes + quote: 1 and a literal quote
        {"p a\\\\b", {"p", "a\\\\b"}},        // backslashes not before a quote stay
        {"p \"\"", {"p", ""}},                // empty argument
        {"p \"a\"\"b\"", {"p", "a\"b"}},      // "" inside quotes
        {"p \"unclosed arg", {"p", "unclosed arg"}},
    };
    // The raw line is streamed into the failure message, so a failing row shows its input.
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.parts) << c.line;
}

// ---------------------------------------------------------------- existence

// Rows of the host's own; the common rules are in the conformance suite.
TEST_F(PosixBackendTest, TestFileSeesRegularFilesAndTheirOwnNames) {
    // The mixed-case name checks that TestFile reports the name as stored on disk, not as it was
    // asked for.
    fs::create_directory(Host("Sub"));
    WriteHost(Host("Sub/MiXed.Txt"), "x");
    // Two links pointing at each other form a loop. Resolving loopA then fails with a loop error
    // rather than "not found", and TestFile must report Unknown, not Missing.
    symlink(Host("loopA").c_str(), Host("loopB").c_str());
    symlink(Host("loopB").c_str(), Host("loopA").c_str());
    // A single 300-character name is longer than common file systems allow for one path part, so
    // its existence cannot be known.
    struct {
        const char* name;
        std::string text;
        Existence existence;
        std::string ownName;
    } cases[] = {
        {"forward slashes", Text("Sub/MiXed.Txt"), Existence::Exists, "MiXed.Txt"},
        {"unmapped drive", "D:\\x.txt", Existence::Missing, ""},
        {"name too long", Text(std::string(300, 'n')), Existence::Unknown, ""},
        {"symlink loop", Text("loopA"), Existence::Unknown, ""},
    };
    // The out-name starts as "untouched", which shows that TestFile writes it only when the file
    // exists.
    for (const auto& c : cases) {
        std::string name = "untouched";
        EXPECT_EQ(backend_.TestFile(c.text, &name), c.existence) << c.name;
        EXPECT_EQ(name, c.existence == Existence::Exists ? c.ownName : "untouched") << c.name;
    }
}

TEST_F(PosixBackendTest, TestFileIsUnknownInAFolderItMayNotSearch) {
    // Root passes search-permission checks, so the closed folder would still be searchable and the
    // case would not arise.
    if (geteuid() == 0) GTEST_SKIP() << "root may search every folder";
    fs::create_directory(Host("closed"));
    WriteHost(Host("closed/f"), "x");
    // Mode 0 takes away search permission. The stat of closed/f then fails with "permission
    // denied" rather than "not found", so the answer must be Unknown.
    chmod(Host("closed").c_str(), 0);
    EXPECT_EQ(backend_.TestFile(Text("closed/f"), nullptr), Existence::Unknown);
    // Access is given back so that TearDown's remove_all can enter the folder.
    chmod(Host("closed").c_str(), 0700);
}

// ---------------------------------------------------------------- length and time

TEST_F(PosixBackendTest, LastWriteTimeIsLocalTimeWithNanoseconds) {
    WriteHost(Host("f"), "x");
    // The fields describe 2004-03-12 15:03:08 local time. tm_isdst of -1 lets mktime decide
    // whether summer time applied on that date.
    struct tm local {};
    local.tm_year = 2004 - 1900;
    local.tm_mon = 3 - 1;
    local.tm_mday = 12;
    local.tm_hour = 15;
    local.tm_min = 3;
    local.tm_sec = 8;
    local.tm_isdst = -1;
    // Access time and modification time both get the same whole seconds plus 123456789
    // nanoseconds. The second entry is the modification time that LastWriteTime reads.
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
    // An existing file gets a nonzero identity, which later tests use to tell one file from
    // another.
    EXPECT_NE(time->identity, 0u);
    // A missing file and a folder (the test folder itself, in drive form) both give no time.
    EXPECT_EQ(backend_.LastWriteTime(Text("missing")), std::nullopt);
    EXPECT_EQ(backend_.LastWriteTime(OnZ(dir_)), std::nullopt);
}

// ---------------------------------------------------------------- delete, rename, replace

TEST_F(PosixBackendTest, ReplaceIsAtomicForAReader) {
    // The reader thread opens the target over and over. misses counts failed opens, torn counts
    // reads that were not exactly 100 bytes, and reads counts complete reads.
    const std::string target = Host("target");
    WriteHost(target, std::string(100, 'a'));
    std::atomic<bool> done{false};
    std::atomic<int> misses{0}, torn{0}, reads{0};
    // A replacement that left the target name absent for a moment would show up as a miss. One
    // that rewrote the target in place could show up as a short read.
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
    // 300 replacements are made, each with a fresh 100-byte file whose letter cycles from a to z.
    for (int i = 0; i < 300; ++i) {
        WriteHost(Host("next"), std::string(100, static_cast<char>('a' + i % 26)));
        ASSERT_TRUE(backend_.ReplaceFile(Text("next"), Text("target")));
    }
    done = true;
    reader.join();
    // At least one read must have completed, or the reader never overlapped the replacements and
    // the zero counts would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(misses.load(), 0) << "the target was missing for a moment";
    EXPECT_EQ(torn.load(), 0);
}

// ---------------------------------------------------------------- standard output

// Runs `body` in a child process whose standard output is `out` (closed
// when -1), SIGPIPE at its default disposition unless `ignorePipe`; returns
// the child's wait status.
int RunWithStandardOutput(int out, bool ignorePipe, const std::function<int()>& body) {
    // The child sets its SIGPIPE disposition, arranges file number 1, runs the body and leaves
    // through _exit. This skips the exit handlers and stdio flushing the child inherited from the
    // test process.
    pid_t child = fork();
    if (child == 0) {
        // The disposition is set in every case, because an ignored SIGPIPE inherited from whoever
        // started the tests would change which pipe outcome happens.
        signal(SIGPIPE, ignorePipe ? SIG_IGN : SIG_DFL);
        if (out >= 0)
            dup2(out, 1);
        else
            close(1);
        // The body's result becomes the exit code. Only its low eight bits survive, which is
        // enough for the small codes used here.
        _exit(body());
    }
    int status = 0;
    // waitpid blocks until the child has ended. The raw status is decoded afterwards by ExitedWith
    // or by the signal macros.
    waitpid(child, &status, 0);
    return status;
}

// Writes through the file number of the platform layer's standard output:
// 0 when every step succeeds, else the step that failed (1 open, 2 write,
// 3 flush, 4 close); `reason` receives LastError() at a failure.
int WriteToStandardOutput(PosixBackend& backend, const std::string& text, std::string* reason = nullptr) {
    // Installing the backend makes it the one used by the free functions below. It is removed
    // again with nullptr before returning.
    InstallBackend(&backend);
    int file = OpenStandardOutput();
    // File number 0 means the open failed. The chain stops at the first failing step: a failed
    // WriteText gives 2, and Flush is then never called.
    int failed = file == 0 ? 1 : !WriteText(file, text) ? 2 : !Flush(file) ? 3 : 0;
    // LastError is read right after the failure, before Close can replace the reason.
    if (failed && reason) *reason = LastError();
    // Close is tried whenever a file was opened, even after a failed write. A failed close counts
    // only when nothing failed before it, so the first failure is the one reported.
    if (file != 0 && !Close(file) && !failed) failed = 4;
    InstallBackend(nullptr);
    return failed;
}

// A process ended by a signal is not an exit, so it is false whatever the code.
bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST_F(PosixBackendTest, StandardOutputWritesWhereTheShellSetItUp) {
    // `{ echo HEADER; plaitor ...; echo FOOTER; } >> kept`: appended, in order.
    WriteHost(Host("kept"), "HEADER\n");
    // O_APPEND opens the file the way a shell's >> does. The child inherits this description as
    // its standard output.
    int kept = open(Host("kept").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(kept, 0);
    int status = RunWithStandardOutput(kept, false, [&] {
        int failed = WriteToStandardOutput(backend_, "merged\n");
        // Closing the file number leaves the process's own output open.
        if (!failed && write(1, "FOOTER\n", 7) != 7) failed = 5;
        return failed;
    });
    close(kept);
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    // HEADER, merged, FOOTER in this order shows that every write was appended in sequence to the
    // shared file.
    EXPECT_EQ(ReadHost(Host("kept")), "HEADER\nmerged\nFOOTER\n");
}

TEST_F(PosixBackendTest, StandardOutputIntoAPipeAndItsFailures) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child writes "through" into the pipe. The parent then closes its write end, so the read
    // sees only what the child wrote.
    int status = RunWithStandardOutput(fds[1], false, [&] { return WriteToStandardOutput(backend_, "through"); });
    close(fds[1]);
    char got[16] = {};
    // The child has already ended, since RunWithStandardOutput waits for it. The seven bytes fit
    // in the pipe's buffer, so the child never blocked.
    EXPECT_EQ(read(fds[0], got, sizeof got), 7);
    close(fds[0]);
    EXPECT_TRUE(ExitedWith(status, 0)) << "a pipe has nothing to flush: " << status;
    EXPECT_EQ(std::string(got), "through");

    // The reader went away: the process ends quietly by SIGPIPE.
    ASSERT_EQ(pipe(fds), 0);
    // With the only read end closed, a write raises SIGPIPE. At the default disposition this kills
    // the child before the body returns, so the added 10 would appear only if it returned.
    close(fds[0]);
    status = RunWithStandardOutput(fds[1], false, [&] { return WriteToStandardOutput(backend_, "lost") + 10; });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;

    // Where SIGPIPE was ignored by whoever started the process, the write
    // fails with the reason.
    status = RunWithStandardOutput(fds[1], true, [&] {
        std::string reason;
        int failed = WriteToStandardOutput(backend_, "lost", &reason);
        return failed == 2 && reason == std::strerror(EPIPE) ? 0 : 10 + failed;
    });
    // The parent's write end is closed only after both pipe cases have used it.
    close(fds[1]);
    EXPECT_TRUE(ExitedWith(status, 0)) << status;

    // /dev/full accepts an open but fails every write with ENOSPC. The case is skipped where the
    // device cannot be opened.
    int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        status = RunWithStandardOutput(full, false, [&] {
            std::string reason;
            int failed = WriteToStandardOutput(backend_, "lost", &reason);
            return failed == 2 && reason == std::strerror(ENOSPC) ? 0 : 10 + failed;
        });
        close(full);
        EXPECT_TRUE(ExitedWith(status, 0)) << "/dev/full: " << status;
    }

    // With file number 1 closed, OpenStandardOutput returns 0, so the child exits with step 1.
    status = RunWithStandardOutput(-1, false, [&] { return WriteToStandardOutput(backend_, "none"); });
    EXPECT_TRUE(ExitedWith(status, 1)) << "no standard output: no file number";
}

// ---------------------------------------------------------------- shared folders

TEST_F(PosixBackendTest, OthersCanWriteSeesOwnersAndWriteBits) {
    // A folder or file counts as writable by others when a group or other write bit is set: 0775
    // and 0757 are. The shared 01777 includes the other write bit, while 0755 and 0700 have
    // neither.
    struct {
        const char* name;
        mode_t mode;
        bool others;
    } cases[] = {
        {"ours, 0755", 0755, false},
        {"ours, 0700", 0700, false},
        {"shared like /tmp, 1777", 01777, true},
        {"group may write, 0775", 0775, true},
        {"others may write, 0757", 0757, true},
    };
    for (const auto& c : cases) {
        // Each mode is applied to a folder and to a file. The file gets only the low nine bits,
        // and the folder is removed at the end of each round so it can be created afresh.
        fs::create_directory(Host("d"));
        chmod(Host("d").c_str(), c.mode);
        EXPECT_EQ(backend_.OthersCanWrite(Text("d")), c.others) << c.name;
        WriteHost(Host("f"), "x");
        chmod(Host("f").c_str(), c.mode & 0777);
        EXPECT_EQ(backend_.OthersCanWrite(Text("f")), c.others) << c.name << " (a file)";
        fs::remove_all(Host("d"));
    }
    // A missing path gives false.
    EXPECT_FALSE(backend_.OthersCanWrite(Text("missing")));
    struct stat root {};
    ASSERT_EQ(stat("/", &root), 0);
    // The root check runs only where / itself has no group or other write bit. Where it does have
    // one, the expected answer would not hold.
    if (!(root.st_mode & (S_IWGRP | S_IWOTH))) {
        EXPECT_FALSE(backend_.OthersCanWrite("Z:")) << "root owns /";
    }
    // Giving a folder to another user needs root, so other users print a note and end the test
    // here.
    if (geteuid() != 0) {
        std::cout << "[  SKIPPED ] a folder of another user: only root can give one away\n";
        return;
    }
    fs::create_directory(Host("theirs"));
    // The folder is given to a user and group other than this process's. Its mode stays 0755, so
    // the owner check alone must make the answer true.
    ASSERT_EQ(chown(Host("theirs").c_str(), 65534, 65534), 0);
    chmod(Host("theirs").c_str(), 0755);
    EXPECT_TRUE(backend_.OthersCanWrite(Text("theirs"))) << "owned by another user";
}

class SharedFolderTest : public PosixBackendTest {
protected:
    // The shared folder gets mode 01777, like /tmp. own_ is the name PrivateFolder is expected to
    // use: "plaitor-" plus the effective user id, for example "plaitor-1000" for user 1000.
    void SetUp() override {
        PosixBackendTest::SetUp();
        fs::create_directory(Host("shared"));
        ASSERT_EQ(chmod(Host("shared").c_str(), 01777), 0);
        own_ = "plaitor-" + std::to_string(geteuid());
    }
    std::string own_;
};

TEST_F(SharedFolderTest, PrivateFolderIsMadeForThisUserOnly) {
    // The first call creates the private folder and returns it in drive form.
    std::string folder = backend_.PrivateFolder(Text("shared"));
    EXPECT_EQ(folder, Text("shared\\" + own_));
    struct stat st {};
    // lstat rather than stat looks at the entry itself, so a link to a folder would fail the
    // S_ISDIR check.
    ASSERT_EQ(lstat(Host("shared/" + own_).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(backend_.PrivateFolder(Text("shared")), folder) << "found again";

    // After the folder is opened to everyone, the next call must return the same folder with its
    // mode tightened back to 0700.
    chmod(Host("shared/" + own_).c_str(), 0777);
    EXPECT_EQ(backend_.PrivateFolder(Text("shared")), folder);
    ASSERT_EQ(lstat(Host("shared/" + own_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "access of others taken away";

    // The test folder comes from mkdtemp with owner-only access, so nobody else can write there.
    // PrivateFolder returns it unchanged, without a subfolder.
    EXPECT_EQ(backend_.PrivateFolder(OnZ(dir_)), OnZ(dir_)) << "a folder of our own serves as it is";
    // A base folder that does not exist gives an empty string.
    EXPECT_EQ(backend_.PrivateFolder(Text("missing")), "");
}

TEST_F(SharedFolderTest, PrivateFolderRefusesWhatAnotherUserPlanted) {
    // A link to a folder that passes every test but is not the one made.
    fs::create_directory(Host("elsewhere"));
    chmod(Host("elsewhere").c_str(), 0700);
    // The link in the shared folder points to a 0700 folder of this user. Through the link, owner
    // and mode would both pass, and only the entry itself shows it is a link.
    ASSERT_EQ(symlink(Host("elsewhere").c_str(), Host("shared/" + own_).c_str()), 0);
    // The reason is cleared first, so the following check shows that PrivateFolder set a specific
    // reason of its own.
    SetLastError("");
    EXPECT_EQ(backend_.PrivateFolder(Text("shared")), "") << "a symbolic link";
    EXPECT_NE(LastError(), "unknown error");
    // fs::remove deletes the link itself, not the folder it points to.
    fs::remove(Host("shared/" + own_));

    // A plain file under the expected name must be refused as well.
    WriteHost(Host("shared/" + own_), "x");
    EXPECT_EQ(backend_.PrivateFolder(Text("shared")), "") << "a file";
    fs::remove(Host("shared/" + own_));

    // The rest of the test needs root, because a folder is given to another user.
    if (geteuid() != 0) GTEST_SKIP() << "a folder of another user: only root can give one away";
    fs::create_directory(Host("shared/" + own_));
    chmod(Host("shared/" + own_).c_str(), 0700);
    ASSERT_EQ(chown(Host("shared/" + own_).c_str(), 65534, 65534), 0);
    SetLastError("");
    EXPECT_EQ(backend_.PrivateFolder(Text("shared")), "") << "a folder of another user";
    EXPECT_NE(LastError(), "unknown error");
    struct stat st {};
    ASSERT_EQ(lstat(Host("shared/" + own_).c_str(), &st), 0);
    // The refused folder is left with its foreign owner: PrivateFolder does not take it over.
    EXPECT_EQ(st.st_uid, 65534u) << "left as it is";
}

TEST_F(SharedFolderTest, OpensThereNeverFollowAPlantedLink) {
    // The link in the shared folder points at a file of this user holding "precious". Any write
    // through the link would change that file.
    WriteHost(Host("victim"), "precious");
    ASSERT_EQ(symlink(Host("victim").c_str(), Host("shared/out.txt").c_str()), 0);
    struct {
        const char* name;
        OpenMode mode;
    } cases[] = {
        {"write", OpenMode::Write},
        {"append", OpenMode::Append},
        {"binary", OpenMode::Binary},
        {"new", OpenMode::CreateNew},
    };
    // Each writing mode must be refused. CreateNew fails with EEXIST because the name already
    // exists as a link; the other modes fail with ELOOP.
    for (const auto& c : cases) {
        SetLastError("");
        EXPECT_EQ(backend_.OpenRaw(Text("shared\\out.txt"), c.mode), nullptr) << c.name;
        EXPECT_EQ(LastError(), std::strerror(c.mode == OpenMode::CreateNew ? EEXIST : ELOOP)) << c.name;
    }
    // CreateExclusive must not create anything through the link either.
    EXPECT_FALSE(backend_.CreateExclusive(Text("shared\\out.txt")));
    EXPECT_EQ(ReadHost(Host("victim")), "precious");
    // Opening for reading through the planted link is still allowed.
    auto reader = backend_.OpenRaw(Text("shared\\out.txt"), OpenMode::Read);
    EXPECT_TRUE(reader) << "reading through a link harms nothing";

    // A lock file planted as a link: neither created through nor locked.
    ASSERT_EQ(symlink(Host("victim.lock").c_str(), Host("shared/bank.lock").c_str()), 0);
    SetLastError("");
    // Locking "shared\bank" uses the file "bank.lock", which is planted here as a link. LockPath
    // returns 0 with ELOOP, and the link's target is never created.
    EXPECT_EQ(backend_.LockPath(Text("shared\\bank")), 0);
    EXPECT_EQ(LastError(), std::strerror(ELOOP));
    EXPECT_FALSE(fs::exists(Host("victim.lock")));

    // In a folder of this user's own, a link is the user's and is followed.
    ASSERT_EQ(symlink(Host("victim").c_str(), Host("mine.txt").c_str()), 0);
    // The link in the test folder, which belongs to this user, is followed. Appending "!" reaches
    // the target file.
    auto mine = backend_.OpenRaw(Text("mine.txt"), OpenMode::Append);
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->Write("!", 1));
    EXPECT_TRUE(mine->Close());
    EXPECT_EQ(ReadHost(Host("victim")), "precious!");
}

// ---------------------------------------------------------------- access

TEST_F(PosixBackendTest, ANewFileBesideAnotherTakesItsOwnerWhereAllowed) {
    WriteHost(Host("bank"), "x");
    // The bank file gets mode 0640. When running as root it is also given to another user and
    // group.
    ASSERT_EQ(chmod(Host("bank").c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(Host("bank").c_str(), 65534, 65534), 0);
    }
    InstallBackend(&backend_);
    std::string made;
    // OpenNewBeside creates a new file next to the bank and stores its drive-form name in made.
    // The file must take the bank's mode, and under root also its owner and group.
    int file = OpenNewBeside(Text("bank"), made);
    EXPECT_NE(file, 0) << LastError();
    EXPECT_TRUE(Close(file));
    InstallBackend(nullptr);
    struct stat st {};
    // made is in drive form, so HostPath turns it back into a host path for stat.
    ASSERT_EQ(stat(HostPath(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The skip comes after the mode check, so other users still check the mode.
    if (!root) GTEST_SKIP() << "giving a file to another user needs root";
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

// ---------------------------------------------------------------- locks

TEST_F(PosixBackendTest, LocksOfOtherProcessesExcludeByKind) {
    // Among the four pairs of held and wanted lock kinds, only a shared lock wanted while a shared
    // lock is held does not wait.
    struct {
        LockKind held, wanted;
        bool waits;
    } cases[] = {
        {LockKind::Exclusive, LockKind::Exclusive, true},
        {LockKind::Exclusive, LockKind::Shared, true},
        {LockKind::Shared, LockKind::Exclusive, true},
        {LockKind::Shared, LockKind::Shared, false},
    };
    for (const auto& c : cases) {
        std::string name = std::string(c.held == LockKind::Shared ? "shared" : "exclusive") + " held, " +
                           (c.wanted == LockKind::Shared ? "shared" : "exclusive") + " wanted";
        // This process takes the lock on "bank" first. The forked child uses its own backend to
        // ask for the same lock in the wanted kind, and exits 0 once it gets it.
        int id = backend_.LockPath(Text("bank"), c.held);
        ASSERT_GT(id, 0) << name;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PosixBackend other;
            _exit(other.LockPath(Text("bank"), c.wanted) > 0 ? 0 : 1);
        }
        int status = 0;
        // The child is polled without blocking for up to 400 ms. A child that ended did not wait;
        // one still running is taken to be blocked on the lock.
        bool ended = Eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, 400);
        EXPECT_EQ(ended, !c.waits) << name;
        // Unlocking releases a child that was waiting, so it can get its lock and exit.
        backend_.UnlockPath(id);
        // A child that was still running is reaped here with a blocking wait. Its exit code 0 then
        // shows it got the lock after the unlock.
        if (!ended) {
            ASSERT_EQ(waitpid(child, &status, 0), child);
        }
        EXPECT_TRUE(ExitedWith(status, 0)) << name;
    }
}

TEST_F(PosixBackendTest, TheLockFileMustBeARegularFile) {
    // "folder.lock" is a directory and "fifo.lock" a named pipe, so LockPath of "folder" and of
    // "fifo" meets a lock file that is not a regular file.
    fs::create_directory(Host("folder.lock"));
    ASSERT_EQ(mkfifo(Host("fifo.lock").c_str(), 0600), 0);
    for (const char* name : {"folder", "fifo"}) {
        // Each case must return 0 and set a specific reason rather than the generic one.
        SetLastError("");
        EXPECT_EQ(backend_.LockPath(Text(name)), 0) << name;
        EXPECT_NE(LastError(), "unknown error") << name;
    }
}

// ---------------------------------------------------------------- environment

TEST_F(PosixBackendTest, GetEnvGivesHostFoldersInDriveForm) {
    // TEMP, TMP and QIRO holding absolute host paths come back in drive form, with a trailing
    // slash dropped ("/q/" gives "Z:\q"). Relative values and values already in drive form stay as
    // they are. PLAITOR_TEST_VAR is not converted at all.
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
    // An unset variable gives an empty string.
    unsetenv("TEMP");
    EXPECT_EQ(backend_.GetEnv("TEMP"), "");
}

TEST_F(PosixBackendTest, RunDirectoryIsTheSettingOrTheBuildTreesExecutableFolder) {
    // The setting is given as a host path and returned in drive form, with a trailing slash
    // dropped ("C:\app"). Without the setting, the run directory is the executable's folder,
    // because the test binary runs from a build tree.
    setenv("PLAITOR_RUN_DIR", Host("run").c_str(), 1);
    EXPECT_EQ(backend_.RunDirectory(), Text("run"));
    setenv("PLAITOR_RUN_DIR", (driveC_ + "/app/").c_str(), 1);
    EXPECT_EQ(backend_.RunDirectory(), "C:\\app");
    unsetenv("PLAITOR_RUN_DIR");
    EXPECT_EQ(backend_.RunDirectory(), backend_.ExeDirectory()) << "the test runs from its build tree";
}

// The run directory of an executable in a given folder: the setting first;
// beside the executable only in a build tree (the marker file) that can be
// written; else the user's data folder, created when missing.
TEST_F(PosixBackendTest, RunDirectoryOfABuildTreeOrAnInstalledProgram) {
    // There are three executable folders: one marked by a marker file, one unmarked, and one where
    // the marker name is a folder. A home folder is created as well.
    const std::string marked = Host("build/app");
    const std::string unmarked = Host("prefix/bin");
    const std::string markerIsAFolder = Host("odd/bin");
    fs::create_directories(marked);
    fs::create_directories(unmarked);
    fs::create_directories(markerIsAFolder + "/" + BuildTreeMarker);
    WriteHost(marked + "/" + BuildTreeMarker, "build tree\n");
    fs::create_directories(Host("home"));
    struct {
        const char* name;
        std::string exeFolder;
        std::string runDirSetting;  // empty: unset
        std::string xdgDataHome;    // empty: unset
        std::string expected;       // host path
    } cases[] = {
        {"setting wins over the build tree", marked, Host("run"), "", Host("run")},
        {"setting wins for an installed program", unmarked, Host("run"), Host("xdg"), Host("run")},
        {"build tree: beside the executable", marked, "", Host("xdg"), marked},
        {"installed: the data folder", unmarked, "", Host("xdg"), Host("xdg") + "/plaitor"},
        {"installed, no XDG_DATA_HOME: under HOME", unmarked, "", "", Host("home") + "/.local/share/plaitor"},
        {"a relative XDG_DATA_HOME is ignored", unmarked, "", "xdg", Host("home") + "/.local/share/plaitor"},
        {"a marker that is no file marks nothing", markerIsAFolder, "", "", Host("home") + "/.local/share/plaitor"},
        {"no executable folder", "", "", "", Host("home") + "/.local/share/plaitor"},
    };
    // HOME is set once for all cases; each case decides whether XDG_DATA_HOME is set.
    setenv("HOME", Host("home").c_str(), 1);
    for (const auto& c : cases) {
        // The data folders are removed before each case, so the check that a folder was created
        // holds for that case alone.
        fs::remove_all(Host("xdg"));
        fs::remove_all(Host("home/.local"));
        if (c.runDirSetting.empty())
            unsetenv("PLAITOR_RUN_DIR");
        else
            setenv("PLAITOR_RUN_DIR", c.runDirSetting.c_str(), 1);
        if (c.xdgDataHome.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", c.xdgDataHome.c_str(), 1);
        // RunDirectoryFor answers in drive form, so the expected host path is converted with OnZ.
        EXPECT_EQ(RunDirectoryFor(c.exeFolder), OnZ(c.expected)) << c.name;
        // Only without a setting must the chosen folder exist afterwards; a set folder is only
        // returned, not checked.
        if (c.runDirSetting.empty()) {
            EXPECT_TRUE(fs::is_directory(c.expected)) << c.name << ": not created";
        }
    }
}

TEST_F(PosixBackendTest, ABuildTreeThatCannotBeWrittenRunsInTheDataFolder) {
    // Root writes into any folder, so the read-only build tree would still count as writable.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const std::string marked = Host("build/app");
    fs::create_directories(marked);
    WriteHost(marked + "/" + BuildTreeMarker, "build tree\n");
    // The build folder keeps read and search access for its owner but loses write access. The
    // marker can still be read, but the folder cannot be written.
    fs::permissions(marked, fs::perms::owner_read | fs::perms::owner_exec);
    setenv("XDG_DATA_HOME", Host("xdg").c_str(), 1);
    EXPECT_EQ(RunDirectoryFor(marked), OnZ(Host("xdg") + "/plaitor"));
    // Full access is given back so that cleanup can remove the folder.
    fs::permissions(marked, fs::perms::owner_all);
}

TEST_F(PosixBackendTest, NoRunDirectoryWithoutASettingAMarkerOrAHome) {
    const std::string unmarked = Host("prefix/bin");
    fs::create_directories(unmarked);
    // With no HOME, no XDG_DATA_HOME, no setting and no marker, there is no run directory, and the
    // answer is an empty string.
    unsetenv("HOME");
    EXPECT_EQ(RunDirectoryFor(unmarked), "");
}

TEST_F(PosixBackendTest, ExecutableNameAndFolderNameTheRunningProgram) {
    // /proc/self/exe links to the running binary. ExeName must be its stem without an extension,
    // and ExeDirectory its folder in drive form; joined with the file name, they map back to the
    // same path.
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string name = backend_.ExeName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name, fs::path(exe).stem().string());
    EXPECT_EQ(backend_.ExeDirectory(), OnZ(fs::path(exe).parent_path().string()));
    EXPECT_EQ(HostPath(backend_.ExeDirectory() + "\\" + fs::path(exe).filename().string()), exe);
}

// ---------------------------------------------------------------- clock

TEST_F(PosixBackendTest, ClockReadsLocalTime) {
    // The time is read before the backend calls, so the backend's readings can be no earlier than
    // it.
    time_t before = time(nullptr);
    LocalTime now = backend_.Now();
    float seconds = backend_.SecondsSinceMidnight();
    struct tm local {};
    localtime_r(&before, &local);
    int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // A day has 86400 seconds, so 86395 is five seconds before midnight. The date could change
    // between the readings and fail the day checks.
    if (expected > 86395) GTEST_SKIP() << "too close to midnight";
    EXPECT_EQ(now.year, local.tm_year + 1900);
    EXPECT_EQ(now.month, local.tm_mon + 1);
    EXPECT_EQ(now.day, local.tm_mday);
    // The backend's time of day must be no earlier than the time read first, and at most two
    // seconds later.
    int read = now.hour * 3600 + now.minute * 60 + now.second;
    EXPECT_LE(expected, read);
    EXPECT_LE(read, expected + 2);
    EXPECT_GE(now.nanosecond, 0);
    EXPECT_LT(now.nanosecond, 1000000000);
    // Seconds since midnight is a fraction: at least the whole-second reading and under two
    // seconds past it.
    EXPECT_GE(seconds, static_cast<float>(read));
    EXPECT_LT(seconds, static_cast<float>(read + 2));
}

// ---------------------------------------------------------------- time zones

// Instants of 2026 (seconds since 1970 UTC) and their offsets in a zone.
struct ZoneInstant {
    // Seconds since 1970 UTC, the offset from UTC expected in seconds at that instant, and a label
    // for failure messages.
    std::int64_t utc;
    int offset;
    const char* when;
};

constexpr std::int64_t January15 = 1768478400;            // 2026-01-15 12:00 UTC
constexpr std::int64_t July15 = 1784116800;               // 2026-07-15 12:00 UTC
constexpr std::int64_t BerlinSummerStarts = 1774746000;   // 2026-03-29 01:00 UTC
constexpr std::int64_t BerlinSummerEnds = 1792890000;     // 2026-10-25 01:00 UTC
constexpr std::int64_t NewYorkSummerStarts = 1772953200;  // 2026-03-08 07:00 UTC
constexpr std::int64_t NewYorkSummerEnds = 1793512800;    // 2026-11-01 06:00 UTC

// Berlin is 3600 seconds ahead of UTC in winter and 7200 ahead in summer. Each change is checked
// one second before it and at the instant itself.
const std::vector<ZoneInstant> BerlinInstants = {
    {January15, 3600, "winter"},
    {July15, 7200, "summer"},
    {BerlinSummerStarts - 1, 3600, "just before summer time"},
    {BerlinSummerStarts, 7200, "summer time begins"},
    {BerlinSummerEnds - 1, 7200, "just before winter time"},
    {BerlinSummerEnds, 3600, "winter time begins"},
};

// New York is 18000 seconds behind UTC in winter and 14400 behind in summer, with the same checks
// around each change.
const std::vector<ZoneInstant> NewYorkInstants = {
    {January15, -18000, "winter"},
    {July15, -14400, "summer"},
    {NewYorkSummerStarts - 1, -18000, "just before summer time"},
    {NewYorkSummerStarts, -14400, "summer time begins"},
    {NewYorkSummerEnds - 1, -14400, "just before winter time"},
    {NewYorkSummerEnds, -18000, "winter time begins"},
};

// Each test may change the process's zone: TZ and TZDIR are saved before it
// and restored after it, and the C library is told (tzset), so that no other
// test meets a zone a test chose. TZDIR is unset during the test: the host's
// own zone files are used unless a test says otherwise.
class PosixTimeZoneTest : public PosixBackendTest {
protected:
    // TZ and TZDIR are saved as optionals, so an unset variable can be told apart from an empty
    // one. The test stops unless the host's Berlin zone file exists.
    void SetUp() override {
        PosixBackendTest::SetUp();
        for (const char* name : {"TZ", "TZDIR"}) {
            const char* value = std::getenv(name);
            savedZone_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        unsetenv("TZDIR");
        ASSERT_TRUE(fs::is_regular_file("/usr/share/zoneinfo/Europe/Berlin"))
            << "the host's zone files are missing (package tzdata, see scripts/install-deps.sh)";
    }

    // Each variable gets its earlier value back, or is unset. tzset then makes the C library read
    // TZ again before the base class cleans up.
    void TearDown() override {
        for (const auto& [name, value] : savedZone_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        tzset();
        PosixBackendTest::TearDown();
    }

    // Every instant's offset, or a failure naming the zone and the instant.
    void ExpectOffsets(const std::string& zone, const std::vector<ZoneInstant>& instants) {
        // Each instant is checked separately, and its label and UTC second are streamed into the
        // failure message.
        for (const ZoneInstant& at : instants)
            EXPECT_EQ(backend_.LocalUtcOffset(at.utc), at.offset) << zone << ", " << at.when << " (" << at.utc << ")";
    }

    std::map<std::string, std::optional<std::string>> savedZone_;
};

// After each UseTimeZone, TZ must hold exactly the given name. Berlin is asked for again at the
// end, so its offsets must return after three other zones were in use.
TEST_F(PosixTimeZoneTest, UseTimeZoneSetsTheOffsetsOfTheNamedZoneWithItsSummerTime) {
    struct Case {
        std::string zone;
        std::vector<ZoneInstant> instants;
    };
    const Case cases[] = {
        {"Europe/Berlin", BerlinInstants},
        {"America/New_York", NewYorkInstants},
        {"UTC", {{January15, 0, "winter"}, {July15, 0, "summer"}}},
        {"Asia/Kolkata", {{January15, 19800, "winter"}, {July15, 19800, "summer"}}},
        {"Europe/Berlin", BerlinInstants},  // back again
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(backend_.UseTimeZone(c.zone)) << c.zone << ": " << LastError();
        EXPECT_STREQ(std::getenv("TZ"), c.zone.c_str());
        ExpectOffsets(c.zone, c.instants);
    }
}

TEST_F(PosixTimeZoneTest, NamesOfNoZoneFileAreRefusedAndLeaveTheZoneAsItWas) {
    ASSERT_TRUE(backend_.UseTimeZone("America/New_York"));
    // The refused names include unknown zones, absolute paths, empty text, ".." parts, a folder, a
    // trailing slash, and a data file that is no zone. The last is 15 characters with a NUL
    // inside, which a C string would cut to the valid "Europe/Berlin".
    const std::string refused[] = {
        "No/Such_Zone",
        "../etc/passwd",
        "/etc/localtime",
        "/usr/share/zoneinfo/Europe/Berlin",  // absolute, though a zone file
        "",
        "Europe/../Europe/Berlin",  // a ".." part, though it leads to a zone file
        "..",
        "Europe",          // a folder
        "Europe/Berlin/",  // not a folder
        "zone.tab",        // a file of the zone data that is no zone
        std::string("Europe/Berlin\0x", 15),
    };
    // After each refusal, TZ and every offset must still be New York's.
    for (const std::string& name : refused) {
        EXPECT_FALSE(backend_.UseTimeZone(name)) << "\"" << name << "\"";
        EXPECT_STREQ(std::getenv("TZ"), "America/New_York") << "\"" << name << "\"";
        ExpectOffsets("America/New_York after \"" + name + "\"", NewYorkInstants);
    }
}

TEST_F(PosixTimeZoneTest, ZoneFilesComeFromTzdirWhenSetAndMustStartAsZoneData) {
    ASSERT_TRUE(backend_.UseTimeZone("America/New_York"));
    // The test zone folder holds a copy of Berlin's zone file, a link to it, a text file naming a
    // zone, a three-byte file too short for zone data, and a named pipe.
    const std::string zones = Host("zones");
    fs::create_directories(zones + "/Test");
    fs::copy_file("/usr/share/zoneinfo/Europe/Berlin", zones + "/Test/Berlin");
    fs::create_symlink(zones + "/Test/Berlin", zones + "/Test/Link");
    WriteHost(zones + "/Test/Text", "Europe/Berlin\n");
    WriteHost(zones + "/Test/Short", "TZi");
    ASSERT_EQ(mkfifo((zones + "/Test/Fifo").c_str(), 0600), 0);
    // With TZDIR set, names are looked up only in this folder. "Europe/Berlin", which exists only
    // in the host's folder, is therefore refused.
    setenv("TZDIR", zones.c_str(), 1);
    struct Case {
        std::string name;
        bool taken;
    };
    const Case cases[] = {
        {"Test/Text", false},  {"Test/Short", false},    {"Test/Fifo", false},
        {"Test", false},       {"Europe/Berlin", false},  // a zone of the host's folder, not of TZDIR
        {"Test/Berlin", true}, {"Test/Link", true},
    };
    // current follows the last zone taken. After "Test/Berlin" and "Test/Link" the offsets must be
    // Berlin's; after a refusal they stay those of the zone before it.
    std::string current = "America/New_York";
    for (const Case& c : cases) {
        EXPECT_EQ(backend_.UseTimeZone(c.name), c.taken) << c.name;
        if (c.taken) current = c.name;
        EXPECT_STREQ(std::getenv("TZ"), current.c_str()) << c.name;
        ExpectOffsets(c.name + " (now " + current + ")",
                      current == "America/New_York" ? NewYorkInstants : BerlinInstants);
    }
}

TEST_F(PosixTimeZoneTest, NowAndFileTimesAreLocalTimesOfTheChosenZone) {
    WriteHost(Host("f"), "x");
    struct stat st {};
    ASSERT_EQ(::stat(Host("f").c_str(), &st), 0);
    // Seconds since 1970 of a local time read as if it were UTC.
    auto asUtc = [](int year, int month, int day, int hour, int minute, int second) {
        // timegm reads the fields as UTC. For a local time this gives the instant plus the zone's
        // offset: 14:00 in Berlin summer, which is 12:00 UTC, comes out 7200 seconds later than
        // the real instant.
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        return static_cast<std::int64_t>(timegm(&t));
    };
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Asia/Kolkata", "UTC"}) {
        ASSERT_TRUE(backend_.UseTimeZone(zone)) << zone;
        const std::optional<FileTime> written = backend_.LastWriteTime(Text("f"));
        ASSERT_TRUE(written) << zone;
        // The file's local time, read as UTC, must equal its modification second plus the offset
        // the backend gives for that second.
        EXPECT_EQ(asUtc(written->year, written->month, written->day, written->hour, written->minute, written->second),
                  st.st_mtim.tv_sec + backend_.LocalUtcOffset(st.st_mtim.tv_sec))
            << zone;
        // Now must fall between the second read before it and two seconds later, each shifted by
        // the offset at that second.
        const std::int64_t before = time(nullptr);
        const LocalTime now = backend_.Now();
        const std::int64_t read = asUtc(now.year, now.month, now.day, now.hour, now.minute, now.second);
        EXPECT_GE(read, before + backend_.LocalUtcOffset(before)) << zone;
        EXPECT_LE(read, before + 2 + backend_.LocalUtcOffset(before + 2)) << zone;
    }
}

TEST_F(PosixTimeZoneTest, OffsetsCanBeReadFromSeveralThreadsAtOnce) {
    ASSERT_TRUE(backend_.UseTimeZone("Europe/Berlin"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    // Four threads make 20000 lookups each. Thread r starts at instant r, so the threads ask for
    // different instants at the same time, and any wrong offset is counted.
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            for (int i = 0; i < 20000; ++i) {
                const ZoneInstant& at = BerlinInstants[static_cast<std::size_t>(i + r) % BerlinInstants.size()];
                if (backend_.LocalUtcOffset(at.utc) != at.offset) ++wrong;
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- programs

// True when this process has no child left, ended or not (no zombie of ours).
bool NoChildLeft() {
    // With WNOHANG, -1 with ECHILD comes back only when no child remains. A running child would
    // give 0, and an ended one its process id.
    int status = 0;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST_F(PosixBackendTest, ShellRunsAProgramWithItsArgumentsAndDetachedStdin) {
    fs::create_directory(Host("bin"));
    // The script writes each argument in brackets, a newline, and the target of its own file
    // number 0. It writes to a .tmp file and renames it, so the test never reads a half-written
    // result.
    WriteScript(Host("bin/rec"),
                "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.tmp\"\n"
                "echo >> \"$0.tmp\"\n"
                "readlink /proc/$$/fd/0 >> \"$0.tmp\"\n"
                "mv \"$0.tmp\" \"$0.out\"\n");
    // The program's path in drive form with ".exe", as a databank holds it.
    std::string line = "\"" + Text("bin\\rec.exe") + "\" \"a b\" c\\\"d \"\" 'q'";
    // Our stdin is a pipe while the program starts: it must not inherit it.
    int ownStdin = dup(0), pipeFds[2];
    // The line names the program in drive form with ".exe", though the file has no such ending.
    // The arguments are a quoted "a b", c\"d, an empty "" and 'q'. During Shell, file number 0 is
    // the read end of a pipe; afterwards it is restored and all three numbers are closed.
    ASSERT_EQ(pipe(pipeFds), 0);
    dup2(pipeFds[0], 0);
    std::int64_t id = backend_.Shell(line, StyleMinimisedNoFocus);
    dup2(ownStdin, 0);
    for (int fd : {ownStdin, pipeFds[0], pipeFds[1]}) close(fd);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(Host("bin/rec.out")); }));
    // The program got four arguments: the blank kept, \" turned into a quote, the empty argument,
    // and the single quotes kept literally. Its standard input was /dev/null, not the pipe.
    EXPECT_EQ(ReadHost(Host("bin/rec.out")), "[a b][c\"d][]['q']\n/dev/null\n");
    // The task must end and leave no zombie child of this process behind.
    EXPECT_TRUE(Eventually([&] { return backend_.TaskEnded(id); }));
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(PosixBackendTest, TaskEndedFollowsTheStartedProgram) {
    // sleep 30 runs long enough to be seen running. It runs in a session of its own and is not a
    // child of this process, so NoChildLeft holds while it still runs.
    std::int64_t id = backend_.Shell("/bin/sleep 30", StyleNormalFocus);
    ASSERT_GT(id, 0);
    EXPECT_FALSE(backend_.TaskEnded(id));
    EXPECT_NE(getsid(static_cast<pid_t>(id)), getsid(0)) << "runs in a session of its own";
    EXPECT_TRUE(NoChildLeft()) << "the program is not this process's child";
    // The id Shell returns is a process id, so SIGTERM can be sent to it directly.
    kill(static_cast<pid_t>(id), SIGTERM);
    EXPECT_TRUE(Eventually([&] { return backend_.TaskEnded(id); }));
    // Id 0 and this process's own id both count as ended, since neither is a task Shell started.
    EXPECT_TRUE(backend_.TaskEnded(0));
    EXPECT_TRUE(backend_.TaskEnded(getpid())) << "not a task of Shell";
}

TEST_F(PosixBackendTest, ShellReturnsZeroWhenNothingCanBeStarted) {
    // Every case starts nothing: empty or blank lines, a missing program, a script without execute
    // permission, an executable file of non-program bytes, a folder, an unmapped drive, and a name
    // not found on PATH. Each must return 0 and leave no child.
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
    // A fake xdg-open placed first on PATH writes its argument count and first argument, separated
    // by "|", into a temporary file. It then renames that file to "opened".
    void SetUp() override {
        PosixBackendTest::SetUp();
        fs::create_directory(Host("fakebin"));
        WriteScript(Host("fakebin/xdg-open"), "printf '%s|%s' \"$#\" \"$1\" > " + Host("opened.tmp") + "\nmv " +
                                                  Host("opened.tmp") + " " + Host("opened") + "\n");
        setenv("PATH", (Host("fakebin") + ":" + saved_["PATH"]).c_str(), 1);
    }

    // What the fake opener received, after a start.
    std::string Opened() {
        // The result is "nothing" if no file appears within ten seconds. The file is removed after
        // reading, so the next start is checked on its own.
        if (!Eventually([&] { return fs::exists(Host("opened")); })) return "nothing";
        std::string got = ReadHost(Host("opened"));
        fs::remove(Host("opened"));
        return got;
    }
};

TEST_F(StartCommandTest, StartHandsTheMappedPathAsOneArgument) {
    // The file name holds a blank, an apostrophe, quotes, an ampersand and a dollar. Passed
    // unquoted after Start, it must reach the opener as exactly one argument, equal to the host
    // path.
    fs::create_directory(Host("my docs"));
    const std::string file = "my docs/it's \"odd\" & $x.txt";
    WriteHost(Host(file), "x");
    EXPECT_GT(backend_.Shell("Start " + Text(file), StyleMinimisedNoFocus), 0);
    EXPECT_EQ(Opened(), "1|" + Host(file));
    // "sTaRt" in mixed case, with extra blanks and a quoted path followed by a blank, is still
    // recognised.
    EXPECT_GT(backend_.Shell("sTaRt   \"" + Text("my docs\\it's.txt") + "\" ", StyleMinimisedNoFocus), 0);
    EXPECT_EQ(Opened(), "1|" + Host("my docs/it's.txt"));
    // A C: path is handed over as its host path under C's folder.
    EXPECT_GT(backend_.Shell("Start C:\\Combined.txt", StyleMinimisedNoFocus), 0);
    EXPECT_EQ(Opened(), "1|" + driveC_ + "/Combined.txt");
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(StartCommandTest, StartFailsWithoutAnOpenerOrAHostPath) {
    // An unmapped drive has no host path, so nothing is opened and Shell returns 0.
    EXPECT_EQ(backend_.Shell("Start D:\\Combined.txt", StyleMinimisedNoFocus), 0);
    fs::create_directory(Host("empty"));
    // PATH now holds only an empty folder, so no opener can be found, and Shell returns 0 without
    // running the fake.
    setenv("PATH", Host("empty").c_str(), 1);
    EXPECT_EQ(backend_.Shell("Start C:\\Combined.txt", StyleMinimisedNoFocus), 0);
    EXPECT_FALSE(fs::exists(Host("opened")));
}

// A block told to be large keeps its bytes, and where the host makes large
// pages on request the part of its mapping that holds whole large pages is
// marked for them (VmFlags "hg" in /proc/self/smaps); blocks under 4 MB are
// left as they are.
// ---------------------------------------------------------------- following files

double CpuSecondsOfThisThread() {
    // RUSAGE_THREAD counts only the calling thread. User and system seconds are added, and their
    // microseconds are summed and divided by a million.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SteadySeconds() {
    // Seconds on the steady clock as a fraction, for measuring short waits.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST_F(PosixBackendTest, AFileCreatedWhereOneWasDeletedIsAnotherFile) {
    // The file is deleted and written again with the same contents, so only the file's identity
    // can tell the two apart.
    WriteHost(Host("log"), "first\n");
    const std::optional<FileTime> first = backend_.LastWriteTime(Text("log"));
    ASSERT_TRUE(first);
    struct stat before {};
    ASSERT_EQ(::stat(Host("log").c_str(), &before), 0);
    ASSERT_EQ(::unlink(Host("log").c_str()), 0);
    WriteHost(Host("log"), "first\n");
    struct stat after {};
    ASSERT_EQ(::stat(Host("log").c_str(), &after), 0);
    struct statx birth {};
    if (statx(AT_FDCWD, Host("log").c_str(), 0, STATX_BTIME, &birth) != 0 || (birth.stx_mask & STATX_BTIME) == 0)
        GTEST_SKIP() << "the file system keeps no birth times";
    // The check runs only where the file system reports birth times. The failure message says
    // whether the new file got the old inode number back.
    EXPECT_NE(backend_.LastWriteTime(Text("log"))->identity, first->identity)
        << (after.st_ino == before.st_ino ? "the inode number came back" : "another inode number");
}

TEST_F(PosixBackendTest, AnIdleWaitTakesItsTimeWithoutUsingTheProcessor) {
    // The watch covers an existing file and "later", which does not exist yet.
    WriteHost(Host("log"), "first\n");
    InstallBackend(&backend_);
    const int watch = WatchFiles({Text("log"), Text("later")});
    ASSERT_NE(watch, 0) << LastError();
    const double cpu = CpuSecondsOfThisThread();
    const double start = SteadySeconds();
    // Nothing changes, so the 300 ms wait must time out. It must take at least 295 ms and under
    // 600 ms, while the thread uses under 20 ms of processor time.
    EXPECT_EQ(WaitForChange(watch, 300), Wake::TimedOut);
    const double waited = SteadySeconds() - start;
    const double used = CpuSecondsOfThisThread() - cpu;
    EXPECT_GE(waited, 0.295);
    EXPECT_LT(waited, 0.6);
    EXPECT_LT(used, 0.02) << "the processor was busy for " << used * 1000 << " ms of the wait";
    // The measured processor time is recorded in the test report in microseconds.
    RecordProperty("idle_wait_cpu_microseconds", static_cast<int>(used * 1e6));
    EndWatch(watch);
    InstallBackend(nullptr);
}

// What `taskset -c 0` does to a program: kept to one processor, it is told
// one, whatever the machine has; let go, it is told them all again.
TEST_F(PosixBackendTest, ProcessorsAreThoseTheProcessMayRunOn) {
    // Processors must equal the number of processors this process may run on. It is then pinned to
    // the first allowed one and must see exactly one.
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(backend_.Processors(), static_cast<unsigned>(CPU_COUNT(&all)));
    // This finds the lowest processor in the allowed set.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned kept = backend_.Processors();
    // The full set is restored before the checks, so a failing check leaves the process on all its
    // processors.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(backend_.Processors(), static_cast<unsigned>(CPU_COUNT(&all)));
}

TEST_F(PosixBackendTest, AWatchOutlivesItsFolderBeingMovedAwayAndMadeAgain) {
    // The watched file lives in a folder that another thread renames away after 100 ms. After
    // another 100 ms the thread makes the folder again, holding a new four-byte file.
    fs::create_directory(Host("logs"));
    WriteHost(Host("logs/app.log"), "first\n");
    InstallBackend(&backend_);
    const int watch = WatchFiles({Text("logs\\app.log")});
    ASSERT_NE(watch, 0) << LastError();
    const std::uint64_t before = IdentityOf(Text("logs\\app.log"))->identity;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fs::rename(Host("logs"), Host("logs.1"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fs::create_directory(Host("logs"));
        WriteHost(Host("logs/app.log"), "new\n");
    });
    int wakes = 0;
    // The loop waits through each change until the file exists with length 4 and a new identity,
    // allowing at most 29 wakes. Each wait must report a change within five seconds.
    for (;;) {
        ASSERT_EQ(WaitForChange(watch, 5000), Wake::Changed) << "after " << wakes << " wakes";
        ASSERT_LT(++wakes, 30);
        const std::optional<FileIdentity> now = IdentityOf(Text("logs\\app.log"));
        if (now && now->length == 4 && now->identity != before) break;
    }
    other.join();
    // Watched again: the next write wakes at once.
    WriteHost(Host("logs/app.log"), "new\nmore\n");
    const double start = SteadySeconds();
    EXPECT_EQ(WaitForChange(watch, 5000), Wake::Changed);
    EXPECT_LT(SteadySeconds() - start, 0.2);
    EndWatch(watch);
    InstallBackend(nullptr);
}

// Each of the signals a terminal or a service manager sends to end a program,
// sent while the program waits: the wait ends promptly, and so does every
// later one; whether the waiting thread takes the signal itself or another
// thread of the program does. Played in a child process, since the
// handlers stay for the process's life; the child's exit code tells the
// first check that failed.
TEST_F(PosixBackendTest, AnInterruptEndsAWaitPromptly) {
    // A sender thread signals after 200 ms, either straight to the waiting thread or to the whole
    // process. Exit codes 10 to 17 name the first check that failed, for example 14 when the wait
    // ended more than 0.1 s after the signal.
    WriteHost(Host("log"), "first\n");
    const struct {
        const char* name;
        int signal;
        bool toTheWaiter;  // else the waiting thread blocks it and another takes it
    } cases[] = {{"SIGTERM to the waiter", SIGTERM, true}, {"SIGTERM to another thread", SIGTERM, false},
                 {"SIGINT to the waiter", SIGINT, true},   {"SIGINT to another thread", SIGINT, false},
                 {"SIGHUP to the waiter", SIGHUP, true},   {"SIGHUP to another thread", SIGHUP, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PosixBackend backend;
            InstallBackend(&backend);
            if (Interrupted()) _exit(10);
            if (!CatchInterrupts()) _exit(11);
            const int watch = WatchFiles({Text("log")});
            if (watch == 0) _exit(12);
            std::atomic<double> sentAt{0};
            const pthread_t waiter = pthread_self();
            sigset_t theSignal;
            sigemptyset(&theSignal);
            sigaddset(&theSignal, c.signal);
            // The waiting thread blocks the signal before creating the sender, which inherits the
            // mask and unblocks it for itself. A signal sent to the process therefore reaches the
            // sender, not the waiter.
            if (!c.toTheWaiter) pthread_sigmask(SIG_BLOCK, &theSignal, nullptr);
            std::thread sender([&] {
                pthread_sigmask(SIG_UNBLOCK, &theSignal, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                // The send time is stored before the signal is sent, so lateness is measured from
                // the send.
                sentAt = SteadySeconds();
                if (c.toTheWaiter)
                    pthread_kill(waiter, c.signal);
                else
                    kill(getpid(), c.signal);
            });
            const Wake wake = WaitForChange(watch, 5000);
            const double late = SteadySeconds() - sentAt.load();
            sender.join();
            if (wake != Wake::Interrupted) _exit(13);
            if (late > 0.1) _exit(14);
            if (!Interrupted()) _exit(15);
            const double again = SteadySeconds();
            // Once interrupted, every later wait must return Interrupted at once, and so must a
            // wait on watch 0.
            if (WaitForChange(watch, 5000) != Wake::Interrupted || SteadySeconds() - again > 0.1) _exit(16);
            if (WaitForChange(0, 5000) != Wake::Interrupted) _exit(17);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The message tells a failed check apart from a death by signal, giving the check's number
        // or the signal's.
        EXPECT_TRUE(ExitedWith(status, 0))
            << (WIFEXITED(status) ? "failed check " + std::to_string(WEXITSTATUS(status))
                                  : "ended by signal " + std::to_string(WTERMSIG(status)));
    }
}

TEST(LargeBlockTest, KeepsTheBytesAndMarksTheMappingWhereTheHostCan) {
    // Blocks of 4096 bytes and of 3 MB plus one byte stay unmarked. Blocks of 40 MB, and of 40 MB
    // plus 12345 bytes starting 3 bytes into the mapping, must be marked.
    struct Case {
        std::size_t size, offset;
        bool marked;
    } cases[] = {{4096, 0, false}, {(3u << 20) + 1, 0, false}, {40u << 20, 0, true}, {(40u << 20) + 12345, 3, true}};
    // Marking is checked only where the transparent huge page control file exists.
    const bool hostCan = fs::exists("/sys/kernel/mm/transparent_hugepage/enabled");
    // The VmFlags of the mapping that holds `at`.
    auto flagsOf = [](const void* at) {
        // Range lines of smaps parse as two hexadecimal numbers joined by "-". The first VmFlags
        // line after the range holding the address is returned with a trailing blank, so " hg "
        // also matches the last flag.
        std::ifstream smaps("/proc/self/smaps");
        const auto address = reinterpret_cast<std::uintptr_t>(at);
        bool inside = false;
        for (std::string line; std::getline(smaps, line);) {
            unsigned long from = 0, to = 0;
            if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2)
                inside = address >= from && address < to;
            else if (inside && line.rfind("VmFlags:", 0) == 0)
                return line + " ";
        }
        return std::string();
    };
    // A null block must be accepted and do nothing.
    LargeBlock(nullptr, 40u << 20);  // nothing to tell
    for (const Case& c : cases) {
        const std::size_t bytes = c.size + c.offset;
        // The mapping is offset bytes longer than the block, so that the block can start 3 bytes
        // into it.
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        char* block = static_cast<char*>(mapped);
        // Every 4093rd byte gets a value from 1 to 251, never zero, so a page that was replaced
        // with fresh zeroed memory would fail the comparison after LargeBlock.
        for (std::size_t i = 0; i < bytes; i += 4093) block[i] = static_cast<char>(i % 251 + 1);
        LargeBlock(block + c.offset, c.size);
        bool same = true;
        for (std::size_t i = 0; i < bytes && same; i += 4093) same = block[i] == static_cast<char>(i % 251 + 1);
        EXPECT_TRUE(same) << c.size;
        if (hostCan) {
            // The flags are read at the middle of the block, which lies in the part made of whole
            // large pages, even if the mapping was split.
            const std::string flags = flagsOf(block + c.offset + c.size / 2);
            ASSERT_NE(flags, "") << "no mapping found for the block of " << c.size;
            EXPECT_EQ(flags.find(" hg ") != std::string::npos, c.marked) << c.size << ": " << flags;
        }
        ::munmap(mapped, bytes);
    }
}

}  // namespace
}  // namespace Platform
