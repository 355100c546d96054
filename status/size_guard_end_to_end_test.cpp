// The size guard on real files with the real maintenance program: an
// oversized status databank, the message box (recorded), the start of
// mendrick, the wait, and loading going on once mendrick has shrunk it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data/data.h"
#include "file/file.h"
#include "platform/posix.h"
#include "platform/ui_memory.h"
#include "status/status.h"

#ifndef MENDRICK_EXE
#error "MENDRICK_EXE must name the built mendrick"
#endif

namespace {

namespace fs = std::filesystem;

std::string ReadHost(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class SizeGuardEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "plaitor-guard-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        for (const char* folder : {"run", "c", "temp"}) fs::create_directories(root / folder);
        // Both processes, this one and mendrick, see the same machine.
        setenv("PLAITOR_RUN_DIR", (root / "run").c_str(), 1);
        setenv("PLAITOR_DRIVE_C", (root / "c").c_str(), 1);
        setenv("TEMP", (root / "temp").c_str(), 1);
        unsetenv("QIRO");
        unsetenv("TMP");
        // Limits that end a failing test in reasonable time.
        setenv("PLAITOR_SIZE_GUARD_WAIT", "60", 1);
        setenv("PLAITOR_START_WAIT", "30", 1);
        Platform::InstallBackend(&host);
        Platform::InstallUi(&ui);
        Data::ResetModuleState();
        File::ResetModuleState();
        STATUS::ResetModuleState();
    }
    void TearDown() override {
        Platform::InstallUi(nullptr);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Runs mendrick with arguments and waits until it has ended.
    bool RunMendrick(const std::string& arguments) {
        std::string program = Platform::DrivePath(MENDRICK_EXE);
        std::int64_t task = Platform::Shell("\"" + program + "\" " + arguments, Platform::StyleMinimisedNoFocus);
        if (task == 0) return false;
        for (int i = 0; i < 600 && !Platform::TaskEnded(task); ++i) Platform::Sleep(50);
        return Platform::TaskEnded(task);
    }

    fs::path root;
    Platform::PosixBackend host;
    Platform::MemoryUi ui;
};

TEST_F(SizeGuardEndToEnd, MendrickShrinksTheDatabankAndLoadingGoesOn) {
    // A fresh installation registers mendrick once.
    ASSERT_TRUE(RunMendrick("--register"));
    const fs::path databank = root / "temp" / "STATUS";
    std::string registered = ReadHost(databank);
    std::string exeFolder = Platform::DrivePath(fs::path(MENDRICK_EXE).parent_path().string());
    const std::string mendrickPath = exeFolder + "\\mendrick.EXE";
    ASSERT_NE(registered.find("Mendrick path=" + mendrickPath + "\r\n"), std::string::npos) << registered;

    // The databank grows: a program that is gone left its records behind,
    // and one that runs has a path that no longer exists.
    {
        std::ofstream out(databank, std::ios::binary | std::ios::app);
        out << "Keeper running=Yes\r\nKeeper path=Z:\\nowhere\\keeper.EXE\r\nKeeper Note=keep me\r\n";
        out << "Ghost running=No\r\nGhost path=Z:\\nowhere\\ghost.EXE\r\n";
        for (int i = 0; i < 60; ++i) out << "Ghost note " << i << "=" << std::string(600, 'g') << "\r\n\r\n";
    }
    std::uintmax_t before = fs::file_size(databank);
    ASSERT_GT(before, 30720u);

    // Start-up: the status log, then the registry.
    STATUS::RotateStatusLog(false);
    STATUS::InitStatus();

    std::string log = ReadHost(root / "run" / "STATUS.log");
    ASSERT_EQ(ui.MessageBoxes().size(), 1u);
    EXPECT_EQ(ui.MessageBoxes()[0].title, "QIRO STATUS subsystem");
    EXPECT_NE(log.find("| Databank size [" + std::to_string(before) + "]\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("| Problem. Starting Mendrick program.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("| Running application [Mendrick] (path is [" + mendrickPath + "]) in state [6]\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("| Mendrick program finnished.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Gave up"), std::string::npos) << log;

    std::uintmax_t after = fs::file_size(databank);
    EXPECT_LE(after, 30720u);
    std::string shrunk = ReadHost(databank);
    EXPECT_EQ(shrunk.find("Ghost"), std::string::npos) << shrunk;
    EXPECT_EQ(shrunk.find("\r\n\r\n"), std::string::npos) << shrunk;
    EXPECT_NE(shrunk.find("Keeper Note=keep me\r\n"), std::string::npos) << shrunk;
    EXPECT_NE(ReadHost(root / "run" / "Mendrick.log").find("| Size [" + std::to_string(before) + "] -> ["),
              std::string::npos);

    // Loading goes on: the program registers, and Mendrick is no longer running.
    STATUS::RegisterApplication("Plaitor");
    EXPECT_TRUE(STATUS::IsRunning("Plaitor"));
    EXPECT_FALSE(STATUS::IsRunning("Mendrick"));
    EXPECT_FALSE(STATUS::GetAdditionalInfo("Mendrick", "last compaction").empty());
}

}  // namespace
