// Reading a databank by line and by value: QueryByLineNumber with the
// line-query cache, CountLines with the line cache, FindEntry; and the
// helpers FreeNumberedName and NumberAfterLetters.
#include "caches.h"
#include "platform/platform.h"
#include "test/data_test_support.h"

namespace {

using DataTest::MemoryDatabank;
using DataTest::ToolName;
using DataTest::ToolPath;
using Lines = std::vector<std::string>;

// Each test starts with the module initialised and both caches emptied, so its first read of
// Tool.cfg is logged with serial 1 and its first cache fill lands in slot 1, the slot the
// assertions below inspect.
class LineTest : public MemoryDatabank {
protected:
    void SetUp() override {
        MemoryDatabank::SetUp();
        Start();
        Data::ClearCaches();  // the initialisation's read of the master databank
    }
    // Builds the log line of a read that went to the file. Key and value are joined by "=" with no
    // spaces, so the line shows them trimmed; an answer from the cache is logged in another form
    // ("Query by linenumber ... DeCached [b = 2]").
    static std::string ReadLine(int n, const std::string& key, const std::string& value) {
        return "Database Tool.cfg serial 1 QueryByLineNumber [" + std::to_string(n) + "] ==>> [" + key + "=" + value +
               "]";
    }
};

// ---------------------------------------------------------- QueryByLineNumber

struct LineCase {
    const char* what;
    const char* bytes;
    // The line asked for, counted from 1; 0 and negative numbers give the empty answer.
    int n;
    const char* key;
    const char* value;
    int lines;  // the count the line cache receives; -1: none (line found)
};

// Runs GivesTheKeyAndValueOfTheLine once for each LineCase below.
class ByLine : public LineTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ByLine, GivesTheKeyAndValueOfTheLine) {
    const LineCase& c = GetParam();
    machine.PutFile(ToolPath, c.bytes);
    // The short name is asked for; the module resolves it to ToolPath in the run directory.
    const Data::KeyValueLine line = Data::QueryByLineNumber(ToolName, c.n);
    EXPECT_EQ(line.Key, c.key);
    EXPECT_EQ(line.Value, c.value);
    // Only one message: the read of the file.
    EXPECT_EQ(Messages(), Lines{ReadLine(c.n, c.key, c.value)});

    // The answer, also an empty one, is cached under the file's stamp.
    const Data::LineQueryCacheSlot& slot = Data::LineQueryCache.Slots[1];
    // The slot is keyed by the name as the caller gave it, not by the resolved path.
    EXPECT_EQ(slot.Name, ToolName);
    EXPECT_EQ(slot.LineNumber, c.n);
    EXPECT_EQ(slot.Line.Key, c.key);
    EXPECT_EQ(slot.Line.Value, c.value);
    // The stamp is that of the file on disk; value() expects it, since every case puts the file
    // there.
    EXPECT_EQ(slot.Stamp, Data::MakeStamp(ToolPath).value());
    // A read to the end of the file leaves its count of lines.
    if (c.lines < 0) {
        // Reading stopped at the line it found, so the number of lines was never learnt and the
        // line cache stays empty.
        EXPECT_EQ(Data::LineCache.Cursor, 0);
    } else {
        EXPECT_EQ(Data::LineCache.Cursor, 1);
        EXPECT_EQ(Data::LineCache.Slots[1].LineCount, c.lines);
        EXPECT_EQ(Data::LineCache.Slots[1].Stamp, slot.Stamp);
    }
    // A read never changes the databank's bytes.
    EXPECT_EQ(Bytes(ToolPath), c.bytes);
}

// Three lines: a key line, an empty line, and a key line with spaces around "=".
const char* const kThreeLines = "a=1\r\n\r\nb = 2\r\n";

INSTANTIATE_TEST_SUITE_P(Cases, ByLine,
                         ::testing::Values(LineCase{"FirstLine", kThreeLines, 1, "a", "1", -1},
                                           LineCase{"AnEmptyLineGivesTheEmptyAnswer", kThreeLines, 2, "", "", 3},
                                           LineCase{"KeyAndValueAreTrimmed", kThreeLines, 3, "b", "2", -1},
                                           LineCase{"BeyondTheLastLine", kThreeLines, 4, "", "", 3},
                                           LineCase{"LineZero", kThreeLines, 0, "", "", 3},
                                           LineCase{"ANegativeLine", kThreeLines, -1, "", "", 3},
                                           LineCase{"ALineWithoutEqualsAlthoughKeyLinesFollow",
                                                    "a=1\r\nplain\r\nb=2\r\nc=3\r\n", 2, "", "", 4},
                                           LineCase{"TheValueKeepsFurtherEquals", "x==y\r\n", 1, "x", "=y", -1},
                                           LineCase{"AnEmptyKey", "=v\r\n", 1, "", "v", -1},
                                           LineCase{"ALastLineWithoutLineEnd", "a=1\r\nb=2", 2, "b", "2", -1},
                                           LineCase{"OneTrailingBlankLineIsNotCounted", "a=1\r\n\r\n", 3, "", "", 1}),
                         [](const auto& p) { return std::string(p.param.what); });

