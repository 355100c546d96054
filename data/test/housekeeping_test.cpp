// The housekeeping keys: MarkDatabank creates a marked databank or adds
// what an existing one lacks; DeleteDatabank deletes the file or, with
// "Unreal delete" YES, flags it DELETED!.
#include "caches.h"
#include "platform/platform.h"
#include "test/data_test_support.h"

namespace {

using DataTest::MemoryDatabank;
using DataTest::ToolName;
using DataTest::ToolPath;
using Lines = std::vector<std::string>;

// The log lines of a Set that appends the key line to Tool.cfg.
Lines AppendLines(const std::string& key, const std::string& value) {
    // In the expectations below, each group follows the Query line that MarkDatabank or
    // DeleteDatabank logs for the same key.
    return {"Database Tool.cfg serial 0 Set [" + key + "], [" + value + "]", " Methods: Appending. ",
            " Swap serial 0 Set", " Bytes inscribed 0"};
}

class Housekeeping : public MemoryDatabank {
protected:
    void SetUp() override {
        MemoryDatabank::SetUp();
        // Start must follow the base SetUp, which installs the memory backend and writes the
        // master databank that the initialisation reads.
        Start();
        Data::ClearCaches();  // the initialisation's read of the master databank
    }
};

// -------------------------------------------------------------- MarkDatabank

TEST_F(Housekeeping, MarkingAMissingDatabankWritesExactlyTheTwoLines) {
    // Fields run year, month, day, hour, minute, second, nanosecond: 2011, 1, 2, 23, 4, 5 becomes
    // "23:04:05 01-02-2011", with the time before a month-day-year date, the quarter second
    // dropped and blanks round each "=".
    machine.SetNow(Platform::LocalTime{2011, 1, 2, 23, 4, 5, 250'000'000});
    Data::MarkDatabank(ToolName);
    EXPECT_EQ(Bytes(ToolPath), "INTERNAL FLAG = EXISTS!\r\nTDS = 23:04:05 01-02-2011\r\n");
    // No message, no cache, and nothing beside the databank.
    EXPECT_EQ(Messages(), Lines{});
    // The five cache cursors must all still be 0, so writing the new databank filled none of the
    // caches.
    EXPECT_EQ(Data::ReadCache.Cursor + Data::WriteCache.Cursor + Data::SerialCache.Cursor +
                  Data::LineQueryCache.Cursor + Data::LineCache.Cursor,
              0);
    // The log file is not listed because nothing was logged, unlike the failed creation below,
    // whose message makes it appear.
    EXPECT_EQ(machine.ListFiles(), (std::vector<std::string>{ToolPath, "C:\\FileLoc"}));
    // Readers see it marked.
    EXPECT_EQ(Data::Query(ToolName, "internal flag"), "EXISTS!");
    EXPECT_EQ(Data::Query(ToolName, "TDS"), "23:04:05 01-02-2011");
}

TEST_F(Housekeeping, MarkingADatabankInAMissingFolderOrAFolderWritesNothing) {
    // A name ending in a separator names a folder, and an empty name names nothing: both are
    // passed over without a message or a recorded failure.
    Data::MarkDatabank(DataTest::RunDir + "\\");
    Data::MarkDatabank("");
    EXPECT_EQ(machine.ListFiles(), std::vector<std::string>{"C:\\FileLoc"});
    EXPECT_EQ(Messages(), Lines{});
    EXPECT_FALSE(Data::TakeWriteFailure().has_value());

    // A databank that cannot be created is a failed write, logged and
    // recorded.
    Data::MarkDatabank("C:\\NoSuch\\x.db");
    EXPECT_EQ(machine.ListFiles(), (std::vector<std::string>{"C:\\Apps\\Plaitor\\Database_IO.log", "C:\\FileLoc"}));
    const std::optional<Data::WriteFailure> failure = Data::TakeWriteFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Path, "C:\\NoSuch\\x.db");
    EXPECT_FALSE(failure->Reason.empty());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "Database C:\\NoSuch\\x.db ==>> cannot write [C:\\NoSuch\\x.db]: " + failure->Reason);
}

