// AllocateSwap: swap file names, the wait while a swap file exists, its
// 7-second time-out; and how Set's writes claim the swap file.
#include <algorithm>

#include "platform/platform.h"
#include "test/data_test_support.h"

namespace {

using DataTest::MemoryDatabank;
using DataTest::MissingToolSwap;
using DataTest::ToolName;
using DataTest::ToolPath;
using DataTest::ToolPathSwap;
using Lines = std::vector<std::string>;

class Swap : public MemoryDatabank {
protected:
    void SetUp() override {
        MemoryDatabank::SetUp();
        Start();
    }
    // Seconds since the start of the test's clock (15:03:08).
    double Elapsed() {
        // Elapsed seconds since 15:03:08, e.g. 15:03:11.5 gives 3 + 0.5 = 3.5; it only holds while
        // the clock stays on the test's day.
        const Platform::LocalTime t = Platform::Now();
        return (t.hour - 15) * 3600.0 + (t.minute - 3) * 60.0 + (t.second - 8) + t.nanosecond / 1e9;
    }
    // Counts the log lines that equal message exactly.
    long Count(const std::string& message) {
        const Lines all = Messages();
        return std::count(all.begin(), all.end(), message);
    }
    // Deletes path when the machine's clock reaches the given seconds, which stands in for another
    // writer letting its swap file go.
    void DeleteLater(double seconds, const std::string& path) {
        machine.ScheduleAction(seconds, [this, path] { machine.DeleteFile(path); });
    }
};

TEST_F(Swap, NameIsTempFolderFolderAndOwnFileName) {
    // Both files exist, so the names in the table resolve to files as stored; no swap file exists,
    // so nothing waits.
    machine.PutFile("D:\\Apps\\Tool\\Tool.cfg", "");
    machine.PutFile(ToolPath, "");
    struct Case {
        const char* name;
        const char* swap;
    } cases[] = {
        {"C:\\FileLoc", "C:\\Temp\\DSP.Root.FileLoc.TMP"},
        {"D:\\Apps\\Tool\\Tool.cfg", "C:\\Temp\\DSP.Tool.Tool.cfg.TMP"},
        {"C:\\APPS\\PLAITOR\\TOOL.CFG", "C:\\Temp\\DSP.PLAITOR.Tool.cfg.TMP"},  // the file's name as stored
        {"NoSuch", "C:\\Temp\\DSP.Plaitor..TMP"},                               // resolved in the run directory first
        {"Tool.cfg", "C:\\Temp\\DSP.Plaitor.Tool.cfg.TMP"},                     // whatever the working directory
        {"sub\\x.db", "C:\\Temp\\DSP.sub..TMP"},
        {"\\STATUS", "C:\\Temp\\DSP.Root..TMP"},
        {"D:\\x.db", "C:\\Temp\\DSP.D:..TMP"},
        {"c:\\FileLoc", "C:\\Temp\\DSP.c:.FileLoc.TMP"},  // only the exact name is "Root"
    };
    // A swap name is C:\Temp\DSP., the folder's name, a dot, the file's stored name and .TMP, e.g.
    // D:\Apps\Tool\Tool.cfg gives DSP.Tool.Tool.cfg.TMP; an upper-case name keeps the folder
    // PLAITOR as typed but takes Tool.cfg as stored, a missing file leaves the file part empty,
    // and only the exact C:\FileLoc gives Root.
    for (const Case& c : cases) EXPECT_EQ(Data::AllocateSwap(c.name), c.swap) << c.name;
    EXPECT_EQ(Messages().front(), "Database [C:\\FileLoc] ==>> allocated swap [C:\\Temp\\DSP.Root.FileLoc.TMP]");
    // The clock must not move at all when no swap file stands in the way.
    EXPECT_EQ(Elapsed(), 0.0);                  // no wait
    // Two put files, the log and C:\FileLoc make four, so AllocateSwap only names the swap file
    // and creates none.
    EXPECT_EQ(machine.ListFiles().size(), 4u);  // AllocateSwap creates nothing
}

TEST_F(Swap, WaitsWhileTheOwnerKeepsItAndLogsAboutOnceASecond) {
    const std::string swap = "C:\\Temp\\DSP.Root.FileLoc.TMP";
    machine.PutFile(swap, "");
    DeleteLater(3.0, swap);
    EXPECT_EQ(Data::AllocateSwap("C:\\FileLoc"), swap);
    const std::string waiting = "!!! Swap conflict [" + swap + "] Waiting...";
    // Three waiting lines in three seconds, then the allocated line once the owner deletes the
    // file.
    EXPECT_EQ(Messages(),
              (Lines{waiting, waiting, waiting, "Database [C:\\FileLoc] ==>> allocated swap [" + swap + "]"}));
    EXPECT_GE(Elapsed(), 3.0);
    // AllocateSwap has to notice the deletion within a tenth of a second.
    EXPECT_LT(Elapsed(), 3.1);
}

TEST_F(Swap, ASwapFileLeftBehindIsDeletedAfterSevenSeconds) {
    const std::string swap = "C:\\Temp\\DSP.Root.FileLoc.TMP";
    const std::string timeout = "!!! Swap conflict [" + swap + "] TIMEOUT. File removed.";
    // The swap file is put again on each pass to show that the time-out is not carried over: the
    // second call waits its full seven seconds too.
    for (int call = 1; call <= 2; ++call) {
        machine.PutFile(swap, "");
        const double start = Elapsed();
        Data::AllocateSwap("C:\\FileLoc");
        EXPECT_GT(Elapsed() - start, 7.0);
        EXPECT_LT(Elapsed() - start, 7.1);
        EXPECT_FALSE(machine.FileBytes(swap).has_value());
        EXPECT_EQ(Count(timeout), call);  // each call waits its own 7 seconds
        EXPECT_EQ(Messages().back(), "Database [C:\\FileLoc] ==>> allocated swap [" + swap + "]");
    }
    // Two waits of about seven seconds with a line about once a second give at least 14 waiting
    // lines.
    EXPECT_GE(Count("!!! Swap conflict [" + swap + "] Waiting..."), 14);
}

TEST_F(Swap, TheTimeOutIsLoggedEvenWithTheLogOff) {
    // With the log off, the time-out line is still written, but neither the waiting lines nor the
    // allocated line are.
    Data::IOLogEnabled = false;
    machine.PutFile(MissingToolSwap, "");
    Data::AllocateSwap(ToolName);
    EXPECT_EQ(Messages(), Lines{"!!! Swap conflict [" + MissingToolSwap + "] TIMEOUT. File removed."});
}

TEST_F(Swap, AStaleSwapFileThatCannotBeDeletedIsTriedAgainUntilItGoes) {
    machine.PutFile(MissingToolSwap, "");
    // A held file cannot be deleted until it is released at nine seconds, so the time-out repeats
    // many times after the seventh second, more than once a second, until the deletion succeeds.
    machine.SetHeld(MissingToolSwap, true);
    machine.ScheduleAction(9.0, [this] { machine.SetHeld(MissingToolSwap, false); });
    Data::AllocateSwap(ToolName);
    EXPECT_GE(Elapsed(), 9.0);
    EXPECT_FALSE(machine.FileBytes(MissingToolSwap).has_value());
    EXPECT_GT(Count("!!! Swap conflict [" + MissingToolSwap + "] TIMEOUT. File removed."), 100);
    EXPECT_EQ(Messages().back(), "Database [Tool.cfg] ==>> allocated swap [" + MissingToolSwap + "]");
}

TEST_F(Swap, AWaitThatSpansMidnightEndsAtOnce) {
    // At 23:59:58 the wait crosses midnight after about two seconds, and the test expects the
    // time-out to fire then, deleting the file once.
    machine.SetNow(Platform::LocalTime{2004, 3, 12, 23, 59, 58, 0});
    machine.PutFile(MissingToolSwap, "");
    Data::AllocateSwap(ToolName);
    const Platform::LocalTime now = Platform::Now();
    EXPECT_EQ(now.day, 13);
    EXPECT_EQ(now.second, 0);  // about two seconds, not seven
    EXPECT_FALSE(machine.FileBytes(MissingToolSwap).has_value());
    EXPECT_EQ(Count("!!! Swap conflict [" + MissingToolSwap + "] TIMEOUT. File removed."), 1);
}

TEST_F(Swap, AnotherWritersNewSwapFileGetsItsOwnSevenSeconds) {
    // The first owner finishes after 5 s and a second writer claims the
    // name at once for 5 s more: nothing stood for 7 s, nothing is deleted.
    machine.PutFile(MissingToolSwap, "");
    // At five seconds the first owner deletes the file and a millisecond later another writer
    // creates it anew, so the seven seconds count from there and the file goes only when
    // DeleteLater removes it at ten.
    machine.ScheduleAction(5.0, [this] {
        machine.DeleteFile(MissingToolSwap);
        machine.Advance(0.001);
        Platform::CreateExclusive(MissingToolSwap);
    });
    DeleteLater(10.0, MissingToolSwap);
    Data::AllocateSwap(ToolName);
    EXPECT_GE(Elapsed(), 10.0);
    EXPECT_EQ(Count("!!! Swap conflict [" + MissingToolSwap + "] TIMEOUT. File removed."), 0);
}

// ------------------------------------------------- Set and the swap file

TEST_F(Swap, AppendsAndInPlaceWritesWaitWhileASwapFileOfTheDatabankExists) {
    struct Case {
        const char* what;
        const char* before;
        const char* value;
        const char* after;
    } cases[] = {
        {"append", "a=1\r\n", "2", "a=1\r\nb=2\r\n"},
        {"inscribing", "a=1\r\nb=9\r\n", "2", "a=1\r\nb=2\r\n"},
    };
    for (const Case& c : cases) {
        machine.Advance(0.5);
        machine.PutFile(ToolPath, c.before);
        // The databank's own swap file stands before Set, as if another writer held it.
        machine.PutFile(ToolPathSwap, "");
        std::string seenByOwner;
        // At two seconds the owner reads the databank, then lets go of the swap file.
        machine.ScheduleAction(2.0, [&] {
            seenByOwner = Bytes(ToolPath);
            machine.DeleteFile(ToolPathSwap);
        });
        ClearLog();
        Data::Set(ToolName, "b", std::string(c.value));
        // Seeing the old bytes proves Set wrote nothing while the swap file stood.
        EXPECT_EQ(seenByOwner, c.before) << c.what;  // nothing written while the swap file stood
        EXPECT_EQ(Bytes(ToolPath), c.after) << c.what;
        EXPECT_FALSE(machine.FileBytes(ToolPathSwap).has_value()) << c.what;
        // Waiting lines about once a second, no allocated line, S1 to S4.
        const Lines logged = Messages();
        ASSERT_GE(logged.size(), 6u) << c.what;
        // Set writes four lines of its own, so every line in front of them is a waiting line.
        const std::size_t waits = logged.size() - 4;
        EXPECT_LE(waits, 3u) << c.what;
        EXPECT_EQ(Count("!!! Swap conflict [" + ToolPathSwap + "] Waiting..."), static_cast<long>(waits)) << c.what;
        EXPECT_EQ(logged[waits], "Database Tool.cfg serial 0 Set [b], [2]") << c.what;
    }
}

TEST_F(Swap, SetHoldsTheSwapFileWhileItWrites) {
    struct Case {
        const char* what;
        const char* before;
        const char* value;
    } cases[] = {
        // 1 to 4 make the marked swap file (create it beside its name, mark,
        // close, rename), 5 is the write (for the standard method: the
        // allocated-swap log line).
        {"append", "a=1\r\n", "2"},
        {"inscribing", "b=9\r\n", "2"},
        {"standard", "b=9\r\n", "22"},
    };
    for (const Case& c : cases) {
        machine.PutFile(ToolPath, c.before);
        Data::ClearCaches();
        // The fifth file-changing operation throws Stopped; the table's comment gives what
        // operations one to five are.
        machine.StopAtOperation(5);
        EXPECT_THROW(Data::Set(ToolName, "b", std::string(c.value)), Platform::Stopped) << c.what;
        // Forgetting the open files and simulating the process's death must leave the marked swap
        // file behind and the databank's bytes unchanged.
        Platform::ForgetOpenFiles();
        machine.SimulateProcessDeath();
        EXPECT_TRUE(machine.FileBytes(ToolPathSwap).has_value()) << c.what;
        EXPECT_EQ(Bytes(ToolPath), c.before) << c.what;
        // The swap file is removed by hand so that the next case does not wait on it.
        machine.DeleteFile(ToolPathSwap);
    }
}

TEST_F(Swap, WithoutATemporaryFolderWritesGoOnWithoutTheSwapFile) {
    // With no temporary folder, appending, inscribing and removing all still change the databank,
    // and no swap file appears among the files.
    Data::DataTempDir = "C:\\NoSuchFolder";
    machine.PutFile(ToolPath, "a=1\r\nb=2\r\n");
    Data::Set(ToolName, "c", std::string("3"));
    Data::Set(ToolName, "a", std::string("longer"));
    Data::RemoveEntry(ToolName, "b");
    // The longer a moved to the end and the removed b is gone, giving c=3 followed by a=longer.
    EXPECT_EQ(Bytes(ToolPath), "c=3\r\na=longer\r\n");
    EXPECT_EQ(machine.ListFiles(),
              (std::vector<std::string>{"C:\\Apps\\Plaitor\\Database_IO.log", ToolPath, "C:\\FileLoc"}));
}

}  // namespace