// The second query of each line is logged as "DeCached" with no serial, and its key and value are
// shown with spaces around "=". An empty answer is cached and answered like any other.
TEST_F(LineTest, ASecondQueryOfTheSameLineIsAnsweredFromTheCache) {
    machine.PutFile(ToolPath, kThreeLines);
    Data::QueryByLineNumber(ToolName, 3);
    const Data::KeyValueLine line = Data::QueryByLineNumber(ToolName, 3);
    EXPECT_EQ(line.Key, "b");
    EXPECT_EQ(line.Value, "2");
    Data::QueryByLineNumber(ToolName, 2);
    Data::QueryByLineNumber(ToolName, 2);
    EXPECT_EQ(Messages(),
              (Lines{ReadLine(3, "b", "2"), "Database Tool.cfg Query by linenumber [3] ==>> DeCached [b = 2]",
                     ReadLine(2, "", ""), "Database Tool.cfg Query by linenumber [2] ==>> DeCached [ = ]"}));
    EXPECT_EQ(Data::LineQueryCache.Cursor, 2);  // a hit fills nothing
}

// ToolPath names the same file as ToolName but is a different name, so it misses the slot filled
// under ToolName and reads the file again.
TEST_F(LineTest, TheCacheAnswersOnlyTheSameNameForTheSameFile) {
    machine.PutFile(ToolPath, kThreeLines);
    Data::QueryByLineNumber(ToolName, 1);
    Data::QueryByLineNumber(ToolPath, 1);  // the same file, another name
    // The clock moves on before the file is replaced, so the file's new stamp differs from the
    // cached one.
    machine.Advance(1);
    machine.PutFile(ToolPath, "a=9\r\n");  // another program writes it
    EXPECT_EQ(Data::QueryByLineNumber(ToolName, 1).Value, "9");
    const Lines logged = Messages();
    // Three reads from the file and no cache hit: ToolName, ToolPath, then ToolName again after
    // the change.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[1], "Database " + ToolPath + " serial 1 QueryByLineNumber [1] ==>> [a=1]");
    EXPECT_EQ(logged[2], ReadLine(1, "a", "9"));
}

TEST_F(LineTest, NothingIsReadLoggedOrCachedForAMissingOrEmptyFileOrAFolder) {
    machine.PutFile(DataTest::RunDir + "\\Empty.cfg", "");
    // A file that does not exist, an empty file, a folder path ending in a backslash, and the
    // empty name.
    for (const std::string& name : {ToolName, std::string("Empty.cfg"), DataTest::RunDir + "\\", std::string()}) {
        const Data::KeyValueLine line = Data::QueryByLineNumber(name, 1);
        EXPECT_EQ(line.Key, "") << name;
        EXPECT_EQ(line.Value, "") << name;
        EXPECT_EQ(Data::CountLines(name), 0) << name;
    }
    // Unlike a file that exists but cannot be opened (see below), these cases leave no message and
    // fill neither cache.
    EXPECT_EQ(Messages(), Lines{});
    EXPECT_EQ(Data::LineQueryCache.Cursor, 0);
    EXPECT_EQ(Data::LineCache.Cursor, 0);
}

TEST_F(LineTest, NoCacheReadsEveryTime) {
    machine.PutFile(ToolPath, kThreeLines);
    Data::NoCache = true;
    Data::QueryByLineNumber(ToolName, 3);
    Data::QueryByLineNumber(ToolName, 3);
    Data::QueryByLineNumber(ToolName, 9);
    EXPECT_EQ(Messages(), (Lines{ReadLine(3, "b", "2"), ReadLine(3, "b", "2"), ReadLine(9, "", "")}));
    EXPECT_EQ(Data::LineQueryCache.Cursor, 0);
    EXPECT_EQ(Data::LineCache.Cursor, 0);
}

// ----------------------------------------------------------------- CountLines

struct CountCase {
    const char* what;
    const char* bytes;
    int lines;
};

