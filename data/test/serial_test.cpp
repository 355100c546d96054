// Serial keys: the first free number and its cache, appending, finding,
// removing one value, removing every key of a base, and the direct append;
// with the exact file bytes and log lines of each.
#include <algorithm>
#include <functional>

#include "caches.h"
#include "platform/platform.h"
#include "test/data_test_support.h"

namespace {

using DataTest::MemoryDatabank;
using DataTest::ToolName;
using DataTest::ToolPath;
using DataTest::ToolPathSwap;
using Fault = Platform::MemoryBackend::Fault;
using Lines = std::vector<std::string>;

const std::string kAllocated = "Database [Tool.cfg] ==>> allocated swap [" + ToolPathSwap + "]";
const char* const kRemoving = " Methods: Removing. Doesn't fit in or is empty (using standard method). ";

// The log lines of a RemoveEntry of the key from Tool.cfg, which rewrites it.
Lines RemoveEntryLines(const std::string& key) {
    return {"Database Tool.cfg serial 0 RemoveEntry [" + key + "]",
            kAllocated,
            "Database Tool.cfg serial 1 Set [" + key + "], []",
            kRemoving,
            " Swap serial 2 Set",
            " Bytes inscribed 0"};
}

// The log lines of a Set that appends the key line to Tool.cfg.
Lines AppendLines(const std::string& key, const std::string& value) {
    return {"Database Tool.cfg serial 0 Set [" + key + "], [" + value + "]", " Methods: Appending. ",
            " Swap serial 0 Set", " Bytes inscribed 0"};
}

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class Serial : public MemoryDatabank {
protected:
    void SetUp() override {
        MemoryDatabank::SetUp();
        Start();
        Data::ClearCaches();  // the initialisation's read of the master databank
    }
    // The files left on the machine: no swap file and no new-content file.
    std::vector<std::string> Files() const { return machine.ListFiles(); }
    std::vector<std::string> FilesWithTool() const {
        return {"C:\\Apps\\Plaitor\\Database_IO.log", ToolPath, "C:\\FileLoc"};
    }
};

// ------------------------------------------------------------ FirstFreeSerial

struct FreeCase {
    const char* what;
    const char* before;  // nullptr: no databank
    int first;
    const char* after;  // nullptr: no databank
};

class FirstFree : public Serial, public ::testing::WithParamInterface<FreeCase> {};

TEST_P(FirstFree, CountsTheListUpToItsFirstGap) {
    const FreeCase& c = GetParam();
    if (c.before) machine.PutFile(ToolPath, c.before);
    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "Item"), c.first);
    EXPECT_EQ(Bytes(ToolPath), c.after ? c.after : "<missing>");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstFree,
    ::testing::Values(
        FreeCase{"MissingDatabank", nullptr, 1, nullptr}, FreeCase{"EmptyDatabank", "", 1, ""},
        FreeCase{"NoKeyOfTheBase", "Other=1\r\nItems=2\r\n", 1, "Other=1\r\nItems=2\r\n"},
        FreeCase{"KeyBehindAGapIsNotPartOfTheList", "Item1=a\r\nItem2=b\r\nItem4=d\r\n", 3,
                 "Item1=a\r\nItem2=b\r\nItem4=d\r\n"},
        // Query takes the empty key line out of the file.
        FreeCase{"AnEmptyValueCountsAsFree", "Item1=a\r\nItem2=\r\nItem3=c\r\n", 2, "Item1=a\r\nItem3=c\r\n"},
        FreeCase{"KeysCompareWithoutRegardToCase", "ITEM1=a\r\n item2 = b \r\n", 3, "ITEM1=a\r\n item2 = b \r\n"}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_F(Serial, FirstFreeSerialCountsOnceAndThenAnswersFromTheSerialCache) {
    machine.PutFile(ToolPath, "Item1=a\r\nItem2=b\r\nItem4=d\r\n");
    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "Item"), 3);
    const Lines counted = {"Database Tool.cfg serial 1 Query [Item1] ==>> [a]",
                           "Database Tool.cfg serial 1 Query [Item2] ==>> [b]",
                           "Database Tool.cfg serial 1 Query [Item3] ==>> []"};
    EXPECT_EQ(Messages(), counted);
    const Data::SerialCacheSlot& slot = Data::SerialCache.Slots[1];
    EXPECT_EQ(slot.Name, ToolName);
    EXPECT_EQ(slot.Base, "Item");
    EXPECT_EQ(slot.Number, 3);
    EXPECT_EQ(slot.Stamp, Data::MakeStamp(ToolPath).value());

    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "Item"), 3);
    EXPECT_EQ(Messages(), counted);  // nothing logged
    EXPECT_EQ(Data::SerialCache.Cursor, 1);

    // The name and the base must be the same texts exactly.
    ClearLog();
    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "item"), 3);
    EXPECT_EQ(Messages().size(), 3u);

    // Another program writes the file: the slots stop answering.
    machine.Advance(1);
    machine.PutFile(ToolPath, "Item1=a\r\nItem2=b\r\nItem3=c\r\n");
    ClearLog();
    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "Item"), 4);
    EXPECT_EQ(Messages().size(), 4u);
}

