// The main paths of the store on real files: a temporary folder holds the
// run directory, drive C: (with the master databank) and the temporary
// folder for swap files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "caches.h"
#include "data/data.h"
#include "platform/platform.h"
#include "platform/posix.h"
#include "test/data_test_support.h"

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
        // The swap name of run/Tool.cfg while it exists: made from the
        // resolved path, whatever the working directory.
        swap = Data::DataTempDir + "\\DSP.run.Tool.cfg.TMP";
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
    EXPECT_EQ(Logged(),
              (Lines{
                  "Database Tool.cfg serial 0 Set [Window state], [1 ]",
                  " Methods: Overwriting existant. Inscribing. String enlarged (to 2 bytes). ",
                  " Swap serial 0 Set",
                  " Bytes inscribed 1",
                  "Database Tool.cfg serial 0 Set [Colour], [red]",
                  " Methods:  Value already recorded. Aborting write.",
                  " Swap serial 0 Set",
                  " Bytes inscribed 0",
                  "Database " + toolPath + " Set [Colour] ==>> DeCached from write cache [red] value already recorded",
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
    // Nothing stays behind: no swap file, no new-content file; only the
    // lock file beside the databank, which is never deleted (a writer that
    // waits for it would otherwise lock a file that no later one sees).
    EXPECT_EQ(FilesIn("swap"), std::vector<std::string>{});
    EXPECT_EQ(FilesIn("run"), (std::vector<std::string>{"Database_IO.log", "Tool.cfg", "Tool.cfg.lock"}));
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
                            "Database Tool.cfg serial 0 Set [b], [2]", " Methods: Appending. ", " Swap serial 0 Set",
                            " Bytes inscribed 0", "Database Tool.cfg Query [b] ==>> DeCached from write cache [2]",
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
    Write("swap/DSP.run.Tool.cfg.TMP", "");  // of another program: no mark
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

// A symbolic link planted at the swap name, pointing nowhere: no writer
// goes on without exclusion while it stands, and none follows it. After 7
// seconds it is taken away like any swap file left behind (the link, not
// what it names) and the write takes place; the place it named stays empty.
TEST_F(PosixDatabank, ALinkAtTheSwapNameIsNeverFollowed) {
    Write("run/Tool.cfg", "a=1\r\n");
    const std::string target = host + "/planted-target";
    ASSERT_EQ(symlink(target.c_str(), (host + "/swap/DSP.run.Tool.cfg.TMP").c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    Data::Set("Tool.cfg", "b", std::string("2"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 6.9);
    EXPECT_EQ(Read("run/Tool.cfg"), "a=1\r\nb=2\r\n");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::is_symlink(host + "/swap/DSP.run.Tool.cfg.TMP"));
    EXPECT_FALSE(Data::TakeWriteFailure().has_value());
}

// A folder at the swap name does not go: the write fails and says why.
TEST_F(PosixDatabank, AFolderAtTheSwapNameFailsTheWrite) {
    Write("run/Tool.cfg", "a=1\r\n");
    fs::create_directory(host + "/swap/DSP.run.Tool.cfg.TMP");
    Data::Set("Tool.cfg", "b", std::string("2"));
    EXPECT_EQ(Read("run/Tool.cfg"), "a=1\r\n");
    const std::optional<Data::WriteFailure> failure = Data::TakeWriteFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Reason, "the swap name " + swap + " is taken by something that is not a file");
}

// ------------------------------------------------- serial keys, lines, flags

TEST_F(PosixDatabank, SerialKeysKeepTheListAndTheLog) {
    Write("run/Tool.cfg", "a=1\r\n\r\nItemCount=3\r\n");
    for (const char* value : {"red", "tan", "sky"}) Data::AppendSerial("Tool.cfg", "Item", value);
    EXPECT_EQ(Read("run/Tool.cfg"), "a=1\r\n\r\nItemCount=3\r\nItem1=red\r\nItem2=tan\r\nItem3=sky\r\n");
    // The count is made once; the next appends take their numbers from the cache.
    const auto appended = [](const std::string& key, const std::string& value) {
        return Lines{"Database Tool.cfg serial 0 Set [" + key + "], [" + value + "]", " Methods: Appending. ",
                     " Swap serial 0 Set", " Bytes inscribed 0"};
    };
    Lines expected = {"Database Tool.cfg Append serial [Item] [red]",
                      "Database Tool.cfg serial 1 Query [Item1] ==>> []"};
    for (const std::string& line : appended("Item1", "red")) expected.push_back(line);
    expected.push_back("Database Tool.cfg Append serial [Item] [tan]");
    for (const std::string& line : appended("Item2", "tan")) expected.push_back(line);
    expected.push_back("Database Tool.cfg Append serial [Item] [sky]");
    for (const std::string& line : appended("Item3", "sky")) expected.push_back(line);
    EXPECT_EQ(Logged(), expected);

    EXPECT_EQ(Data::FindSerial("Tool.cfg", "Item", " TAN "), "Item2");
    EXPECT_EQ(Data::FindSerialNumber("Tool.cfg", "Item", "sky"), 3);
    Data::RemoveSerial("Tool.cfg", "Item", "red");
    EXPECT_EQ(Read("run/Tool.cfg"), "a=1\r\nItemCount=3\r\nItem1=sky\r\nItem2=tan\r\n");
    Data::SimpleAddSerial("Tool.cfg", " Item ", "v", 9);
    EXPECT_EQ(Read("run/Tool.cfg"), "a=1\r\nItemCount=3\r\nItem1=sky\r\nItem2=tan\r\nItem9=v\r\n");
    EXPECT_EQ(Logged().back(), "Database Tool.cfg serial 1 SimpleAddSerial [ Item ], [v]");

    Write("run/Tool.cfg", "a=1\r\nItem1=sky\r\n\r\nplain\r\nMyItem=2\r\n=x\r\n");
    ClearLog();
    Data::RemoveAllSerials("Tool.cfg", "item");
    EXPECT_EQ(Read("run/Tool.cfg"), "a=1\r\n\r\nplain\r\n=x\r\n");
    EXPECT_EQ(Logged(),
              (Lines{"Database [Tool.cfg] ==>> allocated swap [" + swap + "]",
                     "Database Tool.cfg serial 1 RemoveAllSerials [item]", "Swap serial 2 RemoveAllSerials"}));
    EXPECT_EQ(FilesIn("swap"), std::vector<std::string>{});
    EXPECT_EQ(FilesIn("run"), (std::vector<std::string>{"Database_IO.log", "Tool.cfg", "Tool.cfg.lock"}));
    EXPECT_EQ(Data::FirstFreeSerial("Tool.cfg", "Item"), 1);
}

TEST_F(PosixDatabank, LinesAreReadCountedAndSearched) {
    Write("run/Tool.cfg", "a=1\r\n\r\nb = 2\r\ncolour=light blue\r\n\r\n\r\n");
    const Data::KeyValueLine third = Data::QueryByLineNumber("Tool.cfg", 3);
    EXPECT_EQ(third.Key, "b");
    EXPECT_EQ(third.Value, "2");
    EXPECT_EQ(Data::QueryByLineNumber("Tool.cfg", 3).Value, "2");
    EXPECT_EQ(Data::QueryByLineNumber("Tool.cfg", 2).Key, "");
    // The read for line 2 went to the end of the file and left the count
    // in the line cache, where CountLines finds it.
    EXPECT_EQ(Data::CountLines("Tool.cfg"), 5);  // the last of the two blank lines does not count
    EXPECT_EQ(Data::FindEntry("Tool.cfg", "BLUE"), "colour");
    EXPECT_EQ(Logged(), (Lines{"Database Tool.cfg serial 1 QueryByLineNumber [3] ==>> [b=2]",
                               "Database Tool.cfg Query by linenumber [3] ==>> DeCached [b = 2]",
                               "Database Tool.cfg serial 1 QueryByLineNumber [2] ==>> [=]",
                               "Database Tool.cfg serial 1 FindEntry [BLUE] ==>> [colour]"}));
    // Another program appends a line: the count is made afresh.
    std::ofstream(host + "/run/Tool.cfg", std::ios::binary | std::ios::app) << "c=3\r\n";
    ClearLog();
    EXPECT_EQ(Data::CountLines("Tool.cfg"), 7);
    EXPECT_EQ(Logged(), Lines{"Database Tool.cfg serial 1(number of lines) ==>> [7]"});

    fs::create_directory(host + "/run/numbered");
    Write("run/numbered/1", "");
    Write("run/numbered/2", "");
    std::string folder = Data::DataRunDir + "\\numbered";
    EXPECT_EQ(Data::FreeNumberedName(folder), Data::DataRunDir + "\\numbered\\3");
    EXPECT_EQ(folder, Data::DataRunDir + "\\numbered\\");
}

TEST_F(PosixDatabank, MarkAndDeleteDatabanks) {
    // A new databank: the time and date of the marking, time first.
    const auto text = [](std::time_t when) {
        std::tm local{};
        localtime_r(&when, &local);
        char buffer[32];
        std::strftime(buffer, sizeof buffer, "%H:%M:%S %m-%d-%Y", &local);
        return std::string("INTERNAL FLAG = EXISTS!\r\nTDS = ") + buffer + "\r\n";
    };
    const std::time_t before = std::time(nullptr);
    Data::MarkDatabank("New.cfg");
    const std::string made = Read("run/New.cfg");
    EXPECT_TRUE(made == text(before) || made == text(std::time(nullptr))) << made;
    EXPECT_EQ(Read("run/Database_IO.log"), "<missing>");  // nothing logged

    // An existing databank: the file's own date and time.
    Write("run/Old.cfg", "colour=red\r\n");
    std::tm old{};
    old.tm_year = 2003 - 1900;
    old.tm_mon = 0;
    old.tm_mday = 2;
    old.tm_hour = 4;
    old.tm_min = 5;
    old.tm_sec = 6;
    old.tm_isdst = -1;
    const timespec times[2] = {{mktime(&old), 0}, {mktime(&old), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (host + "/run/Old.cfg").c_str(), times, 0), 0);
    Data::MarkDatabank("Old.cfg");
    EXPECT_EQ(Read("run/Old.cfg"), "colour=red\r\nTDS=01-02-2003 04:05:06\r\nINTERNAL FLAG=EXISTS!\r\n");

    // "Unreal delete" YES keeps the file and flags it; otherwise it goes.
    Write("run/Kept.cfg", "Unreal delete= yes \r\nINTERNAL FLAG=EXISTS!\r\n");
    Data::DeleteDatabank("Kept.cfg");
    EXPECT_EQ(Read("run/Kept.cfg"), "Unreal delete= yes \r\nINTERNAL FLAG=DELETED!\r\n");
    Write("run/Gone.cfg", "Unreal delete=NO\r\n");
    Data::DeleteDatabank("Gone.cfg");
    Data::DeleteDatabank("Old.cfg");
    EXPECT_EQ(FilesIn("run"), (std::vector<std::string>{"Database_IO.log", "Gone.cfg.lock", "Kept.cfg", "Kept.cfg.lock",
                                                        "New.cfg", "New.cfg.lock", "Old.cfg.lock"}));
    EXPECT_EQ(FilesIn("swap"), std::vector<std::string>{});
}

}  // namespace
