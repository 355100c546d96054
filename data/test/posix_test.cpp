// The main paths of the store on real files: a temporary folder holds the
// run directory, drive C: (with the master databank) and the temporary
// folder for swap files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "data/caches.h"
#include "data/data.h"
#include "data/test/data_test_support.h"
#include "platform/platform.h"
#include "platform/posix.h"

namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class PosixDatabank : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/plaitor-data-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        host = pattern;
        for (const char* dir : {"run", "c", "swap"}) fs::create_directory(host + "/" + dir);
        env.emplace_back(std::make_unique<ScopedEnv>("PLAITOR_RUN_DIR", host + "/run"));
        env.emplace_back(std::make_unique<ScopedEnv>("PLAITOR_DRIVE_C", host + "/c"));
        env.emplace_back(std::make_unique<ScopedEnv>("QIRO", host + "/swap"));
        Platform::InstallBackend(&posix);
        Data::ResetModuleState();
        Data::InitDatabankAccess();
        Data::RotateIOLog(false);
        swap = Data::DataTempDir + "\\DSP.Root..TMP";
    }
    void TearDown() override {
        Platform::ForgetOpenFiles();
        Data::ResetModuleState();
        env.clear();
        fs::remove_all(host);
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(host + "/" + relative, std::ios::binary);
        if (!in) return "<missing>";
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    void Write(const std::string& relative, const std::string& bytes) const {
        std::ofstream out(host + "/" + relative, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    Lines Logged() const { return DataTest::MessagesOf(Read("run/Database_IO.log")); }
    void ClearLog() const { fs::remove(host + "/run/Database_IO.log"); }
    // The files in a folder of the temporary folder, sorted.
    std::vector<std::string> FilesIn(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(host + "/" + relative))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Platform::PosixBackend posix;
    std::string host;
    std::string swap;
    std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(PosixDatabank, InitialisationWritesTheTemporaryFolderToTheMasterDatabankOnDriveC) {
    EXPECT_EQ(Data::DataTempDir, Platform::DrivePath(host + "/swap"));
    EXPECT_EQ(Data::DataRunDir, Platform::DrivePath(host + "/run"));
    EXPECT_EQ(Read("c/FileLoc"), "Temporary path=" + Data::DataTempDir + "\r\n");
    EXPECT_EQ(Data::ResolveDatabankPath("Tool.cfg"), Data::DataRunDir + "\\Tool.cfg");
}

TEST_F(PosixDatabank, EachKindOfWriteGivesTheExactBytesAndLogLines) {
    Write("run/Tool.cfg", "Window state=12\r\nColour=RED\r\nSize=10\r\nEmpty=\r\n");

    std::string state = "1";
    Data::Set("Tool.cfg", "Window state", state);
    EXPECT_EQ(state, "1 ");
    Data::Set("Tool.cfg", "Colour", std::string("red"));
    Data::Set("Tool.cfg", "Colour", std::string("red"));
    EXPECT_EQ(Data::Query("Tool.cfg", "Empty"), "");
    Data::Set("Tool.cfg", "Size", std::string("1000"));
    Data::Set("Tool.cfg", "New", std::string("yes"));
    EXPECT_EQ(Read("run/Tool.cfg"), "Window state=1 \r\nColour=RED\r\nSize=1000\r\nNew=yes\r\n");

    const std::string allocated = "Database [Tool.cfg] ==>> allocated swap [" + swap + "]";
    const std::string toolPath = Data::DataRunDir + "\\Tool.cfg";
    EXPECT_EQ(Logged(), (Lines{
                            "Database Tool.cfg serial 0 Set [Window state], [1 ]",
                            " Methods: Overwriting existant. Inscribing. String enlarged (to 2 bytes). ",
                            " Swap serial 0 Set",
                            " Bytes inscribed 1",
                            "Database Tool.cfg serial 0 Set [Colour], [red]",
                            " Methods:  Value already recorded. Aborting write.",
                            " Swap serial 0 Set",
                            " Bytes inscribed 0",
                            "Database " + toolPath +
                                " Set [Colour] ==>> DeCached from write cache [red] value already recorded",
                            "Database Tool.cfg serial 0 RemoveEntry [Empty]",
                            allocated,
                            "Database Tool.cfg serial 1 Set [Empty], []",
                            " Methods: Removing. Doesn't fit in or is empty (using standard method). ",
                            " Swap serial 2 Set",
                            " Bytes inscribed 0",
                            "Database Tool.cfg serial 1 Query [Empty] ==>> []",
                            allocated,
                            "Database Tool.cfg serial 1 Set [Size], [1000]",
                            " Methods: Overwriting existant. Doesn't fit in or is empty (using standard method). ",
                            " Swap serial 2 Set",
                            " Bytes inscribed 0",
                            "Database Tool.cfg serial 0 Set [New], [yes]",
                            " Methods: Appending. ",
                            " Swap serial 0 Set",
                            " Bytes inscribed 0",
                        }));
    // Nothing stays behind: no swap file, no new-content file.
    EXPECT_EQ(FilesIn("swap"), std::vector<std::string>{});
    EXPECT_EQ(FilesIn("run"), (std::vector<std::string>{"Database_IO.log", "Tool.cfg"}));
}

TEST_F(PosixDatabank, ReadsAnswerFromTheCachesUntilTheFileChanges) {
    Write("run/Tool.cfg", "a=1\r\n");
    EXPECT_EQ(Data::Query("Tool.cfg", "a"), "1");
    EXPECT_EQ(Data::Query("Tool.cfg", "a"), "1");
    Data::Set("Tool.cfg", "b", std::string("2"));
    EXPECT_EQ(Data::Query("Tool.cfg", "b"), "2");
    EXPECT_EQ(Data::Query("Tool.cfg", "a"), "1");
    EXPECT_EQ(Logged(), (Lines{
                            "Database Tool.cfg serial 1 Query [a] ==>> [1]",
                            "Database Tool.cfg Query [a] ==>> DeCached from read cache [1]",
                            "Database Tool.cfg serial 0 Set [b], [2]",
                            " Methods: Appending. ",
                            " Swap serial 0 Set",
                            " Bytes inscribed 0",
                            "Database Tool.cfg Query [b] ==>> DeCached from write cache [2]",
                            "Database Tool.cfg serial 1 Query [a] ==>> [1]",  // the append changed the stamp
                        }));
}

TEST_F(PosixDatabank, TwoSameLengthChangesWithinOneSecondAreBothSeen) {
    // Start early in a second, so that both changes fall within it.
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_nsec < 300'000'000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Write("run/Tool.cfg", "colour=red\r\n");
    EXPECT_EQ(Data::Query("Tool.cfg", "colour"), "red");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Write("run/Tool.cfg", "colour=tan\r\n");  // another program, in place
    EXPECT_EQ(Data::Query("Tool.cfg", "colour"), "tan");

    // Another program puts a new file in its place with the same length
    // and the very same write time: the file's identity tells it.
    const std::string path = host + "/run/Tool.cfg";
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    Write("run/other", "colour=sky\r\n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (host + "/run/other").c_str(), times, 0), 0);
    fs::rename(host + "/run/other", path);
    EXPECT_EQ(Data::Query("Tool.cfg", "colour"), "sky");

    const Lines logged = Logged();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[1], "Database Tool.cfg serial 1 Query [colour] ==>> [tan]");
    EXPECT_EQ(logged[2], "Database Tool.cfg serial 1 Query [colour] ==>> [sky]");
}

TEST_F(PosixDatabank, LfOnlyDatabankKeepsEveryKey) {
    Write("run/Tool.cfg", "a=1\nColour=red\nb=2\n");
    Data::Set("Tool.cfg", "Colour", std::string("tan"));
    EXPECT_EQ(Read("run/Tool.cfg"), "a=1\nColour=tan\nb=2\n");
    Data::Set("Tool.cfg", "Colour", std::string("yellow"));
    EXPECT_EQ(Read("run/Tool.cfg"), "a=1\r\nb=2\r\nColour=yellow\r\n");
}

TEST_F(PosixDatabank, AStaleSwapFileIsTakenAway) {
    Write("run/Tool.cfg", "a=1\r\n");
    Write("swap/DSP.Root..TMP", "");
    const auto start = std::chrono::steady_clock::now();
    Data::Set("Tool.cfg", "a", std::string("22"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 6.9);
    EXPECT_LT(seconds, 9.0);
    EXPECT_EQ(Read("run/Tool.cfg"), "a=22\r\n");
    EXPECT_EQ(FilesIn("swap"), std::vector<std::string>{});
    const Lines logged = Logged();
    EXPECT_EQ(logged.front(), "!!! Swap conflict [" + swap + "] Waiting...");
    EXPECT_NE(std::find(logged.begin(), logged.end(), "!!! Swap conflict [" + swap + "] TIMEOUT. File removed."),
              logged.end());
}

}  // namespace