// Runs CountsEveryLineButAnEmptyLastOne once for each CountCase below.
class Count : public LineTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(Count, CountsEveryLineButAnEmptyLastOne) {
    const CountCase& c = GetParam();
    machine.PutFile(ToolPath, c.bytes);
    EXPECT_EQ(Data::CountLines(ToolName), c.lines);
    // A count made from the file is logged as "serial 1(number of lines)", with no space before
    // the parenthesis.
    EXPECT_EQ(Messages(), Lines{"Database Tool.cfg serial 1(number of lines) ==>> [" + std::to_string(c.lines) + "]"});
    // Counted once: the line cache answers, without a message.
    EXPECT_EQ(Data::CountLines(ToolName), c.lines);
    EXPECT_EQ(Messages().size(), 1u);
    // The first count filled one line-cache slot; the second count, a hit, filled none.
    EXPECT_EQ(Data::LineCache.Cursor, 1);
}

// Only the last line is dropped, and only when it is empty. Two blank lines appended to three key
// lines give 4, a line of spaces is counted, a lone "\r\n" gives 0, and a missing final line end
// loses nothing.
INSTANTIATE_TEST_SUITE_P(Cases, Count,
                         ::testing::Values(CountCase{"ThreeKeyLines", "a=1\r\nb=2\r\nc=3\r\n", 3},
                                           CountCase{"OneBlankLineAppended", "a=1\r\nb=2\r\nc=3\r\n\r\n", 3},
                                           CountCase{"TwoBlankLinesAppended", "a=1\r\nb=2\r\nc=3\r\n\r\n\r\n", 4},
                                           CountCase{"BlankLinesElsewhereCount", "\r\na=1\r\n\r\nb=2\r\n", 4},
                                           CountCase{"NoLineEndAtTheEnd", "a=1\r\nb=2", 2},
                                           CountCase{"ABlankLineOfSpacesCounts", "a=1\r\n  \r\n", 2},
                                           CountCase{"OnlyABlankLine", "\r\n", 0},
                                           CountCase{"LfOnly", "a=1\nb=2\n", 2}),
                         [](const auto& p) { return std::string(p.param.what); });

TEST_F(LineTest, CountLinesAfterAReadBeyondTheLastLineComesFromTheLineCache) {
    machine.PutFile(ToolPath, "a=1\r\nb=2\r\nc=3\r\n\r\n");
    Data::QueryByLineNumber(ToolName, 10);
    // Drops the read's message, so the check below sees only what CountLines logs.
    ClearLog();
    EXPECT_EQ(Data::CountLines(ToolName), 3);
    EXPECT_EQ(Messages(), Lines{});
    // A fresh count gives the same.
    Data::ClearCaches();
    EXPECT_EQ(Data::CountLines(ToolName), 3);
    EXPECT_EQ(Messages(), Lines{"Database Tool.cfg serial 1(number of lines) ==>> [3]"});
}

// Set appends "b=2", which changes the file's stamp; the cached count of 1 then no longer answers,
// and a fresh count gives 2.
TEST_F(LineTest, ACountStopsAnsweringWhenTheFileChanges) {
    machine.PutFile(ToolPath, "a=1\r\n");
    EXPECT_EQ(Data::CountLines(ToolName), 1);
    Data::Set(ToolName, "b", std::string("2"));
    EXPECT_EQ(Data::CountLines(ToolName), 2);
}

TEST_F(LineTest, AFileThatCannotBeOpenedCountsNoLinesAndIsCachedSo) {
    machine.PutFile(ToolPath, "a=1\r\nb=2\r\n");
    machine.SetHeld(ToolPath, true);
    EXPECT_EQ(Data::CountLines(ToolName), 0);
    EXPECT_EQ(Data::QueryByLineNumber(ToolName, 1).Key, "");
    EXPECT_EQ(Messages(), (Lines{"Database Tool.cfg serial 1(number of lines) ==>> [0]", ReadLine(1, "", "")}));
    EXPECT_EQ(Data::LineCache.Slots[1].LineCount, 0);
    EXPECT_EQ(Data::LineQueryCache.Cursor, 1);
}

// ------------------------------------------------------------------ FindEntry

struct EntryCase {
    const char* what;
    const char* bytes;  // nullptr: no databank
    const char* text;
    const char* key;
    // The serial shown in the log line: 1 when the databank exists, even an empty one, and 0 when
    // it is missing.
    int fileNumber;
};

// Runs FindsTheKeyOfTheLastValueThatContainsTheText once for each EntryCase below.
class Entry : public LineTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(Entry, FindsTheKeyOfTheLastValueThatContainsTheText) {
    const EntryCase& c = GetParam();
    if (c.bytes) machine.PutFile(ToolPath, c.bytes);
    EXPECT_EQ(Data::FindEntry(ToolName, c.text), c.key);
    EXPECT_EQ(Messages(), Lines{"Database Tool.cfg serial " + std::to_string(c.fileNumber) + " FindEntry [" + c.text +
                                "] ==>> [" + c.key + "]"});
}

