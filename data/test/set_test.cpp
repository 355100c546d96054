// Set: the write-cache short cut, the search, append, inscribing and the
// standard method, with the exact file bytes and log lines of each.
#include "caches.h"
#include "platform/platform.h"
#include "test/data_test_support.h"

namespace {

using DataTest::MemoryDatabank;
using DataTest::ToolName;
using DataTest::ToolPath;
using Lines = std::vector<std::string>;

const char* const kAppending = "Appending. ";
const char* const kRecorded = " Value already recorded. Aborting write.";
const char* const kInscribing = "Overwriting existant. Inscribing. ";
const char* const kTooLong = "Overwriting existant. Doesn't fit in or is empty (using standard method). ";
const char* const kRemoving = "Removing. Doesn't fit in or is empty (using standard method). ";

struct SetCase {
    const char* what;
    const char* before;  // nullptr: no databank
    const char* key;
    const char* value;
    const char* after;  // nullptr: no databank
    std::string methods;
    int newFile, swapFile, inscribed;
    const char* valueAfter;  // the caller's value afterwards
};

class SetTest : public MemoryDatabank, public ::testing::WithParamInterface<SetCase> {
protected:
    void SetUp() override {
        MemoryDatabank::SetUp();
        Start();
    }
};

TEST_P(SetTest, WritesTheExactBytesAndLogsTheMethodAndCounts) {
    const SetCase& c = GetParam();
    // A null before leaves no file at all, so Set meets a databank that does not exist yet.
    if (c.before) machine.PutFile(ToolPath, c.before);
    // A non-const copy is passed so the overload that may change the caller's text is the one
    // called; valueAfter then checks what it left, e.g. "1" becomes "1 " when it is inscribed over
    // the two bytes of "12".
    std::string value = c.value;
    Data::Set(ToolName, c.key, value);

    // Bytes gives "<missing>" for an absent file, so a null after stands for no databank left
    // behind.
    EXPECT_EQ(Bytes(ToolPath), c.after ? c.after : "<missing>");
    EXPECT_EQ(value, c.valueAfter);
    Lines expected;
    // Both kTooLong and kRemoving contain "standard method", and only those rows expect the
    // allocated-swap line in front of the Set lines.
    const bool standard = c.methods.find("standard method") != std::string::npos;
    if (standard)
        expected.push_back("Database [Tool.cfg] ==>> allocated swap [" +
                           (c.before ? DataTest::ToolPathSwap : DataTest::MissingToolSwap) + "]");
    // The log shows the value as it ended, not as given, so a padded inscription logs "1 " and not
    // "1".
    expected.push_back("Database Tool.cfg serial " + std::to_string(c.newFile) + " Set [" + c.key + "], [" +
                       c.valueAfter + "]");
    expected.push_back(" Methods: " + c.methods);
    expected.push_back(" Swap serial " + std::to_string(c.swapFile) + " Set");
    expected.push_back(" Bytes inscribed " + std::to_string(c.inscribed));
    EXPECT_EQ(Messages(), expected);

    // No swap file and no new-content file stay behind.
    std::vector<std::string> files = {"C:\\Apps\\Plaitor\\Database_IO.log", "C:\\FileLoc"};
    // ListFiles is compared in this order: the log, then Tool.cfg, then C:\FileLoc, so the
    // databank goes at position 1 and any leftover swap or new-content file makes the lists
    // differ.
    if (c.after) files.insert(files.begin() + 1, ToolPath);
    EXPECT_EQ(machine.ListFiles(), files);

    // The write cache records the value as it now stands, under the stamp
    // of the file as the write left it.
    const Data::WriteCacheSlot& slot = Data::WriteCache.Slots[1];
    EXPECT_EQ(slot.Path, ToolPath);
    EXPECT_EQ(slot.Key, c.key);
    EXPECT_EQ(slot.Value, c.valueAfter);
    // value_or("") gives an empty stamp when the file is absent, so the
    // removal-from-a-missing-databank row expects an empty stamp.
    EXPECT_EQ(slot.Stamp, Data::MakeStamp(ToolPath).value_or(""));
}

// Each case is named by its what field, so every what must be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetTest,
    ::testing::Values(
        SetCase{"NewKeyCreatesTheDatabank", nullptr, "Colour", "red", "Colour=red\r\n", kAppending, 0, 0, 0, "red"},
        SetCase{"AppendKeepsSpacesAsGiven", "a=1\r\n", " Colour ", " red ", "a=1\r\n Colour = red \r\n", kAppending, 0,
                0, 0, " red "},
        SetCase{"ValueAlreadyRecorded", "Colour=RED\r\n", "colour", "red", "Colour=RED\r\n", kRecorded, 0, 0, 0, "red"},
        SetCase{"InscribingAShorterValue", "Window state=12\r\n", "Window state", "1", "Window state=1 \r\n",
                std::string(kInscribing) + "String enlarged (to 2 bytes). ", 0, 0, 1, "1 "},
        SetCase{"InscribingTheSameLength", "Colour=red\r\n", "Colour", "rod", "Colour=rod\r\n", kInscribing, 0, 0, 1,
                "rod"},
        SetCase{"LinesWithoutEqualsCountForThePosition", "note\r\nmore notes\r\nColour=red\r\n", "Colour", "tan",
                "note\r\nmore notes\r\nColour=tan\r\n", kInscribing, 0, 0, 3, "tan"},
        SetCase{"SpacesInFrontOfTheKeyMoveThePosition", "  Colour=red\r\nb=2\r\n", "Colour", "rod",
                "  Colour=rod\r\nb=2\r\n", kInscribing, 0, 0, 1, "rod"},
        SetCase{"InscribingChangesTheFirstKeyLineOnly", "Colour=red\r\ncolour=red\r\n", "Colour", "tan",
                "Colour=tan\r\ncolour=red\r\n", kInscribing, 0, 0, 3, "tan"},
        SetCase{"TooLongMovesTheKeyToTheEnd", "Colour=red\r\na=1\r\n", "Colour", "yellow", "a=1\r\nColour=yellow\r\n",
                kTooLong, 1, 2, 0, "yellow"},
        SetCase{"StandardMethodDropsEveryKeyLineOfTheKey", "Colour=red\r\nx=1\r\ncolour=blue\r\n", "Colour", "yellow",
                "x=1\r\nColour=yellow\r\n", kTooLong, 1, 2, 0, "yellow"},
        SetCase{"StandardMethodKeepsPlainLinesAndFiller",
                "a=1   \r\nNote=a=b=\r\nplain\r\n=x\r\nNote2=\r\n\r\nColour=red\r\n", " Colour ", " yellow ",
                "a=1   \r\nNote=a=b=\r\nplain\r\nColour=yellow\r\n", kTooLong, 1, 2, 0, " yellow "},
        SetCase{"RemovalDropsTheKeyBlankLinesAndEmptyKeyLines",
                "a=1\r\nColour=red\r\n\r\nb=\r\n=x\r\nplain text\r\nCOLOUR=blue\r\n", "Colour", "  ",
                "a=1\r\nplain text\r\n", kRemoving, 1, 2, 0, "  "},
        SetCase{"RemovalOfAnAbsentKeyStillRewrites", "a=1\r\n  \r\nb=\r\n", "Colour", "", "a=1\r\n", kRemoving, 1, 2, 0,
                ""},
        SetCase{"RemovalFromAMissingDatabankCreatesNothing", nullptr, "Colour", "", nullptr, kRemoving, 0, 0, 0, ""},
        SetCase{"ALineWithoutLineEndAtTheEnd", "a=1\r\nColour=red", "Colour", "rod", "a=1\r\nColour=rod", kInscribing,
                0, 0, 1, "rod"}),
    [](const auto& p) { return std::string(p.param.what); });