TEST_F(Serial, FirstFreeSerialOfAMissingDatabankLeavesASlotThatNeverAnswers) {
    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "Item"), 1);
    EXPECT_EQ(Messages(), Lines{"Database Tool.cfg serial  Query [Item1] ==>> DATABANK NOT FOUND!!"});
    // The slot is filled like any other, with no stamp.
    EXPECT_EQ(Data::SerialCache.Cursor, 1);
    EXPECT_EQ(Data::SerialCache.Slots[1].Name, ToolName);
    EXPECT_EQ(Data::SerialCache.Slots[1].Stamp, "");
    EXPECT_EQ(Data::SerialCache.Slots[1].Number, 1);

    // Another program creates the databank: the number is counted afresh.
    machine.PutFile(ToolPath, "Item1=x\r\n");
    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "Item"), 2);
}

TEST_F(Serial, ANameOfNoDatabankFileIsNeverAnsweredFromTheCache) {
    for (const std::string& name : {std::string(), DataTest::RunDir + "\\"}) {
        Data::AppendSerial(name, "Item", "x");
        Data::AppendSerial(name, "Item", "y");
        EXPECT_EQ(Data::FirstFreeSerial(name, "Item"), 1) << name;
    }
    for (const Data::SerialCacheSlot& slot : Data::SerialCache.Slots) EXPECT_EQ(slot.Stamp, "");
    EXPECT_EQ(machine.ListFiles(), (std::vector<std::string>{"C:\\Apps\\Plaitor\\Database_IO.log", "C:\\FileLoc"}));
}

TEST_F(Serial, NoCacheCountsEveryTime) {
    machine.PutFile(ToolPath, "Item1=a\r\n");
    Data::NoCache = true;
    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "Item"), 2);
    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "Item"), 2);
    EXPECT_EQ(Messages().size(), 4u);
    EXPECT_EQ(Data::SerialCache.Cursor, 0);
}

// --------------------------------------------------------------- AppendSerial

TEST_F(Serial, AppendSerialToAMissingDatabankWritesKeyOne) {
    Data::AppendSerial(ToolName, "Item", "red");
    EXPECT_EQ(Bytes(ToolPath), "Item1=red\r\n");
    EXPECT_EQ(Messages(), Join({{"Database Tool.cfg Append serial [Item] [red]",
                                 "Database Tool.cfg serial  Query [Item1] ==>> DATABANK NOT FOUND!!"},
                                AppendLines("Item1", "red")}));
    EXPECT_EQ(Files(), FilesWithTool());
}

