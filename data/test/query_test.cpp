// Query, RemoveEntry, KeyPart and ValuePart.
#include "caches.h"
#include "platform/platform.h"
#include "test/data_test_support.h"

namespace {

using DataTest::MemoryDatabank;
using DataTest::ToolName;
using DataTest::ToolPath;
using Lines = std::vector<std::string>;

class QueryTest : public MemoryDatabank {
protected:
    void SetUp() override {
        MemoryDatabank::SetUp();
        // Start must come before the cache is cleared. Otherwise its own read of the master
        // databank would stay cached and move the slot and cursor positions that the tests check,
        // such as ReadCache.Slots[1] and Cursor 0.
        Start();
        Data::ClearCaches();  // the initialisation's read of the master databank
    }
};

// A key is trimmed and matched without regard to case, and the first matching line wins, so
// "twice" gives "first". The value starts after the first "=" and is trimmed, so "Formula=a=b"
// gives "a=b". A line without "=" is never a key line, so asking for its whole text gives "".
TEST_F(QueryTest, FindsTheFirstKeyLineOfTheKeyWithoutRegardToCaseAndSpaces) {
    machine.PutFile(ToolPath,
                    "no key here\r\n"
                    "Temporary path = C:\\Work  \r\n"
                    "Formula=a=b\r\n"
                    "twice=first\r\n"
                    "TWICE=second\r\n"
                    "=empty key\r\n");
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"temporary PATH", "C:\\Work"},
        {"Formula", "a=b"},
        {"twice", "first"},
        {" Twice ", "first"},
        {"  ", "empty key"},  // a key of spaces finds the line with an empty key
        {"absent", ""},
        {"no key here", ""},
    };
    // The key is streamed into the failure message so that a failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(Data::Query(ToolName, c.key), c.value) << c.key;
}

TEST_F(QueryTest, LogsTheFileNumberOfItsScan) {
    machine.PutFile(ToolPath, "Colour=red\r\n");
    // The name is not trimmed the way the key is. The leading space names another, missing file,
    // so the log shows an empty serial instead of the 1 of a scan.
    EXPECT_EQ(Data::Query(" Tool.cfg", " Colour "), "");  // another name: no such file
    EXPECT_EQ(Data::Query(ToolName, " Colour "), "red");
    EXPECT_EQ(Messages(), (Lines{
                              "Database Tool.cfg serial  Query [Colour] ==>> DATABANK NOT FOUND!!",
                              "Database Tool.cfg serial 1 Query [Colour] ==>> [red]",
                          }));
}

// A value of only spaces counts as absent. The read also rewrites the file without that line,
// through a swap file and a Set of an empty value.
TEST_F(QueryTest, AKeyLineWithoutValueIsRemovedFromTheFile) {
    machine.PutFile(ToolPath, "a=1\r\nColour=   \r\nb=2\r\n");
    EXPECT_EQ(Data::Query(ToolName, "Colour"), "");
    EXPECT_EQ(Bytes(ToolPath), "a=1\r\nb=2\r\n");
    // The rewrite's lines come before the Query's own line, which is logged once the removal has
    // finished.
    EXPECT_EQ(Messages(), (Lines{
                              "Database Tool.cfg serial 0 RemoveEntry [Colour]",
                              "Database [Tool.cfg] ==>> allocated swap [C:\\Temp\\DSP.Plaitor.Tool.cfg.TMP]",
                              "Database Tool.cfg serial 1 Set [Colour], []",
                              " Methods: Removing. Doesn't fit in or is empty (using standard method). ",
                              " Swap serial 2 Set",
                              " Bytes inscribed 0",
                              "Database Tool.cfg serial 1 Query [Colour] ==>> []",
                          }));
    // The read cache holds the empty value under the rewritten file's stamp.
    EXPECT_EQ(Data::ReadCache.Slots[1].Stamp, Data::MakeStamp(ToolPath).value());
    EXPECT_EQ(Data::ReadCache.Slots[1].Value, "");
    // The swap file is gone once the rewrite is done.
    EXPECT_EQ(machine.ListFiles(), (std::vector<std::string>{"C:\\Apps\\Plaitor\\Database_IO.log",
                                                             "C:\\Apps\\Plaitor\\Tool.cfg", "C:\\FileLoc"}));
}