class SetShortCut : public MemoryDatabank {
protected:
    void SetUp() override {
        MemoryDatabank::SetUp();
        Start();
    }
};

// The first Set records "red" against the stored "RED"; the second then gives a padded key and
// value and must still be answered by the write cache.
TEST_F(SetShortCut, ASecondSetOfARecordedValueIsAnsweredByTheWriteCache) {
    machine.PutFile(ToolPath, "Colour=RED\r\n");
    Data::Set(ToolName, "Colour", std::string("red"));
    ClearLog();
    // StopAtOperation(0) restarts the count of file-changing operations, so only the second Set's
    // operations are counted.
    machine.StopAtOperation(0);  // restart the count of file-changing operations
    Data::Set(ToolName, " Colour", std::string("red "));
    // The cache line shows the key trimmed to "Colour" and the value trimmed to "red", though "
    // Colour" and "red " were passed.
    EXPECT_EQ(Messages(),
              Lines{"Database C:\\Apps\\Plaitor\\Tool.cfg Set [Colour] ==>> DeCached from write cache [red] value "
                    "already recorded"});
    // Only the log line's write and close are counted, so the databank itself is neither written
    // nor changed.
    EXPECT_EQ(machine.OperationCount(), 2);  // the log line's write and close only
    EXPECT_EQ(Bytes(ToolPath), "Colour=RED\r\n");
}