TEST_F(Serial, ASecondAppendSerialTakesItsNumberFromTheCache) {
    machine.PutFile(ToolPath, "a=1\r\n");
    Data::AppendSerial(ToolName, "Item", "red");
    ClearLog();
    Data::AppendSerial(ToolName, "Item", "tan");
    EXPECT_EQ(Bytes(ToolPath), "a=1\r\nItem1=red\r\nItem2=tan\r\n");
    // No Query of the count: the cache answered.
    EXPECT_EQ(Messages(), Join({{"Database Tool.cfg Append serial [Item] [tan]"}, AppendLines("Item2", "tan")}));
    // Primed with the next number under the stamp of the file as the Set left it.
    const Data::SerialCacheSlot& slot = Data::SerialCache.Slots[Data::SerialCache.Cursor];
    EXPECT_EQ(slot.Number, 3);
    EXPECT_EQ(slot.Stamp, Data::MakeStamp(ToolPath).value());
}

TEST_F(Serial, WithoutTheWriteCacheAppendSerialDoesNotPrimeTheSerialCache) {
    Data::NoWriteCache = true;
    Data::AppendSerial(ToolName, "Item", "red");
    ClearLog();
    Data::AppendSerial(ToolName, "Item", "tan");
    EXPECT_EQ(Bytes(ToolPath), "Item1=red\r\nItem2=tan\r\n");
    EXPECT_EQ(Messages(), Join({{"Database Tool.cfg Append serial [Item] [tan]",
                                 "Database Tool.cfg serial 1 Query [Item1] ==>> [red]",
                                 "Database Tool.cfg serial 1 Query [Item2] ==>> []"},
                                AppendLines("Item2", "tan")}));
    // Only FirstFreeSerial's own fills: one per append.
    EXPECT_EQ(Data::SerialCache.Cursor, 2);
    EXPECT_EQ(Data::SerialCache.Slots[2].Number, 2);
}

// An append that fails leaves its number free: the next one takes it, and
// the list keeps no gap (a cached "next number" must not skip it).
TEST_F(Serial, AFailedAppendSerialLeavesItsNumberToTheNext) {
    struct Case {
        const char* what;
        std::function<void(Platform::MemoryBackend&)> fail;  // before the failing append
        const char* value;
    } cases[] = {
        {"a value with a line end is refused", [](Platform::MemoryBackend&) {}, "bad\nvalue"},
        // The append's flush is the first of the Set (its log lines and the
        // swap file's mark are not flushed).
        {"the flush fails", [](Platform::MemoryBackend& m) { m.FailNth(Fault::Flush, 1, "disk error"); }, "blue"},
    };
    // Whichever slot of the serial cache the failed append would fill, and
    // whichever the next lookup finds first: other bases fill slots before.
    for (const Case& c : cases)
        for (int others = 0; others < 3; ++others) {
            SCOPED_TRACE(std::string(c.what) + ", slots filled before: " + std::to_string(others));
            machine.PutFile(ToolPath, "Item1=a\r\n");
            Data::ClearCaches();
            for (int i = 0; i < others; ++i) Data::FirstFreeSerial(ToolName, "Other" + std::to_string(i));
            c.fail(machine);
            Data::AppendSerial(ToolName, "Item", c.value);
            machine.FailNth(Fault::Flush, 0);
            EXPECT_TRUE(Data::TakeWriteFailure().has_value());
            EXPECT_EQ(Bytes(ToolPath), "Item1=a\r\n");
            Data::AppendSerial(ToolName, "Item", "c");
            EXPECT_EQ(Bytes(ToolPath), "Item1=a\r\nItem2=c\r\n");
            EXPECT_FALSE(Data::TakeWriteFailure().has_value());
        }
}

TEST_F(Serial, AppendSerialOfAnEmptyValueWritesNothing) {
    // A removal would rewrite the file and drop the blank line and "=x".
    const std::string before = "a=1\r\n\r\n=x\r\nItem1=red\r\n";
    machine.PutFile(ToolPath, before);
    Data::AppendSerial(ToolName, "Item", "  ");
    EXPECT_EQ(Bytes(ToolPath), before);
    EXPECT_EQ(Messages(), Lines{"Database Tool.cfg Append serial [Item] [  ]"});
    EXPECT_EQ(Data::SerialCache.Cursor, 0);
    Data::AppendSerial(ToolPath, "Item", "");
    EXPECT_EQ(Bytes(ToolPath), before);
}

