// The five databank caches, their stamps, ClearCaches and DecacheDatabank.
#include "caches.h"

#include "platform/platform.h"
#include "test/data_test_support.h"

namespace {

using DataTest::MemoryDatabank;
using DataTest::ToolName;
using DataTest::ToolPath;

// Fixture over a databank of four keys, a=1 to d=4, at ToolPath; Stamp gives the file's current
// stamp and expects the file to exist, because optional::value throws when MakeStamp finds none.
class Caches : public MemoryDatabank {
protected:
    void SetUp() override {
        MemoryDatabank::SetUp();
        // The file must be in place before Start so that the initialisation reads a databank that
        // holds these keys.
        machine.PutFile(ToolPath, "a=1\r\nb=2\r\nc=3\r\nd=4\r\n");
        Start();
        Data::ClearCaches();  // the initialisation's read of the master databank
    }
    std::string Stamp() { return Data::MakeStamp(ToolPath).value(); }
};

// ------------------------------------------------------------------ stamps

TEST_F(Caches, TheStampTellsSubSecondChangesReplacementsAndLengths) {
    const std::string first = Stamp();
    EXPECT_EQ(Stamp(), first);  // the same every time for the same file

    // The time stays within the same second and the new content has the same length as the old, so
    // the stamp must come from more than the whole-second time and the length to differ here.
    machine.Advance(0.3);  // 15:03:08.3: the same second
    machine.PutFile(ToolPath, "a=9\r\nb=2\r\nc=3\r\nd=4\r\n");
    const std::string later = Stamp();
    EXPECT_NE(later, first);

    // Another file of the same length and time put in its place.
    const Platform::FileTime time = *Platform::LastWriteTime(ToolPath);
    // A replacement by rename that keeps the length and the exact write time must still change the
    // stamp, so a replaced file is never taken for the old one.
    machine.PutFile(DataTest::RunDir + "\\other", "a=8\r\nb=2\r\nc=3\r\nd=4\r\n");
    ASSERT_TRUE(Platform::ReplaceFile(DataTest::RunDir + "\\other", ToolPath));
    machine.SetFileTime(ToolPath, time);
    EXPECT_NE(Stamp(), later);

    EXPECT_FALSE(Data::MakeStamp(DataTest::RunDir + "\\missing").has_value());
    // The text gives whole seconds only: the 0.3 added above does not show.
    EXPECT_EQ(Data::FileDateTimeText(ToolPath), "03-12-2004 15:03:08");
    EXPECT_EQ(Data::FileDateTimeText(DataTest::RunDir + "\\missing"), "");
}

// ----------------------------------------------------------- fill and cursor

TEST_F(Caches, FillsGoToSlotsOneTwoZeroAndTheFourthReplacesTheOldest) {
    // The cursor names the slot filled last and each fill moves it one on, wrapping after 2: from
    // 0 the three queries fill slots 1, 2 and 0; the fourth goes to slot 1 and drops "a", the
    // oldest.
    Data::Query(ToolName, "a");
    Data::Query(ToolName, "b");
    Data::Query(ToolName, "c");
    EXPECT_EQ(Data::ReadCache.Slots[1].Key, "a");
    EXPECT_EQ(Data::ReadCache.Slots[2].Key, "b");
    EXPECT_EQ(Data::ReadCache.Slots[0].Key, "c");
    EXPECT_EQ(Data::ReadCache.Cursor, 0);
    Data::Query(ToolName, "d");
    EXPECT_EQ(Data::ReadCache.Slots[1].Key, "d");
    EXPECT_EQ(Data::ReadCache.Slots[1].Value, "4");
    EXPECT_EQ(Data::ReadCache.Slots[1].Path, ToolPath);
    // The slot keeps the stamp of the file as it was read, so a later change of the file makes the
    // slot stop answering.
    EXPECT_EQ(Data::ReadCache.Slots[1].Stamp, Stamp());
    EXPECT_EQ(Data::ReadCache.Cursor, 1);
}

TEST_F(Caches, AfterClearCachesEveryCacheFillsSlotOneFirst) {
    const std::string stamp = Stamp();
    // Two rounds show that ClearCaches puts every cursor back to 0, so the second round fills slot
    // 1 again just like the first.
    for (int round = 0; round < 2; ++round) {
        Data::FillReadCache(ToolPath, stamp, "a", "1");
        Data::FillWriteCache(ToolPath, stamp, "a", "1");
        Data::FillSerialCache(ToolName, stamp, "Item", 3);
        Data::FillLineQueryCache(ToolName, stamp, 2, {"b", "2"});
        Data::FillLineCache(ToolName, stamp, 4);
        EXPECT_EQ(Data::ReadCache.Cursor, 1);
        EXPECT_EQ(Data::WriteCache.Cursor, 1);
        EXPECT_EQ(Data::SerialCache.Cursor, 1);
        EXPECT_EQ(Data::LineQueryCache.Cursor, 1);
        EXPECT_EQ(Data::LineCache.Cursor, 1);
        EXPECT_EQ(Data::SerialCache.Slots[1].Number, 3);
        EXPECT_EQ(Data::LineQueryCache.Slots[1].Line.Value, "2");
        EXPECT_EQ(Data::LineCache.Slots[1].LineCount, 4);
        Data::ClearCaches();
        // ClearCaches also empties each slot's fields, not just the cursors.
        EXPECT_EQ(Data::ReadCache.Cursor, 0);
        EXPECT_EQ(Data::LineQueryCache.Slots[1].Line.Key, "");
        EXPECT_EQ(Data::SerialCache.Slots[1].Number, 0);
        EXPECT_EQ(Data::WriteCache.Slots[1].Path, "");
    }
}

// Lookups scan from slot 0 upwards and stop at the first match: with 5 in slot 1 and 7 in slot 2
// the answer is 5, and once 9 fills slot 0 it is 9.
TEST_F(Caches, TheFirstMatchingSlotAnswersEvenWhenALaterOneIsNewer) {
    const std::string stamp = Stamp();
    Data::FillSerialCache(ToolName, stamp, "Item", 5);  // slot 1
    Data::FillSerialCache(ToolName, stamp, "Item", 7);  // slot 2, newer
    EXPECT_EQ(Data::LookupSerialCache(ToolName, stamp, "Item")->Number, 5);
    Data::FillSerialCache(ToolName, stamp, "Item", 9);  // slot 0
    EXPECT_EQ(Data::LookupSerialCache(ToolName, stamp, "Item")->Number, 9);
}

// Names, bases and line numbers must match exactly, with no trimming and no case folding, and the
// stamp must be equal too.
TEST_F(Caches, LookupsOfNamedCachesCompareExactly) {
    const std::string stamp = Stamp();
    Data::FillSerialCache(ToolName, stamp, "Item", 5);
    Data::FillLineQueryCache(ToolName, stamp, 2, {"b", "2"});
    Data::FillLineCache(ToolName, stamp, 4);
    EXPECT_NE(Data::LookupSerialCache(ToolName, stamp, "Item"), nullptr);
    EXPECT_EQ(Data::LookupSerialCache(ToolName, stamp, "item"), nullptr);
    EXPECT_EQ(Data::LookupSerialCache(" Tool.cfg", stamp, "Item"), nullptr);
    EXPECT_EQ(Data::LookupSerialCache(ToolName, stamp, "Item "), nullptr);
    EXPECT_NE(Data::LookupLineQueryCache(ToolName, stamp, 2), nullptr);
    EXPECT_EQ(Data::LookupLineQueryCache(ToolName, stamp, 3), nullptr);
    EXPECT_EQ(Data::LookupLineQueryCache("tool.cfg", stamp, 2), nullptr);
    EXPECT_NE(Data::LookupLineCache(ToolName, stamp), nullptr);
    EXPECT_EQ(Data::LookupLineCache(ToolName + " ", stamp), nullptr);
    // Another stamp, or none at all (a missing file), matches nothing.
    EXPECT_EQ(Data::LookupLineCache(ToolName, stamp + "x"), nullptr);
    EXPECT_EQ(Data::LookupLineCache(ToolName, std::nullopt), nullptr);
    EXPECT_EQ(Data::LookupSerialCache(ToolName, std::nullopt, "Item"), nullptr);
}

// Paths, keys and values are trimmed on both sides before they are compared, but case still
// counts; FillReadCache stores its key and value trimmed.
TEST_F(Caches, PathAndKeyLookupsTrimBothSidesAndRespectCase) {
    const std::string stamp = Stamp();
    Data::FillWriteCache(ToolPath, stamp, " Colour ", "red  ");
    EXPECT_NE(Data::LookupWriteCacheForSet(ToolPath + " ", stamp, "Colour", "red"), nullptr);
    // The Set lookup also compares the value, so a write of another value, even one that differs
    // only in case, finds no slot.
    EXPECT_EQ(Data::LookupWriteCacheForSet(ToolPath, stamp, "Colour", "RED"), nullptr);
    EXPECT_EQ(Data::LookupWriteCacheForSet(ToolPath, stamp, "colour", "red"), nullptr);
    EXPECT_NE(Data::LookupWriteCacheForQuery(ToolPath, stamp, "Colour "), nullptr);
    EXPECT_EQ(Data::LookupWriteCacheForQuery(ToolPath, stamp, "COLOUR"), nullptr);
    Data::FillReadCache(ToolPath, stamp, " a ", " 1 ");
    EXPECT_EQ(Data::ReadCache.Slots[1].Key, "a");
    EXPECT_EQ(Data::ReadCache.Slots[1].Value, "1");
    EXPECT_NE(Data::LookupReadCache(ToolPath, stamp, "a  "), nullptr);
    EXPECT_EQ(Data::LookupReadCache(ToolPath, stamp, "A"), nullptr);
}

// A fill made without a stamp stores an empty one, and an empty stamp never matches, not even an
// empty one that is asked for.
TEST_F(Caches, ASlotWhoseFileVanishedBeforeTheFillNeverAnswers) {
    Data::FillReadCache(ToolPath, std::nullopt, "a", "1");
    EXPECT_EQ(Data::ReadCache.Slots[1].Stamp, "");
    EXPECT_EQ(Data::LookupReadCache(ToolPath, Stamp(), "a"), nullptr);
    EXPECT_EQ(Data::LookupReadCache(ToolPath, std::string(), "a"), nullptr);
}

// Both queries log the reading line instead of a "DeCached" line, so the second one read the file
// again, even though slot 1 holds the same bare path.
TEST_F(Caches, QueryPassesOverASlotWhosePathIsTheBareNameOfAFile) {
    // Inside the first initialisation a relative name is its own path.
    machine.PutFile("Bare.cfg", "k=v\r\n");
    // With no run directory and the flag set, the name is used as the path as it stands.
    Data::DataRunDir.clear();
    Data::DatabankInitialising = true;
    EXPECT_EQ(Data::Query("Bare.cfg", "k"), "v");
    EXPECT_EQ(Data::ReadCache.Slots[1].Path, "Bare.cfg");
    EXPECT_EQ(Data::Query("Bare.cfg", "k"), "v");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Database Bare.cfg serial 1 Query [k] ==>> [v]",
                                                    "Database Bare.cfg serial 1 Query [k] ==>> [v]"}));
}