// The text is searched for in the part after the first "=", ignoring case, and the returned key is
// trimmed. In TheLastMatchWins both value parts contain " blue", and the later line gives "Sky". A
// key that contains the text does not match (blue=red), and the searched part keeps any further
// "=" (f=a=b matches "=b").
INSTANTIATE_TEST_SUITE_P(
    Cases, Entry,
    ::testing::Values(
        EntryCase{"ValueContainsTheTextWithoutCase", "colour=light blue\r\nsize=10\r\n", "BLUE", "colour", 1},
        EntryCase{"TheLastMatchWins", "colour=light blue\r\n Sky = BLUE \r\nsize=10\r\n", " blue", "Sky", 1},
        EntryCase{"LinesWithoutEqualsNeverChangeTheKey", "colour=blue\r\nplain blue\r\n", "blue", "colour", 1},
        EntryCase{"OnlyTheValuePartIsSearched", "blue=red\r\n", "blue", "", 1},
        EntryCase{"TheValuePartKeepsFurtherEquals", "f=a=b\r\n", "=b", "f", 1},
        // The empty text is in every value part that is not empty.
        EntryCase{"EmptyTextMatchesEveryNonEmptyValuePart", "a=1\r\nb=   \r\nc=\r\nplain\r\n", "", "b", 1},
        EntryCase{"EmptyDatabank", "", "x", "", 1}, EntryCase{"MissingDatabank", nullptr, "x", "", 0}),
    [](const auto& p) { return std::string(p.param.what); });

// ---------------------------------------------------------- FreeNumberedName

TEST_F(LineTest, FreeNumberedNameGivesTheFirstNumberThatNamesNoFile) {
    // Files 1, 2 and 4 exist in C:\Data, so 3 is the first free number.
    machine.PutFile("C:\\Data\\1", "");
    machine.PutFile("C:\\Data\\2", "");
    machine.PutFile("C:\\Data\\4", "");
    std::string name = "C:\\Data";
    EXPECT_EQ(Data::FreeNumberedName(name), "C:\\Data\\3");
    EXPECT_EQ(name, "C:\\Data\\");  // the caller's name gains the backslash
    // A name that already ends in a backslash gets no second one and gives the same answer;
    // nothing is created between the calls.
    EXPECT_EQ(Data::FreeNumberedName(name), "C:\\Data\\3");
    EXPECT_EQ(name, "C:\\Data\\");  // only one

    std::string empty = "C:\\Empty\\";
    // In a folder with no numbered files the answer is 1.
    EXPECT_EQ(Data::FreeNumberedName(empty), "C:\\Empty\\1");
    EXPECT_EQ(empty, "C:\\Empty\\");
    EXPECT_EQ(machine.ListFiles().size(), 4u);  // nothing created
    EXPECT_EQ(Messages(), Lines{});
}

TEST_F(LineTest, FreeNumberedNameStopsWhereTheExistenceTestFails) {
    machine.PutFile("C:\\Data\\1", "");
    machine.PutFile("C:\\Data\\2", "");
    // The existence test of file 2 gives no answer. FreeNumberedName then takes 2 as free and
    // returns it, although the file is there.
    machine.SetUnknown("C:\\Data\\2", true);
    std::string name = "C:\\Data";
    EXPECT_EQ(Data::FreeNumberedName(name), "C:\\Data\\2");
}

// -------------------------------------------------------- NumberAfterLetters

TEST(NumberAfterLetters, ReadsTheNumberFromTheFirstCharacterBelowA) {
    // Each text is passed over up to its first character that compares below 'A'. Digits, space,
    // '-', '+' and '.' lie below it; the characters '[' to '~' and the high bytes count as
    // letters. The rest is then read as a number. Halves round to even (2.5 gives 2, 3.5 gives 4,
    // .5 gives 0), an exponent is applied (1e3 gives 1000), and trailing text is ignored. No
    // number, or one outside the int range, gives 0.
    struct Case {
        const char* text;
        int number;
    } cases[] = {
        {"Item12", 12},
        {"ABC", 0},
        {"12", 12},
        {"Item 7x", 7},
        {"Item_12", 12},
        {"AB-3", -3},
        {"Q2.5", 2},
        {"Q3.5", 4},
        {"", 0},
        {"[]^_`{|}~\\5", 5},
        {"X.5", 0},
        {"X1e3", 1000},
        {"X+4", 4},
        {"Item-", 0},
        {"X99999999999", 0},
        {"X2147483647", 2147483647},
        {"X-2147483648", INT32_MIN},
        {"\xC4\xE9"
         "8",
         8},
    };
    for (const Case& c : cases) EXPECT_EQ(Data::NumberAfterLetters(c.text), c.number) << c.text;
}

}  // namespace