TEST_F(Serial, AppendSerialKeepsTheBaseAndValueAsGiven) {
    machine.PutFile(ToolPath, "Item1=a\r\n");
    Data::AppendSerial(ToolName, "Item", " b c ");
    EXPECT_EQ(Bytes(ToolPath), "Item1=a\r\nItem2= b c \r\n");
    EXPECT_EQ(Data::Query(ToolName, "Item2"), "b c");
}

// ---------------------------------------------------------------- FindSerial

struct FindCase {
    const char* what;
    const char* before;  // nullptr: no databank
    const char* base;
    const char* value;
    const char* key;
    int number;
    int fileNumber;  // in the log
};

class Find : public Serial, public ::testing::WithParamInterface<FindCase> {};

TEST_P(Find, FindsTheKeyOfTheLastMatchingLine) {
    const FindCase& c = GetParam();
    if (c.before) machine.PutFile(ToolPath, c.before);
    EXPECT_EQ(Data::FindSerial(ToolName, c.base, c.value), c.key);
    EXPECT_EQ(Data::FindSerialNumber(ToolName, c.base, c.value), c.number);
    const std::string logged =
        "Database Tool.cfg serial " + std::to_string(c.fileNumber) + " FindSerial ==>> [" + c.key + "]";
    EXPECT_EQ(Messages(), (Lines{logged, logged}));
    EXPECT_EQ(Bytes(ToolPath), c.before ? c.before : "<missing>");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Find,
    ::testing::Values(
        FindCase{"TheLaterOfTwoKeysWins", "Item1=a\r\nItem2=b\r\nItem3=a\r\n", "Item", "a", "Item3", 3, 1},
        FindCase{"ValueComparesTrimmedWithoutCase", "Item1=a\r\n item2 =  B \r\n", "Item", " b", "item2", 2, 1},
        FindCase{"KeyKeepsItsCaseAsWritten", "ITEM12=x\r\n", "item", "X", "ITEM12", 12, 1},
        FindCase{"AnyKeyThatContainsTheBase", "Item1=5\r\nItemCount=5\r\n", "Item", "5", "ItemCount", 0, 1},
        // The number reads what follows as many characters as the base
        // argument has (6 here), so it means something only for a key that
        // begins with the base.
        FindCase{"TheBaseIsTrimmed", "MyItem7=z\r\n", " Item ", "z", "MyItem7", 7, 1},
        FindCase{"AKeyThatDoesNotBeginWithTheBase", "MyItem7=z\r\n", "Item", "z", "MyItem7", 0, 1},
        FindCase{"LinesWithoutEqualsNeverMatch", "Item1 a\r\nItem2=b\r\n", "Item", "Item1 a", "", 0, 1},
        FindCase{"NoSuchValue", "Item1=a\r\n", "Item", "q", "", 0, 1},
        FindCase{"MissingDatabank", nullptr, "Item", "a", "", 0, 0},
        // Every key contains the empty base: the last key line of the value.
        FindCase{"EmptyBaseFindsAnyKeyOfTheValue", "a=red\r\n2=red\r\n=red\r\nb=tan\r\n", "", "red", "2", 2, 1}),
    [](const auto& p) { return std::string(p.param.what); });

// -------------------------------------------------------------- RemoveSerial

struct RemoveCase {
    const char* what;
    const char* before;
    const char* base;
    const char* value;
    const char* after;
};