// ----------------------------------------------------------------- switches

TEST_F(Caches, NoCacheFillsAndConsultsNothing) {
    // With NoCache on, even direct Fill calls leave every cursor at 0 and every slot empty, and
    // Query reads the file each time.
    Data::NoCache = true;
    Data::Query(ToolName, "a");
    Data::Set(ToolName, "b", std::string("5"));
    const std::string stamp = Stamp();
    Data::FillSerialCache(ToolName, stamp, "Item", 1);
    Data::FillLineQueryCache(ToolName, stamp, 1, {"a", "1"});
    Data::FillLineCache(ToolName, stamp, 1);
    EXPECT_EQ(Data::ReadCache.Cursor, 0);
    EXPECT_EQ(Data::WriteCache.Cursor, 0);
    EXPECT_EQ(Data::SerialCache.Cursor, 0);
    EXPECT_EQ(Data::LineQueryCache.Cursor, 0);
    EXPECT_EQ(Data::LineCache.Cursor, 0);
    EXPECT_EQ(Data::ReadCache.Slots[1].Path, "");
    EXPECT_EQ(Data::Query(ToolName, "a"), "1");
    EXPECT_EQ(Messages().back(), "Database Tool.cfg serial 1 Query [a] ==>> [1]");
}

// With NoWriteCache on, Set fills no write slot, while the read cache still answers the second
// query, as its "DeCached" line shows.
TEST_F(Caches, NoWriteCacheLeavesTheReadCacheOn) {
    Data::NoWriteCache = true;
    Data::Set(ToolName, "b", std::string("5"));
    EXPECT_EQ(Data::WriteCache.Cursor, 0);
    EXPECT_EQ(Data::Query(ToolName, "b"), "5");
    EXPECT_EQ(Data::Query(ToolName, "b"), "5");
    EXPECT_EQ(Messages().back(), "Database Tool.cfg Query [b] ==>> DeCached from read cache [5]");
    // Serial fills still happen with this switch on.
    Data::FillSerialCache(ToolName, Stamp(), "Item", 1);  // FirstFreeSerial's fill does not depend on it
    EXPECT_EQ(Data::SerialCache.Cursor, 1);
}

