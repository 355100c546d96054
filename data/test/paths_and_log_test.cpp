// Databank paths, the module's initialisation and "Database_IO.log".
#include "test/data_test_support.h"

#include "data/data.h"
#include "platform/platform.h"

namespace {

using DataTest::IOLog;
using DataTest::MemoryDatabank;
using DataTest::RunDir;
using DataTest::TempDir;

// ------------------------------------------------------- ResolveDatabankPath

class ResolvePath : public MemoryDatabank {
protected:
    // The module as it is after an initialisation in the run directory D:\Apps\Tool.
    void Known() {
        // Sets the two directories directly, so no initialisation is started; test 450 shows that
        // the first resolution runs one when the directories are unset.
        Data::DataTempDir = "C:\\Temp";
        Data::DataRunDir = "D:\\Apps\\Tool";
    }
};

// A name with a drive is kept as it is, and other names are joined to the run directory with a
// backslash. A name with ":" and a leading backslash goes to the temp folder instead.
TEST_F(ResolvePath, NamesWithAndWithoutDriveOnceTheRunDirectoryIsKnown) {
    Known();
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"C:\\FileLoc", "C:\\FileLoc"},
        {"Tool.cfg", "D:\\Apps\\Tool\\Tool.cfg"},
        {"\\STATUS", "D:\\Apps\\Tool\\\\STATUS"},  // separator doubled, no temp folder
        {"sub\\x.db", "D:\\Apps\\Tool\\sub\\x.db"},
        {"\\x:y", "C:\\Temp\\x:y"},  // ":" and a leading "\": the temp folder
    };
    for (const Case& c : cases) EXPECT_EQ(Data::ResolveDatabankPath(c.name), c.path) << c.name;
}

// While the initialisation runs, a name with a leading backslash goes to the temp folder with no
// doubled separator. A plain name is returned unchanged, because the run directory is not yet
// known.
TEST_F(ResolvePath, InsideTheFirstInitialisationABackslashNameGoesToTheTempFolder) {
    Data::DatabankInitialising = true;
    Data::DataTempDir = "C:\\Temp";
    EXPECT_EQ(Data::ResolveDatabankPath("\\STATUS"), "C:\\Temp\\STATUS");
    EXPECT_EQ(Data::ResolveDatabankPath("Tool.cfg"), "Tool.cfg");
    EXPECT_EQ(Data::ResolveDatabankPath("C:\\FileLoc"), "C:\\FileLoc");
    EXPECT_EQ(Data::DataRunDir, "");  // no initialisation was started
}

// The memo keeps only the last name and its path. An identical name is answered from it even after
// DataRunDir has changed. A name that differs only in case, or by a leading space, misses, is
// resolved afresh and then replaces the memo.
TEST_F(ResolvePath, TheMemoAnswersTheSameNameExactlyAndOnlyThat) {
    Known();
    EXPECT_EQ(Data::ResolveDatabankPath("Tool.cfg"), "D:\\Apps\\Tool\\Tool.cfg");
    Data::DataRunDir = "E:\\Elsewhere";  // the memo is not cleared when directories change
    EXPECT_EQ(Data::ResolveDatabankPath("Tool.cfg"), "D:\\Apps\\Tool\\Tool.cfg");
    EXPECT_EQ(Data::ResolveDatabankPath("tool.cfg"), "E:\\Elsewhere\\tool.cfg");
    EXPECT_EQ(Data::LastDatabankName, "tool.cfg");
    EXPECT_EQ(Data::LastDatabankPath, "E:\\Elsewhere\\tool.cfg");
    EXPECT_EQ(Data::ResolveDatabankPath(" tool.cfg"), "E:\\Elsewhere\\ tool.cfg");  // nothing trimmed
}

// With NoCache set, the memo is neither read nor filled, so LastDatabankName stays empty and the
// changed run directory takes effect at once.
TEST_F(ResolvePath, WithNoCacheEveryResolutionIsWorkedOutAfresh) {
    Known();
    Data::NoCache = true;
    EXPECT_EQ(Data::ResolveDatabankPath("Tool.cfg"), "D:\\Apps\\Tool\\Tool.cfg");
    Data::DataRunDir = "E:\\Elsewhere";
    EXPECT_EQ(Data::ResolveDatabankPath("Tool.cfg"), "E:\\Elsewhere\\Tool.cfg");
    EXPECT_EQ(Data::LastDatabankName, "");
}

