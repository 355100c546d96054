// A writer stopped at any step of any write of the store - killed, or the
// machine losing its power, which drops every byte not yet flushed to disk
// - leaves the databank path with the complete old or the complete new
// content, also once another writer has taken the swap file left behind
// and written.
//
// The memory machine numbers every file-changing operation; each scenario
// is run once to count them, then once for every k, stopped just before the
// k-th.
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "test/data_test_support.h"

namespace {

using DataTest::RunDir;
using DataTest::TempDir;
using DataTest::ToolName;
using DataTest::ToolPath;

// "<missing>" stands for no file.
constexpr const char* Missing = "<missing>";

struct Scenario {
    const char* what;
    std::string name;  // the databank name the writers use
    const char* before;
    const char* after;
    std::function<void()> write;
    // A state between the two that a stop may also leave: an operation
    // made of two writes, each whole, that a later run completes.
    const char* between = nullptr;
};

enum class Stop { Kill, PowerLoss };

// A fresh machine and a fresh process of this program with its log on.
std::unique_ptr<Platform::MemoryBackend> FreshMachine(const std::string& databank) {
    auto machine = std::make_unique<Platform::MemoryBackend>();
    machine->AddDirectory(TempDir);
    machine->PutFile("C:\\FileLoc", "Temporary path=" + TempDir + "\r\n");
    if (databank != Missing) machine->PutFile(ToolPath, databank);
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

// Every key line of the bytes (the first line of each key counts).
std::vector<std::pair<std::string, std::string>> KeyLinesOf(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        at = end + 2;
        const std::string key = Data::KeyPart(line);
        if (line.find('=') == std::string::npos || key.empty()) continue;
        bool seen = false;
        for (const auto& known : keys) seen = seen || Data::KeyPart(known.first + "=") == key;
        // A key without value is read as empty and tidied away by the
        // reader: not a key the content holds.
        if (!seen && !Data::ValuePart(line).empty()) keys.emplace_back(key, Data::ValuePart(line));
    }
    return keys;
}

class Crash : public ::testing::TestWithParam<std::tuple<Scenario, Stop>> {
protected:
    void TearDown() override {
        Platform::ForgetOpenFiles();
        Data::ResetModuleState();
    }
};

TEST_P(Crash, TheDatabankIsCompleteOldOrNewAtEveryStep) {
    const Scenario& s = std::get<0>(GetParam());
    const Stop stop = std::get<1>(GetParam());
    std::int64_t operations = 0;
    {
        auto machine = FreshMachine(s.before);
        machine->StopAtOperation(0);
        s.write();
        operations = machine->OperationCount();
        ASSERT_EQ(machine->FileBytes(ToolPath).value_or(Missing), s.after);
        ASSERT_FALSE(Data::TakeWriteFailure().has_value());
    }
    ASSERT_GT(operations, 2);

    int sawOld = 0, sawNew = 0;
    for (std::int64_t k = 1; k <= operations; ++k) {
        SCOPED_TRACE("stopped before operation " + std::to_string(k));
        auto machine = FreshMachine(s.before);
        machine->StopAtOperation(k);
        EXPECT_THROW(s.write(), Platform::Stopped);
        Platform::ForgetOpenFiles();
        if (stop == Stop::Kill) {
            machine->SimulateProcessDeath();
        } else {
            machine->SimulatePowerLoss();
        }

        const std::string left = machine->FileBytes(ToolPath).value_or(Missing);
        EXPECT_TRUE(left == s.before || left == s.after || (s.between && left == s.between)) << "[" << left << "]";
        sawOld += left == s.before;
        sawNew += left == s.after;
        // A reader now finds every key of that content.
        NewProcess();
        for (const auto& [key, value] : KeyLinesOf(left == Missing ? "" : left))
            EXPECT_EQ(Data::Query(ToolName, key), value) << key;

        // Another writer meets the swap file, if one was left, and writes:
        // nothing of the databank is lost.
        Data::Set(s.name, "Other", std::string("1"));
        // (A last line without a line end is ended first.)
        std::string expected = left == Missing ? "" : left;
        if (!expected.empty() && expected.back() != '\n') expected += "\r\n";
        EXPECT_EQ(machine->FileBytes(ToolPath).value_or(Missing), expected + "Other=1\r\n");
        // The writer took away every new-content file of the one that
        // died. In the temporary folder a swap file that never got its name
        // may stay: its mark alone.
        for (const std::string& file : machine->ListFiles()) {
            if (file.find(".new") == std::string::npos) continue;
            if (file.rfind(TempDir + "\\DSP.", 0) == 0) {
                const std::string bytes = machine->FileBytes(file).value_or("");
                EXPECT_TRUE(bytes.empty() || bytes == "Swap file of plaitor for " + ToolPath + "\r\n") << bytes;
            } else {
                ADD_FAILURE() << "left behind: " << file;
            }
        }
        // No swap file stays. Only after a power loss may one stay, its
        // mark lost with the power (marks are not flushed), under the name
        // of the state that the databank was in when the writer died: the
        // family's 7-second rule clears it when that name is next used.
        for (const std::string& swap : {DataTest::ToolPathSwap, DataTest::MissingToolSwap}) {
            if (const std::optional<std::string> stale = machine->FileBytes(swap)) {
                EXPECT_EQ(stop, Stop::PowerLoss) << swap;
                EXPECT_EQ(*stale, "") << swap;
            }
        }
        EXPECT_FALSE(Data::TakeWriteFailure().has_value());
    }
    // The steps cover both sides of the switch from old to new.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, Crash,
    ::testing::Combine(
        ::testing::Values(
            Scenario{"LongerValue", ToolName, "a=1\r\nColour=red\r\nb=2\r\n", "a=1\r\nb=2\r\nColour=yellow\r\n",
                     [] { Data::Set(ToolName, "Colour", std::string("yellow")); }},
            Scenario{"LongerValueByPath", ToolPath, "a=1\r\nColour=red\r\nb=2\r\n", "a=1\r\nb=2\r\nColour=yellow\r\n",
                     [] { Data::Set(ToolPath, "Colour", std::string("yellow")); }},
            Scenario{"Removal", ToolName, "a=1\r\nColour=red\r\nb=2\r\n", "a=1\r\nColour=red\r\n",
                     [] { Data::RemoveEntry(ToolName, "b"); }},
            Scenario{"QueryOfAnEmptyValue", ToolName, "a=1\r\nColour=\r\nb=2\r\n", "a=1\r\nb=2\r\n",
                     [] { Data::Query(ToolName, "Colour"); }},
            Scenario{"Append", ToolName, "a=1\r\n", "a=1\r\nColour=red\r\n",
                     [] { Data::Set(ToolName, "Colour", std::string("red")); }},
            Scenario{"AppendBehindALastLineWithoutLineEnd", ToolName, "a=1", "a=1\r\nColour=red\r\n",
                     [] { Data::Set(ToolName, "Colour", std::string("red")); }},
            Scenario{"AppendToAMissingDatabank", ToolName, Missing, "Colour=red\r\n",
                     [] { Data::Set(ToolName, "Colour", std::string("red")); }},
            // Every byte of the value changes: one write puts them all.
            Scenario{"InscribingEveryByte", ToolName, "a=1\r\nColour=yellow\r\nb=2\r\n",
                     "a=1\r\nColour=purple\r\nb=2\r\n", [] { Data::Set(ToolName, "Colour", std::string("purple")); }},
            Scenario{"InscribingAShorterValue", ToolName, "Colour=yellow\r\nb=2\r\n", "Colour=red   \r\nb=2\r\n",
                     [] { Data::Set(ToolName, "Colour", std::string("red")); }},
            Scenario{"AppendSerial", ToolName, "a=1\r\nItem1=x\r\n", "a=1\r\nItem1=x\r\nItem2=y\r\n",
                     [] { Data::AppendSerial(ToolName, "Item", "y"); }},
            Scenario{"RemoveSerialInPlace", ToolName, "a=1\r\nItem1=x\r\nItem2=y\r\nItem3=z\r\n",
                     "a=1\r\nItem1=z\r\nItem2=y\r\n", [] { Data::RemoveSerial(ToolName, "Item", "x"); }},
            Scenario{"RemoveSerialToTheEnd", ToolName, "a=1\r\nItem1=x\r\nItem2=y\r\nItem3=longer\r\n",
                     "a=1\r\nItem2=y\r\nItem1=longer\r\n", [] { Data::RemoveSerial(ToolName, "Item", "x"); }},
            Scenario{"RemoveSerialOfTheLastValue", ToolName, "Item1=x\r\nItem2=y\r\n", "Item1=x\r\n",
                     [] { Data::RemoveSerial(ToolName, "Item", "y"); }},
            Scenario{"SimpleAddSerial", ToolName, "Item7=old\r\na=1\r\n", "a=1\r\nItem7=new\r\n",
                     [] { Data::SimpleAddSerial(ToolName, "Item", "new", 7); }},
            Scenario{"RemoveAllSerials", ToolName, "Item1=x\r\na=1\r\n\r\nitem2=y\r\nplain\r\nItemCount=2\r\n",
                     "a=1\r\n\r\nplain\r\n", [] { Data::RemoveAllSerials(ToolName, "Item"); }},
            Scenario{"RemoveAllSerialsByPath", ToolPath, "a=1\r\nItem1=x\r\n", "a=1\r\n",
                     [] { Data::RemoveAllSerials(ToolPath, "Item"); }},
            // Marking adds its two lines one after the other: a stop
            // between them leaves the first, and the next marking adds the
            // second.
            Scenario{"MarkAnUnmarkedDatabank", ToolName, "a=1\r\n",
                     "a=1\r\nTDS=03-12-2004 15:03:08\r\nINTERNAL FLAG=EXISTS!\r\n",
                     [] { Data::MarkDatabank(ToolName); }, "a=1\r\nTDS=03-12-2004 15:03:08\r\n"},
            Scenario{"MarkADeletedDatabank", ToolName, "a=1\r\nTDS=x\r\nINTERNAL FLAG=DELETED!\r\n",
                     "a=1\r\nTDS=x\r\nINTERNAL FLAG=EXISTS! \r\n", [] { Data::MarkDatabank(ToolName); }},
            Scenario{"DeleteAsAFlag", ToolName, "a=1\r\nUnreal delete=yes\r\n",
                     "a=1\r\nUnreal delete=yes\r\nINTERNAL FLAG=DELETED!\r\n", [] { Data::DeleteDatabank(ToolName); }},
            Scenario{"Delete", ToolName, "a=1\r\n", Missing, [] { Data::DeleteDatabank(ToolName); }}),
        ::testing::Values(Stop::Kill, Stop::PowerLoss)),
    [](const auto& p) {
        return std::string(std::get<0>(p.param).what) + (std::get<1>(p.param) == Stop::Kill ? "Killed" : "PowerLost");
    });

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
    for (const Stop stop : {Stop::Kill, Stop::PowerLoss}) {
        int sawNone = 0, sawMarked = 0;
        for (std::int64_t k = 1; k <= operations; ++k) {
            SCOPED_TRACE("stopped before operation " + std::to_string(k) +
                         (stop == Stop::Kill ? ", killed" : ", power lost"));
            auto machine = FreshMachine("");
            machine->DeleteFile(ToolPath);
            machine->StopAtOperation(k);
            EXPECT_THROW(Data::MarkDatabank(ToolName), Platform::Stopped);
            Platform::ForgetOpenFiles();
            if (stop == Stop::Kill) {
                machine->SimulateProcessDeath();
            } else {
                machine->SimulatePowerLoss();
            }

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
                EXPECT_FALSE(machine->FileBytes(DataTest::MissingToolSwap).has_value());
            }
        }
        EXPECT_GT(sawNone, 0);
        EXPECT_GT(sawMarked, 0);
    }
}

}  // namespace