// ---------------------------------------------------------- DecacheDatabank

class Decache : public Caches {
protected:
    // One slot per cache that names the databank path, the name, the key
    // "Status running" and the base "Status running".
    void Fill() {
        // Clearing first puts every cursor at 0, so the fills land in the slots named in the
        // comments at their ends.
        Data::ClearCaches();
        const std::string stamp = Stamp();
        Data::FillReadCache(ToolPath, stamp, "Status running", "1");              // read slot 1
        Data::FillReadCache(ToolPath, stamp, "other", "1");                       // read slot 2
        Data::FillReadCache("C:\\x.db", stamp, "other", "1");                     // read slot 0
        // The key differs in case and spacing from the read slot's key, so the cases below show
        // that DecacheDatabank trims and ignores case.
        Data::FillWriteCache(ToolPath, stamp, " status RUNNING ", "1");           // write slot 1
        Data::FillWriteCache("C:\\x.db", stamp, "other", "1");                    // write slot 2
        Data::FillSerialCache("C:\\x.db", stamp, "Status running", 2);            // serial slot 1
        Data::FillSerialCache(ToolName, stamp, "Item", 2);                        // serial slot 2
        Data::FillLineQueryCache("C:\\x.db", stamp, 1, {"Status running", "1"});  // line-query slot 1
        Data::FillLineQueryCache(ToolName, stamp, 1, {"a", "1"});                 // line-query slot 2
        Data::FillLineCache(ToolName, stamp, 4);                                  // line slot 1
        Data::FillLineCache(ToolPath, stamp, 4);                                  // line slot 2
    }
    // Which slots are filled, per cache, as "r012 w012 s012 q012 l012" with
    // a dash for an empty slot.
    static std::string Filled() {
        std::string text;
        // isFilled tests the field that each kind of slot uses to name its databank, so an emptied
        // slot shows a dash.
        auto mark = [&](char cache, auto& slots, auto isFilled) {
            text += cache;
            for (int i = 0; i < 3; ++i) text += isFilled(slots[i]) ? char('0' + i) : '-';
            text += ' ';
        };
        mark('r', Data::ReadCache.Slots, [](auto& s) { return !s.Path.empty(); });
        mark('w', Data::WriteCache.Slots, [](auto& s) { return !s.Path.empty(); });
        mark('s', Data::SerialCache.Slots, [](auto& s) { return !s.Name.empty(); });
        mark('q', Data::LineQueryCache.Slots, [](auto& s) { return !s.Name.empty(); });
        mark('l', Data::LineCache.Slots, [](auto& s) { return !s.Name.empty(); });
        // Drops the space added after the last cache.
        text.pop_back();
        return text;
    }
};

