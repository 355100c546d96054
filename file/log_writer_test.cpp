// The log writer, the line appender and the rotation of "QMB_use.log".
#include <gtest/gtest.h>

#include <string>

#include "data/data.h"
#include "file/file.h"
#include "platform/memory.h"

namespace {

// The tests expect this as the run directory whenever they do not set one; the expected paths and
// InRun build on it.
constexpr const char* RunDir = "C:\\Apps\\Plaitor";

class LogWriter : public ::testing::Test {
protected:
    void SetUp() override {
        // Every Platform call made through File and Data now reaches `machine`, so files, clock,
        // environment and faults come from the memory backend.
        Platform::InstallBackend(&machine);
        Data::ResetModuleState();
        File::ResetModuleState();
        // The temporary directory is known, so no resolution starts the
        // initialisation (which would write the master databank).
        File::InterfaceTempDir = "C:\\Temp";
    }
    // A file that does not exist reads as "<missing>", so it cannot pass for an empty file in an
    // equality check.
    std::string Bytes(const std::string& path) { return machine.FileBytes(path).value_or("<missing>"); }
    std::string InRun(const std::string& name) { return std::string(RunDir) + "\\" + name; }

    Platform::MemoryBackend machine;
};

// Only a name without ":" gets the run directory in front, and only a whole path without "." gets
// ".log".
TEST_F(LogWriter, NameGetsFolderAndExtensionDefaults) {
    machine.AddDirectory("D:\\Logs");
    struct Case {
        const char* name;
        const char* runDir;
        const char* file;
    } cases[] = {
        {"STATUS.log", RunDir, "C:\\Apps\\Plaitor\\STATUS.log"},
        {"Trace", RunDir, "C:\\Apps\\Plaitor\\Trace.log"},
        {"D:\\Logs\\Trace", RunDir, "D:\\Logs\\Trace.log"},
        {"D:\\Logs\\notes.txt", RunDir, "D:\\Logs\\notes.txt"},
        // A full stop in the run directory counts: no extension is added.
        {"Trace", "C:\\Apps\\Plaitor.1", "C:\\Apps\\Plaitor.1\\Trace"},
    };
    for (const Case& c : cases) {
        machine.SetRunDirectory(c.runDir);
        File::WriteLog(c.name, "hello");
        // The stamp is the machine's clock as the fixture leaves it; no fraction shows when it has
        // none.
        EXPECT_EQ(Bytes(c.file), "03-12-2004 15:03:08| hello\r\n") << c.name << " in " << c.runDir;
        // The file is emptied after each check, so a later case writing to the same path would
        // find only its own line.
        machine.PutFile(c.file, "");
    }
}

TEST_F(LogWriter, LinesAppendWithTheirOwnStamps) {
    // A clock with 250000000 nanoseconds stamps ".25" after the seconds; the later time with 0
    // shows no fraction.
    machine.SetNow({2004, 3, 12, 15, 3, 8, 250000000});
    File::WriteLog("STATUS.log", "Waiting...");
    machine.SetNow({2004, 3, 12, 23, 59, 59, 0});
    File::WriteLog("STATUS.log", "");
    // Line breaks inside a message are kept as they are; only the closing CR LF is added.
    File::WriteLog("STATUS.log", "two\r\nlines");
    EXPECT_EQ(Bytes(InRun("STATUS.log")),
              "03-12-2004 15:03:08.25| Waiting...\r\n"
              "03-12-2004 23:59:59| \r\n"
              "03-12-2004 23:59:59| two\r\nlines\r\n");
}

TEST_F(LogWriter, WritesWhateverTheLogFlagSays) {
    ASSERT_FALSE(File::InterfaceLogEnabled);
    // WriteLog writes even with the flag off; InterfaceLogEnabled only decides whether callers
    // such as InitInterfaceFileAccess log at all.
    File::WriteLog("QMB_use.log", "x");
    EXPECT_EQ(Bytes(InRun("QMB_use.log")), "03-12-2004 15:03:08| x\r\n");
}

TEST_F(LogWriter, LineToAMissingFolderIsLost) {
    // The write fails quietly: nothing is created and no error reaches the caller.
    File::WriteLog("D:\\Nowhere\\x.log", "lost");
    EXPECT_FALSE(machine.FileBytes("D:\\Nowhere\\x.log"));
    File::WriteLog("x.log", "kept");  // and the next line still arrives
    EXPECT_EQ(Bytes(InRun("x.log")), "03-12-2004 15:03:08| kept\r\n");
}

TEST_F(LogWriter, LineThatCannotBeWrittenWholeLeavesNoTornLine) {
    const std::string log = InRun("QMB_use.log");
    machine.PutFile(log, "03-12-2004 15:03:08| before\r\n");
    // A disk with room for part of a line: the part is cut away again.
    machine.SetSpaceLeft(10);
    File::WriteLog("QMB_use.log", "lost on a full disk");
    EXPECT_EQ(Bytes(log), "03-12-2004 15:03:08| before\r\n");
    EXPECT_EQ(machine.SpaceLeft(), 10);
    machine.SetSpaceLeft(std::nullopt);
    // A failed close of the log: the host may have dropped bytes, so the
    // line goes. Any close of a write may fail: the line is whole or gone.
    using Fault = Platform::MemoryBackend::Fault;
    // With 0 no close fails; this run only counts how many closes one WriteLog makes.
    machine.FailNth(Fault::Close, 0);
    File::WriteLog("QMB_use.log", "counted");
    const std::int64_t closes = machine.CountOf(Fault::Close);
    int lost = 0;
    for (std::int64_t n = 1; n <= closes; ++n) {
        machine.PutFile(log, "03-12-2004 15:03:08| before\r\n");
        machine.FailNth(Fault::Close, n);
        File::WriteLog("QMB_use.log", "maybe");
        const std::string bytes = Bytes(log);
        // Each close is failed in turn. The line may survive a failed close, but it is never left
        // torn, and exactly one of the closes loses it.
        lost += bytes == "03-12-2004 15:03:08| before\r\n";
        EXPECT_TRUE(bytes == "03-12-2004 15:03:08| before\r\n" ||
                    bytes == "03-12-2004 15:03:08| before\r\n03-12-2004 15:03:08| maybe\r\n")
            << bytes;
    }
    EXPECT_EQ(lost, 1);
    // Fault injection is off again, and the next line appends normally after "before".
    machine.FailNth(Fault::Close, 0);
    File::WriteLog("QMB_use.log", "after");
    EXPECT_EQ(Bytes(log), "03-12-2004 15:03:08| before\r\n03-12-2004 15:03:08| after\r\n");
}

TEST_F(LogWriter, LineAfterALastLineWithoutItsEndStartsALineOfItsOwn) {
    const std::string log = InRun("QMB_use.log");
    // The last line has no CR LF, so AppendLine adds one before the new line.
    machine.PutFile(log, "03-12-2004 15:03:08| cut sh");
    File::WriteLog("QMB_use.log", "whole");
    EXPECT_EQ(Bytes(log), "03-12-2004 15:03:08| cut sh\r\n03-12-2004 15:03:08| whole\r\n");
}

TEST_F(LogWriter, AppendLineResolvesItsPath) {
    File::AppendLine("notes.txt", "first");
    // A full path has a colon and is used as it is; both appends reach the same file. The memo
    // keeps the last name asked for, the full path.
    File::AppendLine(InRun("notes.txt"), "second");
    EXPECT_EQ(Bytes(InRun("notes.txt")), "first\r\nsecond\r\n");
    EXPECT_EQ(File::LastInterfaceName, InRun("notes.txt"));
    // A colon-less name that begins with a backslash still lands in the run
    // directory, with the separator doubled.
    File::AppendLine("\\odd.txt", "third");
    // RunDir + "\\" + "\\odd.txt" gives a doubled separator. The path then starts with "C:", not a
    // backslash, so the temporary directory is not put in front.
    EXPECT_EQ(Bytes(std::string(RunDir) + "\\\\odd.txt"), "third\r\n");
}

// The rotation rule, shared by every log; here through RotateInterfaceLog.
TEST_F(LogWriter, RotationKeepsOrDeletesThePreviousLog) {
    struct Case {
        const char* name;
        bool keep, log, copy;
        const char* logAfter;   // nullptr: missing
        const char* copyAfter;  // nullptr: missing
    } cases[] = {
        {"keep, neither exists", true, false, false, nullptr, nullptr},
        {"keep, both exist", true, true, true, nullptr, "new"},
        {"keep, only the log", true, true, false, nullptr, "new"},
        {"keep, only the copy", true, false, true, nullptr, nullptr},
        {"delete, both exist", false, true, true, nullptr, "old"},
        {"delete, only the log", false, true, false, nullptr, nullptr},
        {"delete, only the copy", false, false, true, nullptr, "old"},
    };
    // Rotation with keep moves the log onto the ".x" copy and replaces an older copy, or just
    // deletes the copy when no log exists. Without keep it deletes the log and leaves the copy
    // alone.
    const std::string log = InRun("QMB_use.log"), copy = log + ".x";
    for (const Case& c : cases) {
        machine.DeleteFile(log);
        machine.DeleteFile(copy);
        if (c.log) machine.PutFile(log, "new");
        if (c.copy) machine.PutFile(copy, "old");
        // The flag is cleared first, so the check below proves that RotateInterfaceLog sets it.
        File::InterfaceLogEnabled = false;
        File::RotateInterfaceLog(c.keep);
        EXPECT_TRUE(File::InterfaceLogEnabled) << c.name;
        EXPECT_EQ(machine.FileBytes(log), c.logAfter ? std::optional<std::string>(c.logAfter) : std::nullopt) << c.name;
        EXPECT_EQ(machine.FileBytes(copy), c.copyAfter ? std::optional<std::string>(c.copyAfter) : std::nullopt)
            << c.name;
    }
}

TEST_F(LogWriter, CopyThatCannotBeDeletedLeavesTheLogToGrow) {
    const std::string log = InRun("QMB_use.log"), copy = log + ".x";
    machine.PutFile(log, "previous run\r\n");
    machine.PutFile(copy, "older run\r\n");
    // A copy that is held cannot be deleted or replaced. The rotation then leaves the log where it
    // is, and this run's lines follow the previous run's text.
    machine.SetHeld(copy, true);
    File::RotateInterfaceLog(true);
    machine.SetHeld(copy, false);
    EXPECT_TRUE(File::InterfaceLogEnabled);
    File::WriteLog("QMB_use.log", "this run");
    EXPECT_EQ(Bytes(log), "previous run\r\n03-12-2004 15:03:08| this run\r\n");
    EXPECT_EQ(Bytes(copy), "older run\r\n");
}

}  // namespace