// The directories are unset here, so the first resolution runs the initialisation. The
// initialisation resolves the master databank itself, and this outer resolution writes the memo
// after it does.
TEST_F(ResolvePath, TheFirstResolutionStartsTheInitialisation) {
    EXPECT_EQ(Data::ResolveDatabankPath("Tool.cfg"), RunDir + "\\Tool.cfg");
    EXPECT_EQ(Data::DataTempDir, TempDir);
    EXPECT_EQ(Data::DataRunDir, RunDir);
    EXPECT_FALSE(Data::DatabankInitialising);
    // The outer resolution completed last, so the memo holds its pair.
    EXPECT_EQ(Data::LastDatabankName, "Tool.cfg");
}

// -------------------------------------------------------- InitDatabankAccess

struct InitCase {
    const char* what;
    const char* master;  // nullptr: no master databank
    // The values given to the QIRO, TEMP and TMP environment variables.
    const char* qiro;
    const char* temp;
    const char* tmp;
    const char* tempDir;      // DataTempDir afterwards
    const char* masterAfter;  // the master databank's bytes afterwards
};

// Runs ChoosesTheTemporaryFolderAndWritesItBackWhenTheMasterHadNone once for each InitCase below.
class Init : public MemoryDatabank, public ::testing::WithParamInterface<InitCase> {};

TEST_P(Init, ChoosesTheTemporaryFolderAndWritesItBackWhenTheMasterHadNone) {
    const InitCase& c = GetParam();
    // Removes any master databank first, so the case's master, or its absence, is all there is.
    machine.DeleteFile("C:\\FileLoc");
    if (c.master) machine.PutFile("C:\\FileLoc", c.master);
    machine.SetEnv("QIRO", c.qiro);
    machine.SetEnv("TEMP", c.temp);
    machine.SetEnv("TMP", c.tmp);
    Data::InitDatabankAccess();
    EXPECT_EQ(Data::DataTempDir, c.tempDir);
    EXPECT_EQ(Data::DataRunDir, RunDir);
    EXPECT_EQ(Bytes("C:\\FileLoc"), c.masterAfter);
    EXPECT_FALSE(Data::DatabankInitialising);
    // The initialisation writes no log until RotateIOLog has switched logging on.
    EXPECT_FALSE(machine.FileBytes(IOLog).has_value());  // the log is off
}

// A non-empty "Temporary path" in the master wins; it is trimmed, a trailing backslash is kept,
// and the master is left unchanged. Otherwise QIRO, TEMP and TMP are tried in that order, and then
// the run directory. The chosen folder is appended to the master, and a missing master is created
// holding only that line.
INSTANTIATE_TEST_SUITE_P(Cases, Init,
                         ::testing::Values(InitCase{"TempWhenNoMaster", nullptr, "", "C:\\Temp", "C:\\Tmp", "C:\\Temp",
                                                    "Temporary path=C:\\Temp\r\n"},
                                           InitCase{"MasterValueWins", "Temporary path=E:\\Swap\r\n", "Q:\\",
                                                    "C:\\Temp", "", "E:\\Swap", "Temporary path=E:\\Swap\r\n"},
                                           InitCase{"QiroFirst", "Other=1\r\n", "Q:\\Queue", "C:\\Temp", "",
                                                    "Q:\\Queue", "Other=1\r\nTemporary path=Q:\\Queue\r\n"},
                                           InitCase{"TmpLast", "Other=1\r\n", "", "", "C:\\Tmp", "C:\\Tmp",
                                                    "Other=1\r\nTemporary path=C:\\Tmp\r\n"},
                                           InitCase{"RunDirectoryWhenNothingIsSet", "", "", "", "", "C:\\Apps\\Plaitor",
                                                    "Temporary path=C:\\Apps\\Plaitor\r\n"},
                                           // The empty key line is removed by the Query (a rewrite) before the append.
                                           InitCase{"EmptyValueRemovedThenAppended", "Temporary path=\r\nOther=1\r\n",
                                                    "", "C:\\Temp", "", "C:\\Temp",
                                                    "Other=1\r\nTemporary path=C:\\Temp\r\n"},
                                           InitCase{"TrailingBackslashKept", "Temporary path= E:\\Swap\\ \r\n", "", "",
                                                    "", "E:\\Swap\\", "Temporary path= E:\\Swap\\ \r\n"}),
                         [](const auto& p) { return std::string(p.param.what); });