// Each case starts from the same filled state and lists what is left; the path cases show that a
// line slot filled with ToolPath as its name is emptied by the path, and the base case shows that
// only the serial slot of base "Item" goes.
TEST_F(Decache, EmptiesTheSlotsThatNameTheTextAsPathNameKeyOrBase) {
    struct Case {
        std::string text;
        const char* left;
    } cases[] = {
        {"", "r012 w-12 s-12 q-12 l-12"},  // nothing to match but the empty slots
        {"Status running", "r0-2 w--2 s--2 q--2 l-12"},
        {"  STATUS RUNNING ", "r0-2 w--2 s--2 q--2 l-12"},
        {ToolPath, "r0-- w--2 s-12 q-12 l-1-"},  // paths: read, write and the line slot that holds it
        {" c:\\apps\\plaitor\\tool.CFG", "r0-- w--2 s-12 q-12 l-1-"},
        {ToolName, "r012 w-12 s-1- q-1- l--2"},  // a name: the named caches only
        {"Item", "r012 w-12 s-1- q-12 l-12"},    // a base
        {"a", "r012 w-12 s-12 q-1- l-12"},       // a KeyValueLine key
    };
    // Each case refills first, and the ASSERT confirms the starting state so that one case's
    // decaching cannot carry into the next.
    for (const Case& c : cases) {
        Fill();
        ASSERT_EQ(Filled(), "r012 w-12 s-12 q-12 l-12");
        Data::DecacheDatabank(c.text);
        EXPECT_EQ(Filled(), c.left) << "text [" << c.text << "]";
        // Only slots are emptied: after its fills to 1, 2 and 0 the read cursor stays at 0, and
        // after its fills to 1 and 2 the write cursor stays at 2.
        EXPECT_EQ(Data::ReadCache.Cursor, 0);  // cursors stay
        EXPECT_EQ(Data::WriteCache.Cursor, 2);
    }
}

TEST_F(Decache, AQueryAfterDecachingReadsTheFileAgain) {
    Data::Query(ToolName, "a");
    machine.SetHeld(ToolPath, true);  // a scan would find nothing now
    // The answer can only come from the read slot that the first query filled.
    EXPECT_EQ(Data::Query(ToolName, "a"), "1");
    // " A" matches the cached key "a" once trimmed and without regard to case; the next query then
    // scans the held file and gets the empty answer.
    Data::DecacheDatabank(" A");
    EXPECT_EQ(Data::Query(ToolName, "a"), "");
}

}  // namespace