class Remove : public Serial, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(Remove, TheLastKeyMovesIntoTheHole) {
    const RemoveCase& c = GetParam();
    machine.PutFile(ToolPath, c.before);
    Data::RemoveSerial(ToolName, c.base, c.value);
    EXPECT_EQ(Bytes(ToolPath), c.after);
    EXPECT_EQ(Files(), FilesWithTool());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Remove,
    ::testing::Values(
        RemoveCase{"TheMiddleValue", "Item1=a\r\nItem2=b\r\nItem3=c\r\n", "Item", "B", "Item1=a\r\nItem2=c\r\n"},
        RemoveCase{"TheFirstValue", "Item1=a\r\nItem2=b\r\nItem3=c\r\n", "Item", " a ", "Item1=c\r\nItem2=b\r\n"},
        RemoveCase{"TheLastValue", "Item1=a\r\nItem2=b\r\nItem3=c\r\n", "Item", "c", "Item1=a\r\nItem2=b\r\n"},
        RemoveCase{"ALongerValueMovesTheHoleToTheEnd", "Item1=a\r\nItem2=b\r\nItem3=long\r\n", "Item", "b",
                   "Item1=a\r\nItem2=long\r\n"},
        RemoveCase{"TheOnlyValue", "x=1\r\nItem1=a\r\n", "Item", "a", "x=1\r\n"},
        RemoveCase{"ListOfTheEmptyBase", "1=a\r\n2=b\r\n3=c\r\n", "", "b", "1=a\r\n2=c\r\n"},
        // Nothing that the caller did not name is removed.
        RemoveCase{"AValueNoKeyHolds", "Item1=a\r\nItem2=b\r\nItem3=c\r\n", "Item", "q",
                   "Item1=a\r\nItem2=b\r\nItem3=c\r\n"},
        RemoveCase{"AValueTheOnlyKeyDoesNotHold", "x=1\r\n\r\nItem1=a\r\n", "Item", "q", "x=1\r\n\r\nItem1=a\r\n"},
        RemoveCase{"AValueOfAKeyBehindTheGap", "Item1=a\r\nItem2=b\r\nItem4=d\r\n", "Item", "d",
                   "Item1=a\r\nItem2=b\r\nItem4=d\r\n"},
        RemoveCase{"AValueOfAnotherKeyWithTheBase", "Item1=a\r\nItem2=b\r\nItemCount=2\r\n", "Item", "2",
                   "Item1=a\r\nItem2=b\r\nItemCount=2\r\n"},
        RemoveCase{"AnEmptyValue", "Item1=a\r\nItem2=b\r\nItem5=\r\n", "Item", "", "Item1=a\r\nItem2=b\r\nItem5=\r\n"},
        RemoveCase{"NoList", "x=1\r\n\r\n", "Item", "a", "x=1\r\n\r\n"}),
    [](const auto& p) { return std::string(p.param.what); });

// The move of the last value into the hole and the removal of the last key
// are one rewrite, so that no kill can leave the value twice.
TEST_F(Serial, RemoveSerialLogsTheCountTheSearchAndTheOneRewrite) {
    machine.PutFile(ToolPath, "Item1=a\r\nItem2=b\r\nItem3=c\r\n");
    Data::RemoveSerial(ToolName, "Item", "B");
    EXPECT_EQ(Bytes(ToolPath), "Item1=a\r\nItem2=c\r\n");
    EXPECT_EQ(
        Messages(),
        (Lines{"Database Tool.cfg serial 1 Query [Item1] ==>> [a]", "Database Tool.cfg serial 1 Query [Item2] ==>> [b]",
               "Database Tool.cfg serial 1 Query [Item3] ==>> [c]", "Database Tool.cfg serial 1 Query [Item4] ==>> []",
               "Database Tool.cfg serial 1 FindSerial ==>> [Item2]",
               "Database Tool.cfg Query [Item3] ==>> DeCached from read cache [c]", kAllocated,
               "Database Tool.cfg serial 1 RemoveSerial [Item] [B] ==>> [Item2] takes [c] of [Item3]",
               "Swap serial 2 RemoveSerial"}));
}

