// The File module's temporary directory and ResolveInterfacePath.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "platform/memory.h"

namespace {

constexpr const char* RunDir = "C:\\Apps\\Plaitor";
constexpr const char* Master = "C:\\FileLoc";

class InterfacePaths : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::InstallBackend(&machine);
        Data::ResetModuleState();
        File::ResetModuleState();
        // The Data module is initialised already (with a directory of its
        // own), as at start-up: the File module's choice is its own.
        Data::DataTempDir = "C:\\DataTemp";
        machine.AddDirectory("C:\\Temp");
    }
    // The messages of "QMB_use.log", without their stamps.
    std::vector<std::string> LogMessages() {
        std::string bytes = machine.FileBytes(std::string(RunDir) + "\\QMB_use.log").value_or("");
        std::vector<std::string> messages;
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::size_t end = bytes.find("\r\n", at);
            std::string line = bytes.substr(at, end - at);
            messages.push_back(line.substr(line.find("| ") + 2));
            at = end + 2;
        }
        return messages;
    }

    Platform::MemoryBackend machine;
};

TEST_F(InterfacePaths, FolderThatOthersCanWriteGivesWayToAPrivateOne) {
    // TEMP names a folder every user can write (as "/tmp" is): the File
    // module uses this user's private folder inside it, and stores that.
    machine.SetEnv("TEMP", "C:\\Temp");
    machine.SetEnv("USERNAME", "ann");
    machine.SetOthersCanWrite("C:\\Temp", true);
    File::InitInterfaceFileAccess();
    EXPECT_EQ(File::InterfaceTempDir, "C:\\Temp\\plaitor-ann");
    EXPECT_EQ(File::InterfaceSharedTempDir, "C:\\Temp");
    EXPECT_TRUE(machine.DirectoryExists("C:\\Temp\\plaitor-ann"));
    EXPECT_EQ(machine.Access("C:\\Temp\\plaitor-ann"), 0700u);
    EXPECT_EQ(machine.FileBytes(Master), "Temporary path=C:\\Temp\\plaitor-ann\r\n");

    // The same from the master databank; nothing is written back then.
    machine.PutFile(Master, "Temporary path=C:\\Temp\r\n");
    File::ResetModuleState();
    Data::ResetModuleState();
    Data::DataTempDir = "C:\\DataTemp";
    File::InitInterfaceFileAccess();
    EXPECT_EQ(File::InterfaceTempDir, "C:\\Temp\\plaitor-ann");
    EXPECT_EQ(machine.FileBytes(Master), "Temporary path=C:\\Temp\r\n");

    // A private folder that cannot be had (another user's file sits at its
    // name): the run directory serves.
    machine.DeleteFile(Master);
    machine.PutFile("C:\\Temp\\plaitor-bob", "planted");
    machine.SetEnv("USERNAME", "bob");
    File::ResetModuleState();
    Data::ResetModuleState();
    Data::DataTempDir = "C:\\DataTemp";
    File::InitInterfaceFileAccess();
    EXPECT_EQ(File::InterfaceTempDir, RunDir);
    EXPECT_EQ(File::InterfaceSharedTempDir, "C:\\Temp");

    // A folder no one else can write is used as it is.
    machine.SetOthersCanWrite("C:\\Temp", false);
    machine.DeleteFile(Master);
    File::ResetModuleState();
    Data::ResetModuleState();
    Data::DataTempDir = "C:\\DataTemp";
    File::InitInterfaceFileAccess();
    EXPECT_EQ(File::InterfaceTempDir, "C:\\Temp");
    EXPECT_EQ(File::InterfaceSharedTempDir, "");
}

TEST_F(InterfacePaths, TemporaryDirectoryFromMasterOrEnvironment) {
    struct Case {
        const char* name;
        const char* master;  // nullptr: no master databank
        const char* qiro;
        const char* temp;
        const char* tmp;
        const char* chosen;
        const char* masterAfter;  // nullptr: missing
    } cases[] = {
        {"master wins, nothing written", "Temporary path=E:\\Swap\r\n", "Q:\\q", "C:\\Temp", "", "E:\\Swap",
         "Temporary path=E:\\Swap\r\n"},
        {"QIRO first", nullptr, "Q:\\q", "C:\\Temp", "C:\\Tmp", "Q:\\q", "Temporary path=Q:\\q\r\n"},
        {"TEMP when QIRO unset", nullptr, "", "C:\\Temp", "C:\\Tmp", "C:\\Temp", "Temporary path=C:\\Temp\r\n"},
        {"TMP last", "Other=1\r\n", "", "", "C:\\Tmp", "C:\\Tmp", "Other=1\r\nTemporary path=C:\\Tmp\r\n"},
        {"run directory when nothing is set", nullptr, "", "", "", RunDir, "Temporary path=C:\\Apps\\Plaitor\r\n"},
    };
    for (const Case& c : cases) {
        if (c.master) {
            machine.PutFile(Master, c.master);
        } else {
            machine.DeleteFile(Master);
        }
        machine.SetEnv("QIRO", c.qiro);
        machine.SetEnv("TEMP", c.temp);
        machine.SetEnv("TMP", c.tmp);
        Data::ResetModuleState();
        Data::DataTempDir = "C:\\DataTemp";
        File::ResetModuleState();
        File::InitInterfaceFileAccess();
        EXPECT_EQ(File::InterfaceTempDir, c.chosen) << c.name;
        EXPECT_FALSE(File::InterfaceInitialising) << c.name;
        EXPECT_EQ(machine.FileBytes(Master), c.masterAfter ? std::optional<std::string>(c.masterAfter) : std::nullopt)
            << c.name;
    }
}