TEST_F(Housekeeping, MarkingAnUnmarkedDatabankAddsTheFileTimeAndTheFlag) {
    machine.PutFile(ToolPath, "colour=red\r\n");
    // From 2003, 1, 2, 4, 5, 6 the TDS value becomes "01-02-2003 04:05:06": month-day-year before
    // the time, the reverse of a new databank's stamp, with the fraction dropped and no blanks
    // round "=".
    machine.SetFileTime(ToolPath, Platform::FileTime{2003, 1, 2, 4, 5, 6, 700'000'000, 0});
    Data::MarkDatabank(ToolName);
    EXPECT_EQ(Bytes(ToolPath), "colour=red\r\nTDS=01-02-2003 04:05:06\r\nINTERNAL FLAG=EXISTS!\r\n");
    // Each missing key is first queried, logging an empty answer, then appended by a Set; TDS
    // comes before the flag.
    Lines expected = {"Database Tool.cfg serial 1 Query [TDS] ==>> []"};
    for (const std::string& line : AppendLines("TDS", "01-02-2003 04:05:06")) expected.push_back(line);
    expected.push_back("Database Tool.cfg serial 1 Query [INTERNAL FLAG] ==>> []");
    for (const std::string& line : AppendLines("INTERNAL FLAG", "EXISTS!")) expected.push_back(line);
    EXPECT_EQ(Messages(), expected);
}

struct MarkCase {
    const char* what;
    const char* before;
    const char* after;
};

class Mark : public Housekeeping, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(Mark, LeavesTheDatabankMarkedAndASecondMarkingChangesNothing) {
    const MarkCase& c = GetParam();
    machine.PutFile(ToolPath, c.before);
    Data::MarkDatabank(ToolName);
    EXPECT_EQ(Bytes(ToolPath), c.after);

    // The second marking is checked alone: it logs just its two queries and no write lines.
    ClearLog();
    Data::MarkDatabank(ToolName);
    EXPECT_EQ(Bytes(ToolPath), c.after);
    const Lines logged = Messages();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find(" Query [TDS] ==>> "), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find(" Query [INTERNAL FLAG] ==>> "), std::string::npos) << logged[1];
}

// A lower-case or other flag value loses its line and EXISTS! is appended, and the trailing empty
// line is gone after that rewrite. DELETED! becomes EXISTS! at its own position, padded with a
// blank to the same eight characters. Each case's what names its test.
INSTANTIATE_TEST_SUITE_P(Cases, Mark,
                         ::testing::Values(MarkCase{"AlreadyMarked", "a=1\r\nINTERNAL FLAG=EXISTS!\r\nTDS=x\r\n",
                                                    "a=1\r\nINTERNAL FLAG=EXISTS!\r\nTDS=x\r\n"},
                                           // Set would find "exists!" recorded already: the line is written anew.
                                           MarkCase{"FlagInLowerCase", "INTERNAL FLAG=exists!\r\nTDS=x\r\n\r\n",
                                                    "TDS=x\r\nINTERNAL FLAG=EXISTS!\r\n"},
                                           MarkCase{"DeletedComesBackAndKeepsItsTime",
                                                    "INTERNAL FLAG=DELETED!\r\nTDS=01-01-2000 00:00:00\r\nc=red\r\n",
                                                    "INTERNAL FLAG=EXISTS! \r\nTDS=01-01-2000 00:00:00\r\nc=red\r\n"},
                                           MarkCase{"AnotherFlagValue", "internal flag=maybe\r\nTDS=x\r\n",
                                                    "TDS=x\r\nINTERNAL FLAG=EXISTS!\r\n"}),
                         [](const auto& p) { return std::string(p.param.what); });

// ------------------------------------------------------------ DeleteDatabank

struct DeleteCase {
    const char* what;
    const char* before;
    const char* after;  // nullptr: the file is gone
};

class Delete : public Housekeeping, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(Delete, DeletesUnlessUnrealDeleteIsYes) {
    const DeleteCase& c = GetParam();
    machine.PutFile(ToolPath, c.before);
    Data::DeleteDatabank(ToolName);
    // A null after means the file is deleted, so Bytes reports "<missing>".
    EXPECT_EQ(Bytes(ToolPath), c.after ? c.after : "<missing>");
    // Nothing but the databank (or nothing) and the log is left.
    EXPECT_EQ(machine.ListFiles().size(), c.after ? 3u : 2u);
}