// The empty answer for a missing key is cached, so the second Query logs a read-cache hit. Once
// the file is rewritten, its stamp no longer matches and the file is scanned again.
TEST_F(QueryTest, AnAbsentKeyIsCachedAsEmptyUntilTheFileChanges) {
    machine.PutFile(ToolPath, "a=1\r\n");
    EXPECT_EQ(Data::Query(ToolName, "b"), "");
    EXPECT_EQ(Data::Query(ToolName, "b"), "");
    machine.Advance(0.5);
    machine.PutFile(ToolPath, "a=1\r\nb=2\r\n");
    EXPECT_EQ(Data::Query(ToolName, "b"), "2");
    EXPECT_EQ(Messages(), (Lines{
                              "Database Tool.cfg serial 1 Query [b] ==>> []",
                              "Database Tool.cfg Query [b] ==>> DeCached from read cache []",
                              "Database Tool.cfg serial 1 Query [b] ==>> [2]",
                          }));
}

// Each write is "a=N\r\n", five bytes, and all three fall within one second. The cache must still
// tell them apart by stamp, or the second Query of each round would return the previous value.
TEST_F(QueryTest, SameLengthChangesWithinOneSecondAreSeen) {
    // Another program changes the value twice within the second 15:03:08,
    // each time without changing the file's length.
    for (const char* value : {"1", "2", "3"}) {
        machine.PutFile(ToolPath, std::string("a=") + value + "\r\n");
        EXPECT_EQ(Data::Query(ToolName, "a"), value);
        EXPECT_EQ(Data::Query(ToolName, "a"), value);  // and the cache answers while it stays
        machine.Advance(0.3);
    }
    EXPECT_EQ(Platform::Now().second, 8);
    // The six messages are one scan and one read-cache hit for each of the three values.
    EXPECT_EQ(Messages().size(), 6u);
    EXPECT_EQ(Messages()[5], "Database Tool.cfg Query [a] ==>> DeCached from read cache [3]");
}

// A held file still has a stamp, so a cache hit needs no open.
TEST_F(QueryTest, ACacheHitDoesNotOpenTheFile) {
    machine.PutFile(ToolPath, "a=1\r\n");
    EXPECT_EQ(Data::Query(ToolName, "a"), "1");
    machine.SetHeld(ToolPath, true);  // exists and has a stamp, but cannot be opened
    EXPECT_EQ(Data::Query(ToolName, "a"), "1");
    // The read cache compares keys with case. "A" therefore scans, and the held file yields "".
    EXPECT_EQ(Data::Query(ToolName, "A"), "");  // another case misses the cache and must scan
    EXPECT_EQ(Messages(), (Lines{
                              "Database Tool.cfg serial 1 Query [a] ==>> [1]",
                              "Database Tool.cfg Query [a] ==>> DeCached from read cache [1]",
                              "Database Tool.cfg serial 1 Query [A] ==>> []",
                          }));
}

// Set leaves its value in the write cache under the exact key. "COLOUR" misses that cache, but the
// scan, which ignores case, finds the line that Set wrote.
TEST_F(QueryTest, RightAfterSetTheWriteCacheAnswersTheSameKey) {
    machine.PutFile(ToolPath, "a=1\r\n");
    std::string value = "red";
    Data::Set(ToolName, "Colour", value);
    ClearLog();
    EXPECT_EQ(Data::Query(ToolName, "Colour"), "red");
    EXPECT_EQ(Data::Query(ToolName, "COLOUR"), "red");
    EXPECT_EQ(Messages(), (Lines{
                              "Database Tool.cfg Query [Colour] ==>> DeCached from write cache [red]",
                              "Database Tool.cfg serial 1 Query [COLOUR] ==>> [red]",
                          }));
}