TEST_F(InterfacePaths, AnnouncesItselfOnlyWithTheLogOn) {
    machine.SetEnv("TEMP", "C:\\Temp");
    File::InitInterfaceFileAccess();
    EXPECT_TRUE(LogMessages().empty());

    File::ResetModuleState();
    File::InterfaceLogEnabled = true;
    File::InitInterfaceFileAccess();
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{"Innitialized interface file access with tempdir [C:\\Temp]", "   "}));
}

TEST_F(InterfacePaths, ResolvesNamesAgainstRunAndTemporaryDirectory) {
    File::InterfaceTempDir = "T:\\Tmp";
    struct Case {
        const char* name;
        const char* runDir;
        const char* path;
    } cases[] = {
        {"Tool.cfg", RunDir, "C:\\Apps\\Plaitor\\Tool.cfg"},
        {"D:\\x\\y.txt", RunDir, "D:\\x\\y.txt"},
        {"\\x.txt", RunDir, "C:\\Apps\\Plaitor\\\\x.txt"},
        {"\\\\server\\share\\x", RunDir, "C:\\Apps\\Plaitor\\\\\\server\\share\\x"},
        {"\\Q:x", RunDir, "T:\\Tmp\\Q:x"},
        // A run directory on a network share: every colon-less name lands in
        // the temporary directory.
        {"a.txt", "\\\\server\\apps", "T:\\Tmp\\\\server\\apps\\a.txt"},
        {"\\\\srv\\s\\b.txt", "\\\\server\\apps", "T:\\Tmp\\\\server\\apps\\\\\\srv\\s\\b.txt"},
        {"E:\\c.txt", "\\\\server\\apps", "E:\\c.txt"},
    };
    for (const Case& c : cases) {
        machine.SetRunDirectory(c.runDir);
        EXPECT_EQ(File::ResolveInterfacePath(c.name), c.path) << c.name << " in " << c.runDir;
        EXPECT_EQ(File::LastInterfaceName, c.name);
        EXPECT_EQ(File::LastInterfacePath, c.path);
    }
}

TEST_F(InterfacePaths, MemoAnswersTheSameNameWithoutLookingAgain) {
    File::InterfaceTempDir = "T:\\Tmp";
    EXPECT_EQ(File::ResolveInterfacePath("Tool.cfg"), "C:\\Apps\\Plaitor\\Tool.cfg");
    machine.SetRunDirectory("D:\\Elsewhere");
    File::InterfaceTempDir.clear();  // would start the initialisation
    EXPECT_EQ(File::ResolveInterfacePath("Tool.cfg"), "C:\\Apps\\Plaitor\\Tool.cfg");
    EXPECT_TRUE(File::InterfaceTempDir.empty());
    // The memo compares exactly: another case is another name.
    File::InterfaceTempDir = "T:\\Tmp";
    EXPECT_EQ(File::ResolveInterfacePath("tool.cfg"), "D:\\Elsewhere\\tool.cfg");
}

TEST_F(InterfacePaths, EmptyNameBeforeAndAfterOtherNames) {
    File::InterfaceTempDir = "T:\\Tmp";
    EXPECT_EQ(File::ResolveInterfacePath(""), "");
    EXPECT_EQ(File::ResolveInterfacePath("a"), "C:\\Apps\\Plaitor\\a");
    EXPECT_EQ(File::ResolveInterfacePath(""), "C:\\Apps\\Plaitor\\");
}

TEST_F(InterfacePaths, FirstResolutionInitialisesOnceAndKeepsItsOwnMemo) {
    machine.SetEnv("TEMP", "C:\\Temp");
    File::InterfaceLogEnabled = true;
    EXPECT_EQ(File::ResolveInterfacePath("Tool.cfg"), "C:\\Apps\\Plaitor\\Tool.cfg");
    EXPECT_EQ(File::InterfaceTempDir, "C:\\Temp");
    // The initialisation's own log lines resolved the log's path in between;
    // the memo still holds the name that was asked for.
    EXPECT_EQ(File::LastInterfaceName, "Tool.cfg");
    EXPECT_EQ(File::LastInterfacePath, "C:\\Apps\\Plaitor\\Tool.cfg");
    EXPECT_EQ(LogMessages().size(), 2u);
    // Later resolutions do not initialise again.
    File::ResolveInterfacePath("Other.cfg");
    EXPECT_EQ(LogMessages().size(), 2u);
}

}  // namespace