TEST_F(Serial, RemoveSerialOfTheLastValueOnlyRemovesTheLastKey) {
    machine.PutFile(ToolPath, "Item1=a\r\nItem2=b\r\n");
    Data::RemoveSerial(ToolName, "Item", "b");
    EXPECT_EQ(Bytes(ToolPath), "Item1=a\r\n");
    const Lines logged = Messages();
    ASSERT_EQ(logged.size(), 10u);
    EXPECT_EQ(logged[3], "Database Tool.cfg serial 1 FindSerial ==>> [Item2]");
    EXPECT_EQ(Lines(logged.begin() + 4, logged.end()), RemoveEntryLines("Item2"));
}

TEST_F(Serial, RemoveSerialMovesAValueThatFitsInPlaceWithFillerAndKeepsOtherLinesOfTheHole) {
    // As a Set of the hole and a RemoveEntry of the last key would leave it:
    // the moved value fills the hole's room up with spaces; blank lines and
    // key lines without value go with the rewrite.
    machine.PutFile(ToolPath, "Item1=long\r\n\r\nNote=\r\nItem2=b\r\nitem1=dup\r\nItem3=c\r\n");
    Data::RemoveSerial(ToolName, "Item", "long");
    EXPECT_EQ(Bytes(ToolPath), "Item1=c   \r\nItem2=b\r\nitem1=dup\r\n");
    EXPECT_EQ(Data::Query(ToolName, "Item1"), "c");
}

TEST_F(Serial, RemoveSerialOfAMissingDatabankCreatesNothing) {
    Data::RemoveSerial(ToolName, "Item", "a");
    EXPECT_EQ(Bytes(ToolPath), "<missing>");
    EXPECT_EQ(Messages(), Lines{"Database Tool.cfg serial  Query [Item1] ==>> DATABANK NOT FOUND!!"});
}

TEST_F(Serial, AppendAndRemoveKeepTheListWithoutGaps) {
    for (const char* value : {"a", "b", "c", "d"}) Data::AppendSerial(ToolName, "Item", value);
    Data::RemoveSerial(ToolName, "Item", "b");
    Data::RemoveSerial(ToolName, "Item", "a");
    Data::AppendSerial(ToolName, "Item", "e");
    EXPECT_EQ(Bytes(ToolPath), "Item1=c\r\nItem2=d\r\nItem3=e\r\n");
    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "Item"), 4);
    EXPECT_EQ(Data::FindSerialNumber(ToolName, "Item", "e"), 3);
}

// ---------------------------------------------------------- RemoveAllSerials

TEST_F(Serial, RemoveAllSerialsDropsEveryKeyThatContainsTheBase) {
    machine.PutFile(ToolPath,
                    "plain line\r\n"
                    "=x\r\n"
                    "\r\n"
                    "Item1=a\r\n"
                    "  item7 = b  \r\n"
                    "ITEMCOUNT=2\r\n"
                    "MyItem=c\r\n"
                    "Note=\r\n"
                    "Other=d   \r\n"
                    "Formula=Item=1");
    Data::RemoveAllSerials(ToolName, " Item ");
    // Blank lines, lines without "=" and key lines without key or value
    // stay, filler and all; every line ends with CR LF afterwards.
    EXPECT_EQ(Bytes(ToolPath), "plain line\r\n=x\r\n\r\nNote=\r\nOther=d   \r\nFormula=Item=1\r\n");
    EXPECT_EQ(Messages(), (Lines{kAllocated, "Database Tool.cfg serial 1 RemoveAllSerials [ Item ]",
                                 "Swap serial 2 RemoveAllSerials"}));
    EXPECT_EQ(Files(), FilesWithTool());
}

TEST_F(Serial, RemoveAllSerialsOfAMissingDatabankLogsNotFound) {
    Data::RemoveAllSerials(ToolName, "Item");
    // No swap file is claimed for a databank that is not there.
    EXPECT_EQ(Messages(), (Lines{"Database Tool.cfg serial 0 RemoveAllSerials [Item] DATABANK NOT FOUND!!"}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"C:\\Apps\\Plaitor\\Database_IO.log", "C:\\FileLoc"}));
}

