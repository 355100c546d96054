// A writer killed at any step of a rewrite: the databank path then holds
// the complete old or the complete new content, also once another writer
// has taken the swap file left behind as stale and deleted it.
//
// The memory machine numbers every file-changing operation; each scenario
// is run once to count them, then once for every k, stopped just before the
// k-th.
#include <functional>
#include <memory>
#include <optional>

#include "data/test/data_test_support.h"
#include "platform/platform.h"

namespace {

using DataTest::RunDir;
using DataTest::TempDir;
using DataTest::ToolName;
using DataTest::ToolPath;

struct Scenario {
    const char* what;
    std::string name;  // the databank name the writers use
    const char* before;
    const char* after;
    std::function<void()> write;
};

// A fresh machine and a fresh process of this program with its log on.
std::unique_ptr<Platform::MemoryBackend> FreshMachine(const std::string& databank) {
    auto machine = std::make_unique<Platform::MemoryBackend>();
    machine->AddDirectory(TempDir);
    machine->PutFile("C:\\FileLoc", "Temporary path=" + TempDir + "\r\n");
    machine->PutFile(ToolPath, databank);
    Platform::InstallBackend(machine.get());
    Data::ResetModuleState();
    Data::InitDatabankAccess();
    Data::RotateIOLog(false);
    return machine;
}

// Another process of this program, started after the one that died.
void NewProcess() {
    Data::ResetModuleState();
    Data::InitDatabankAccess();
    Data::RotateIOLog(true);
}

class Crash : public ::testing::TestWithParam<Scenario> {
protected:
    void TearDown() override {
        Platform::ForgetOpenFiles();
        Data::ResetModuleState();
    }
};

TEST_P(Crash, TheDatabankIsCompleteOldOrNewAtEveryStep) {
    const Scenario& s = GetParam();
    std::int64_t operations = 0;
    {
        auto machine = FreshMachine(s.before);
        machine->StopAtOperation(0);
        s.write();
        operations = machine->OperationCount();
        ASSERT_EQ(machine->FileBytes(ToolPath).value_or("<missing>"), s.after);
    }
    ASSERT_GT(operations, 5);

    int sawOld = 0, sawNew = 0;
    for (std::int64_t k = 1; k <= operations; ++k) {
        SCOPED_TRACE("stopped before operation " + std::to_string(k));
        auto machine = FreshMachine(s.before);
        machine->StopAtOperation(k);
        EXPECT_THROW(s.write(), Platform::Stopped);
        Platform::ForgetOpenFiles();
        machine->SimulateProcessDeath();

        const std::string left = machine->FileBytes(ToolPath).value_or("<missing>");
        EXPECT_TRUE(left == s.before || left == s.after) << "[" << left << "]";
        sawOld += left == s.before;
        sawNew += left == s.after;

        // A reader now finds every key of that content.
        NewProcess();
        EXPECT_EQ(Data::Query(ToolName, "a"), "1");

        // Another writer meets the swap file, if one was left, waits 7
        // seconds, deletes it and writes: nothing of the databank is lost.
        Data::Set(s.name, "Other", std::string("1"));
        EXPECT_EQ(machine->FileBytes(ToolPath).value_or("<missing>"), left + "Other=1\r\n");
        EXPECT_FALSE(machine->FileBytes(DataTest::RelativeSwap).has_value());
        EXPECT_FALSE(machine->FileBytes(DataTest::ToolPathSwap).has_value());
    }
    // The steps cover both sides of the switch from old to new.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, Crash,
    ::testing::Values(
        Scenario{"LongerValue", ToolName, "a=1\r\nColour=red\r\nb=2\r\n", "a=1\r\nb=2\r\nColour=yellow\r\n",
                 [] { Data::Set(ToolName, "Colour", std::string("yellow")); }},
        Scenario{"LongerValueByPath", ToolPath, "a=1\r\nColour=red\r\nb=2\r\n", "a=1\r\nb=2\r\nColour=yellow\r\n",
                 [] { Data::Set(ToolPath, "Colour", std::string("yellow")); }},
        Scenario{"Removal", ToolName, "a=1\r\nColour=red\r\nb=2\r\n", "a=1\r\nColour=red\r\n",
                 [] { Data::RemoveEntry(ToolName, "b"); }},
        Scenario{"QueryOfAnEmptyValue", ToolName, "a=1\r\nColour=\r\nb=2\r\n", "a=1\r\nb=2\r\n",
                 [] { Data::Query(ToolName, "Colour"); }},
        Scenario{"NewDatabankLine", ToolName, "a=1\r\n", "a=1\r\nColour=red\r\n",
                 [] { Data::Set(ToolName, "Colour", std::string("red")); }},
        Scenario{"RemoveAllSerials", ToolName, "Item1=x\r\na=1\r\n\r\nitem2=y\r\nplain\r\nItemCount=2\r\n",
                 "a=1\r\n\r\nplain\r\n", [] { Data::RemoveAllSerials(ToolName, "Item"); }},
        Scenario{"RemoveAllSerialsByPath", ToolPath, "a=1\r\nItem1=x\r\n", "a=1\r\n",
                 [] { Data::RemoveAllSerials(ToolPath, "Item"); }}),
    [](const auto& p) { return std::string(p.param.what); });

// The bytes of a databank made by MarkDatabank with its time left out.
std::string WithoutTime(std::string bytes) {
    const std::size_t time = bytes.find("TDS = ");
    if (time != std::string::npos && bytes.size() >= time + 14) bytes.replace(time + 6, 8, "hh:mm:ss");
    return bytes;
}

// A databank that MarkDatabank creates: at every step the path holds
// nothing or both lines, and another process that marks it afterwards
// finds a swap file left behind only as a marker.
TEST(CrashOfMarkDatabank, TheNewDatabankIsAbsentOrComplete) {
    const std::string marked = "INTERNAL FLAG = EXISTS!\r\nTDS = 15:03:08 03-12-2004\r\n";
    std::int64_t operations = 0;
    {
        auto machine = FreshMachine("");
        machine->DeleteFile(ToolPath);
        machine->StopAtOperation(0);
        Data::MarkDatabank(ToolName);
        operations = machine->OperationCount();
        ASSERT_EQ(machine->FileBytes(ToolPath).value_or("<missing>"), marked);
    }
    ASSERT_GT(operations, 3);
    int sawNone = 0, sawMarked = 0;
    for (std::int64_t k = 1; k <= operations; ++k) {
        SCOPED_TRACE("stopped before operation " + std::to_string(k));
        auto machine = FreshMachine("");
        machine->DeleteFile(ToolPath);
        machine->StopAtOperation(k);
        EXPECT_THROW(Data::MarkDatabank(ToolName), Platform::Stopped);
        Platform::ForgetOpenFiles();
        machine->SimulateProcessDeath();

        const std::optional<std::string> left = machine->FileBytes(ToolPath);
        EXPECT_TRUE(!left || *left == marked) << "[" << left.value_or("") << "]";
        sawNone += !left;
        sawMarked += left == marked;

        NewProcess();
        Data::MarkDatabank(ToolName);
        // Left as it was, or made anew (after a wait of 7 seconds when the
        // marker was left behind, so with a later time).
        EXPECT_EQ(WithoutTime(machine->FileBytes(ToolPath).value_or("<missing>")), WithoutTime(marked));
        EXPECT_EQ(Data::Query(ToolName, "INTERNAL FLAG"), "EXISTS!");
        // A marker left behind was taken away by the writer that needed it.
        if (!left) {
            EXPECT_FALSE(machine->FileBytes(DataTest::RelativeSwap).has_value());
        }
    }
    EXPECT_GT(sawNone, 0);
    EXPECT_GT(sawMarked, 0);
}

}  // namespace
