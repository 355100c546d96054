// A new file that takes an old one's place only when complete: every step
// that can fail leaves the old file as it was and no new file behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory.h"

namespace {

using Fault = Platform::MemoryBackend::Fault;

// Each test starts with an old bank file in place and the memory backend installed, then checks
// the bank's bytes and any file left beside it.
class NewFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.PutFile(Bank, "old\r\n");
        Platform::InstallBackend(&machine);
    }
    // InstallBackend also clears the table of file numbers, so a number left open by one test does
    // not reach the next.
    void TearDown() override { Platform::InstallBackend(nullptr); }

    // Files of the folder other than the bank itself.
    std::vector<std::string> Others() const {
        std::vector<std::string> others;
        // A new file is created beside the bank under the bank's name plus a random tail, so any
        // leftover shows up here.
        for (const std::string& path : machine.ListFiles())
            if (path != Bank) others.push_back(path);
        return others;
    }

    static constexpr const char* Bank = "C:\\Data\\bank.dbk";
    Platform::MemoryBackend machine;
};

TEST_F(NewFileTest, TakesThePlaceOnlyWhenEveryStepWorked) {
    {
        Platform::NewFile fresh(Bank);
        ASSERT_NE(fresh.Number(), 0);
        ASSERT_TRUE(Platform::WriteText(fresh.Number(), "new\r\n"));
        // Until PutInPlace, the written bytes live only in the file beside the bank, under another
        // name.
        EXPECT_EQ(machine.FileBytes(Bank), "old\r\n") << "nothing in place before PutInPlace";
        EXPECT_TRUE(fresh.PutInPlace()) << fresh.Reason();
    }
    EXPECT_EQ(machine.FileBytes(Bank), "new\r\n");
    EXPECT_EQ(Others(), std::vector<std::string>{});
    // The bytes survive because PutInPlace flushes, then closes, then replaces.
    machine.SimulatePowerLoss();
    EXPECT_EQ(machine.FileBytes(Bank), "new\r\n") << "flushed before it took the place";
}

TEST_F(NewFileTest, AFailedStepLeavesTheOldFileAndNoNewOne) {
    struct Case {
        const char* what;
        Fault fault;  // the first of its kind fails
    } cases[] = {
        {"create", Fault::Create}, {"write", Fault::Write},   {"flush", Fault::Flush},
        {"close", Fault::Close},   {"rename", Fault::Rename},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // How each case is reached: a refused create leaves Number 0 with the reason taken in the
        // constructor; a refused write goes through Abandon; a refused flush, close or rename is
        // caught inside PutInPlace. Each path deletes the file beside the bank.
        machine.FailNth(c.fault, 1, std::string("refused at ") + c.what);
        {
            Platform::NewFile fresh(Bank);
            if (fresh.Number() != 0 && !Platform::WriteText(fresh.Number(), "new\r\n"))
                fresh.Abandon(Platform::LastError());
            EXPECT_FALSE(fresh.PutInPlace());
            EXPECT_EQ(fresh.Reason(), std::string("refused at ") + c.what);
        }
        machine.FailNth(c.fault, 0);
        EXPECT_EQ(machine.FileBytes(Bank), "old\r\n");
        EXPECT_EQ(Others(), std::vector<std::string>{});
    }
}

TEST_F(NewFileTest, AnAbandonedOrForgottenFileIsGone) {
    {
        Platform::NewFile fresh(Bank);
        ASSERT_TRUE(Platform::WriteText(fresh.Number(), "half"));
        // Abandon keeps only the first reason given, closes the number and deletes the file beside
        // the bank at once.
        fresh.Abandon("the copy was not all");
        EXPECT_EQ(Others(), std::vector<std::string>{});
        EXPECT_FALSE(fresh.PutInPlace());
        EXPECT_EQ(fresh.Reason(), "the copy was not all");
    }
    {
        Platform::NewFile fresh(Bank);
        ASSERT_TRUE(Platform::WriteText(fresh.Number(), "half"));
        // Left without PutInPlace: an early return.
    }
    EXPECT_EQ(machine.FileBytes(Bank), "old\r\n");
    EXPECT_EQ(Others(), std::vector<std::string>{});
}

}  // namespace