// RotateIOLog(false) switches logging on. The initialisation then logs its master query, its
// choice, and a line of three spaces.
TEST_F(MemoryDatabank, InitialisationLogsItsChoiceAndASeparatingLine) {
    Data::RotateIOLog(false);
    Data::InitDatabankAccess();
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "Database C:\\FileLoc serial 1 Query [Temporary path] ==>> [C:\\Temp]",
                              "Innitialized databank access with tempdir [C:\\Temp], runpath [C:\\Apps\\Plaitor]",
                              "   ",
                          }));
    // A second run repeats every step; the master is answered from the read cache.
    ClearLog();
    // The second run reads the master again, but the read cache answers it, so that line carries
    // no serial.
    Data::InitDatabankAccess();
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "Database C:\\FileLoc Query [Temporary path] ==>> DeCached from read cache [C:\\Temp]",
                              "Innitialized databank access with tempdir [C:\\Temp], runpath [C:\\Apps\\Plaitor]",
                              "   ",
                          }));
}

// ----------------------------------------------------------------- the log

TEST_F(MemoryDatabank, WriteIOLogAppendsOneLogLinePerMessage) {
    // Existing lines are kept; each message is appended as the clock's date and time, "| ", the
    // message and CR LF.
    machine.PutFile(IOLog, "old line\r\n");
    Data::WriteIOLog("first");
    // After a quarter second the time shows ".25" after the seconds; at a whole second nothing
    // follows them. An empty message still writes a line.
    machine.Advance(0.25);
    Data::WriteIOLog("Waiting...");
    Data::WriteIOLog("");
    EXPECT_EQ(Bytes(IOLog),
              "old line\r\n"
              "03-12-2004 15:03:08| first\r\n"
              "03-12-2004 15:03:08.25| Waiting...\r\n"
              "03-12-2004 15:03:08.25| \r\n");
}

// WriteIOLog writes while IOLogEnabled is false. A message that meets a held log is dropped, and
// it is not written once the hold is released.
TEST_F(MemoryDatabank, WriteIOLogIgnoresTheFlagAndALogThatCannotBeOpened) {
    ASSERT_FALSE(Data::IOLogEnabled);
    Data::WriteIOLog("written anyway");
    EXPECT_EQ(Messages(), std::vector<std::string>{"written anyway"});
    machine.SetHeld(IOLog, true);
    Data::WriteIOLog("lost");
    machine.SetHeld(IOLog, false);
    EXPECT_EQ(Messages(), std::vector<std::string>{"written anyway"});
}

// The kept copy is the log's name with ".x" added. With keep set, the log replaces the copy, but
// only if the old copy can go; a held copy leaves both files as they were. Without keep, the log
// is deleted and the old copy stays. Every case switches logging on.
TEST_F(MemoryDatabank, RotateIOLogKeepsOrDropsThePreviousLogAndSwitchesTheLogOn) {
    const std::string copy = IOLog + ".x";
    struct Case {
        const char* what;
        bool keep, log, oldCopy, heldCopy;
        const char* logAfter;
        const char* copyAfter;
    } cases[] = {
        {"keep moves the log over the old copy", true, true, true, false, "<missing>", "log"},
        {"keep with neither file moves nothing", true, false, false, false, "<missing>", "<missing>"},
        {"without keep the log goes", false, true, true, false, "<missing>", "copy"},
        {"a copy that cannot go keeps the log", true, true, true, true, "log", "copy"},
    };
    for (const Case& c : cases) {
        Data::ResetModuleState();
        // Clears the files left by the previous case, releasing any hold first so the deletion can
        // succeed.
        for (const std::string& path : {IOLog, copy})
            if (machine.FileBytes(path)) {
                machine.SetHeld(path, false);
                Platform::DeleteFile(path);
            }
        if (c.log) machine.PutFile(IOLog, "log");
        if (c.oldCopy) machine.PutFile(copy, "copy");
        machine.SetHeld(copy, c.heldCopy);
        Data::RotateIOLog(c.keep);
        EXPECT_TRUE(Data::IOLogEnabled) << c.what;
        EXPECT_EQ(Bytes(IOLog), c.logAfter) << c.what;
        EXPECT_EQ(Bytes(copy), c.copyAfter) << c.what;
        // Releases the copy so that the next case can delete it.
        machine.SetHeld(copy, false);
    }
}

// Without a rotation, neither a read nor a write creates the log file.
TEST_F(MemoryDatabank, NothingIsLoggedBeforeTheRotation) {
    machine.PutFile(DataTest::ToolPath, "a=1\r\n");
    EXPECT_EQ(Data::Query(DataTest::ToolName, "a"), "1");
    Data::Set(DataTest::ToolName, "b", std::string("2"));
    EXPECT_FALSE(machine.FileBytes(IOLog).has_value());
}

}  // namespace