TEST_F(Serial, RemoveAllSerialsWithAnEmptyBaseDoesNothing) {
    const std::string before = "a=1\r\n\r\nItem1=x\r\nplain";
    machine.PutFile(ToolPath, before);
    machine.StopAtOperation(0);  // restart the count of file-changing operations
    Data::RemoveAllSerials(ToolName, "");
    Data::RemoveAllSerials(ToolName, "   ");
    EXPECT_EQ(Bytes(ToolPath), before);
    EXPECT_EQ(Messages(), Lines{});
    EXPECT_EQ(machine.OperationCount(), 0);
}

TEST_F(Serial, RemoveAllSerialsWaitsForTheSwapFileOfAnotherWriter) {
    machine.PutFile(ToolPath, "Item1=a\r\nb=2\r\n");
    machine.PutFile(ToolPathSwap, "");
    machine.ScheduleAction(2.5, [this] { machine.DeleteFile(ToolPathSwap); });
    Data::RemoveAllSerials(ToolName, "Item");
    EXPECT_EQ(Bytes(ToolPath), "b=2\r\n");
    const Lines logged = Messages();
    const std::string waiting = "!!! Swap conflict [" + ToolPathSwap + "] Waiting...";
    EXPECT_EQ(std::count(logged.begin(), logged.end(), waiting), 3);
    EXPECT_EQ(logged.at(3), kAllocated);
    EXPECT_EQ(Files(), FilesWithTool());
}

TEST_F(Serial, AfterRemoveAllSerialsTheListIsCountedAfresh) {
    Data::AppendSerial(ToolName, "Item", "a");
    Data::AppendSerial(ToolName, "Item", "b");
    Data::RemoveAllSerials(ToolName, "Item");
    EXPECT_EQ(Bytes(ToolPath), "");
    ClearLog();
    Data::AppendSerial(ToolName, "Item", "c");
    EXPECT_EQ(Bytes(ToolPath), "Item1=c\r\n");
    // Counted: the Query of an empty file logs nothing.
    EXPECT_EQ(Messages(), Join({{"Database Tool.cfg Append serial [Item] [c]"}, AppendLines("Item1", "c")}));
}

// ----------------------------------------------------------- SimpleAddSerial

TEST_F(Serial, SimpleAddSerialReplacesTheKeyByALastLine) {
    machine.PutFile(ToolPath, "Item7=old\r\na=1\r\nItem8=x\r\n");
    Data::SimpleAddSerial(ToolName, " Item ", " new value", 7);
    EXPECT_EQ(Bytes(ToolPath), "a=1\r\nItem8=x\r\nItem7= new value\r\n");
    // The removal and the new last line are one rewrite.
    EXPECT_EQ(Messages(), (Lines{kAllocated, "Database Tool.cfg serial 1 SimpleAddSerial [ Item ], [ new value]"}));
    EXPECT_EQ(Files(), FilesWithTool());
    EXPECT_EQ(Data::SerialCache.Cursor, 0);  // neither consulted nor filled
}

TEST_F(Serial, SimpleAddSerialCreatesAMissingDatabank) {
    Data::SimpleAddSerial(ToolName, "Item", "x", 3);
    EXPECT_EQ(Bytes(ToolPath), "Item3=x\r\n");
    EXPECT_EQ(Messages(), (Lines{"Database [Tool.cfg] ==>> allocated swap [" + DataTest::MissingToolSwap + "]",
                                 "Database Tool.cfg serial 1 SimpleAddSerial [Item], [x]"}));
}

TEST_F(Serial, SimpleAddSerialTakesTheNumberFromTheCaller) {
    machine.PutFile(ToolPath, "Item1=a\r\n");
    Data::SimpleAddSerial(ToolName, "Item", "z", 5);
    Data::SimpleAddSerial(ToolName, "Item", "m", -2);
    EXPECT_EQ(Bytes(ToolPath), "Item1=a\r\nItem5=z\r\nItem-2=m\r\n");
    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "Item"), 2);
}

}  // namespace