// An empty file, name or key returns "" silently and fills no read-cache slot. A missing file or a
// folder path logs not-found with an empty serial.
TEST_F(QueryTest, EmptyFileEmptyArgumentsAndMissingDatabank) {
    machine.PutFile(ToolPath, "");
    EXPECT_EQ(Data::Query(ToolName, "a"), "");  // empty file: no message, nothing cached
    EXPECT_EQ(Data::Query("", "a"), "");        // empty arguments: no message
    EXPECT_EQ(Data::Query(ToolName, ""), "");
    EXPECT_EQ(Data::ReadCache.Cursor, 0);
    EXPECT_EQ(Messages(), Lines{});
    EXPECT_EQ(Data::Query("Missing.cfg", "a"), "");
    EXPECT_EQ(Data::Query(DataTest::RunDir + "\\", "a"), "");  // a folder
    EXPECT_EQ(Messages(), (Lines{
                              "Database Missing.cfg serial  Query [a] ==>> DATABANK NOT FOUND!!",
                              "Database C:\\Apps\\Plaitor\\ serial  Query [a] ==>> DATABANK NOT FOUND!!",
                          }));
}

// The unreadable file still counts as scanned (serial 1), and its empty answer is cached in slot 1
// under key "a".
TEST_F(QueryTest, AFileThatCannotBeReadGivesAnEmptyCachedResult) {
    machine.PutFile(ToolPath, "a=1\r\n");
    machine.SetHeld(ToolPath, true);
    EXPECT_EQ(Data::Query(ToolName, "a"), "");
    EXPECT_EQ(Data::ReadCache.Slots[1].Key, "a");
    EXPECT_EQ(Messages(), Lines{"Database Tool.cfg serial 1 Query [a] ==>> []"});
}

// The rewrite drops blank lines, a line of spaces and a key line with no value, even when the key
// is absent. A line without "=" stays. The log keeps the key untrimmed, and the second removal
// matches "Colour" without regard to case.
TEST_F(QueryTest, RemoveEntryOfAnAbsentKeyStillRewritesTheDatabank) {
    machine.PutFile(ToolPath, "a=1\r\n\r\n   \r\nb=\r\nplain\r\nColour=red\r\n");
    Data::RemoveEntry(ToolName, " Missing ");
    EXPECT_EQ(Bytes(ToolPath), "a=1\r\nplain\r\nColour=red\r\n");
    Data::RemoveEntry(ToolName, "colour");
    EXPECT_EQ(Bytes(ToolPath), "a=1\r\nplain\r\n");
    EXPECT_EQ(Messages().front(), "Database Tool.cfg serial 0 RemoveEntry [ Missing ]");
}

// The removal still allocates a swap file and logs an empty Set, but no databank file is left
// behind.
TEST_F(QueryTest, RemoveEntryOfAMissingDatabankCreatesNothing) {
    Data::RemoveEntry("Missing.cfg", "a");
    EXPECT_EQ(Bytes(DataTest::RunDir + "\\Missing.cfg"), "<missing>");
    EXPECT_EQ(Messages(), (Lines{
                              "Database Missing.cfg serial 0 RemoveEntry [a]",
                              "Database [Missing.cfg] ==>> allocated swap [C:\\Temp\\DSP.Plaitor..TMP]",
                              "Database Missing.cfg serial 0 Set [a], []",
                              " Methods: Removing. Doesn't fit in or is empty (using standard method). ",
                              " Swap serial 0 Set",
                              " Bytes inscribed 0",
                          }));
}

// Both parts are trimmed. A line without "=" has an empty key, and its whole trimmed text is the
// value. Only the first "=" splits the line, so "Formula=a=b" keeps "a=b".
TEST(KeyAndValuePart, SplitAtTheFirstEqualsSign) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    } cases[] = {
        {"Colour = red", "Colour", "red"},
        {"  no equals sign  ", "", "no equals sign"},
        {"Formula=a=b", "Formula", "a=b"},
        {"=x", "", "x"},
        {"Note=", "Note", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Data::KeyPart(c.line), c.key) << c.line;
        EXPECT_EQ(Data::ValuePart(c.line), c.value) << c.line;
    }
}

}  // namespace