TEST_F(SetShortCut, TheWriteCacheDoesNotAnswerAfterAnotherProgramChangedTheFile) {
    machine.PutFile(ToolPath, "Colour=red\r\n");
    Data::Set(ToolName, "Colour", std::string("tan"));
    // The other program writes content of the same length within the same second, yet the cache
    // must miss and the value be inscribed again.
    machine.Advance(0.2);
    machine.PutFile(ToolPath, "Colour=red\r\n");  // same length, same second
    ClearLog();
    Data::Set(ToolName, "Colour", std::string("tan"));
    EXPECT_EQ(Bytes(ToolPath), "Colour=tan\r\n");
    EXPECT_EQ(Messages().at(1), std::string(" Methods: ") + kInscribing);
}

TEST_F(SetShortCut, NothingHappensForAnEmptyNameOrKeyOrAFolder) {
    machine.PutFile(ToolPath, "a=1\r\n");
    std::string value = "1";
    // A blank name, a blank key, an empty name and a folder name with a trailing backslash are
    // each expected to do nothing, not even open the log.
    Data::Set(" ", "a", value);
    Data::Set(ToolName, "  ", value);
    Data::Set("", "a", value);
    Data::Set(DataTest::RunDir + "\\", "a", value);
    EXPECT_EQ(Messages(), Lines{});
    EXPECT_EQ(Bytes(ToolPath), "a=1\r\n");
    // Two files means Tool.cfg and C:\FileLoc only; a log file here would make three.
    EXPECT_EQ(machine.ListFiles().size(), 2u);  // Tool.cfg and the master; no log either
}

TEST_F(SetShortCut, TheConstOverloadLeavesTheCallersTextAlone) {
    machine.PutFile(ToolPath, "Window state=12\r\n");
    const std::string value = "1";
    // The const overload still pads the file and the cache to "1 ", while value keeps "1".
    Data::Set(ToolName, "Window state", value);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(Bytes(ToolPath), "Window state=1 \r\n");
    EXPECT_EQ(Data::WriteCache.Slots[1].Value, "1 ");
}

TEST_F(SetShortCut, AKeyThatIsGoneAgainIsAppendedAfterTheWriteCacheMissed) {
    machine.PutFile(ToolPath, "a=1\r\n");
    Data::Set(ToolName, "b", std::string("2"));
    // The second of simulated time before the rewrite lets the write cache see that the file
    // changed, so the recorded b=2 is not trusted and b is appended again.
    machine.Advance(1);
    machine.PutFile(ToolPath, "a=1\r\n");  // another program took it out
    Data::Set(ToolName, "b", std::string("2"));
    EXPECT_EQ(Bytes(ToolPath), "a=1\r\nb=2\r\n");
}

}  // namespace