// The Unreal delete value counts as yes regardless of case and surrounding blanks, but only when
// it is exactly that word; YESS, NO or no key deletes the file. A yes drops an EXISTS! flag line
// and appends DELETED!.
INSTANTIATE_TEST_SUITE_P(Cases, Delete,
                         ::testing::Values(DeleteCase{"YesInLowerCaseWithBlanks", "Unreal delete =  yes  \r\na=1\r\n",
                                                      "Unreal delete =  yes  \r\na=1\r\nINTERNAL FLAG=DELETED!\r\n"},
                                           DeleteCase{"YesOverwritesExists",
                                                      "INTERNAL FLAG=EXISTS!\r\nUnreal delete=YES\r\n",
                                                      "Unreal delete=YES\r\nINTERNAL FLAG=DELETED!\r\n"},
                                           DeleteCase{"No", "Unreal delete=NO\r\na=1\r\n", nullptr},
                                           DeleteCase{"NotExactlyYes", "Unreal delete=YESS\r\n", nullptr},
                                           DeleteCase{"Absent", "a=1\r\nINTERNAL FLAG=EXISTS!\r\n", nullptr}),
                         [](const auto& p) { return std::string(p.param.what); });

TEST_F(Housekeeping, DeleteDatabankLogsOnlyItsQueryAndFlag) {
    machine.PutFile(ToolPath, "Unreal delete=yes\r\n");
    Data::DeleteDatabank(ToolName);
    // The query logs the value as stored, in lower case, before the flag's Set lines.
    Lines expected = {"Database Tool.cfg serial 1 Query [Unreal delete] ==>> [yes]"};
    for (const std::string& line : AppendLines("INTERNAL FLAG", "DELETED!")) expected.push_back(line);
    EXPECT_EQ(Messages(), expected);

    machine.PutFile(ToolPath, "a=1\r\n");
    ClearLog();
    Data::DeleteDatabank(ToolName);
    // A databank that is really deleted logs only its query; the deletion itself adds no line.
    EXPECT_EQ(Messages(), Lines{"Database Tool.cfg serial 1 Query [Unreal delete] ==>> []"});
}

TEST_F(Housekeeping, DeletingAMissingDatabankDoesNothing) {
    // A missing databank is not even queried: nothing is logged and no log file appears.
    Data::DeleteDatabank(ToolName);
    EXPECT_EQ(Messages(), Lines{});
    EXPECT_EQ(machine.ListFiles(), std::vector<std::string>{"C:\\FileLoc"});
}

TEST_F(Housekeeping, NoCachedAnswerOutlivesADeletedDatabank) {
    machine.PutFile(ToolPath, "a=1\r\n");
    // These reads may each leave a cached answer for Tool.cfg; after the deletion every one must
    // report the missing file instead.
    EXPECT_EQ(Data::Query(ToolName, "a"), "1");
    EXPECT_EQ(Data::CountLines(ToolName), 1);
    EXPECT_EQ(Data::QueryByLineNumber(ToolName, 1).Value, "1");
    EXPECT_EQ(Data::FirstFreeSerial(ToolName, "a"), 1);
    Data::DeleteDatabank(ToolName);
    EXPECT_EQ(Bytes(ToolPath), "<missing>");
    ClearLog();
    EXPECT_EQ(Data::Query(ToolName, "a"), "");
    EXPECT_EQ(Data::CountLines(ToolName), 0);
    EXPECT_EQ(Data::QueryByLineNumber(ToolName, 1).Value, "");
    // Only the Query logs, with an empty serial and DATABANK NOT FOUND!!; the count and line reads
    // add nothing to the log.
    EXPECT_EQ(Messages(), Lines{"Database Tool.cfg serial  Query [a] ==>> DATABANK NOT FOUND!!"});
}

TEST_F(Housekeeping, ADatabankThatCannotBeDeletedIsNotFlaggedEither) {
    machine.PutFile(ToolPath, "a=1\r\n");
    // Holding the file makes its deletion fail; the content must then stay exactly as it was, with
    // no flag line added.
    machine.SetHeld(ToolPath, true);
    Data::DeleteDatabank(ToolName);
    machine.SetHeld(ToolPath, false);
    EXPECT_EQ(Bytes(ToolPath), "a=1\r\n");
}

}  // namespace
