// Writes that cannot take place: every failure of a write, flush, close,
// rename or creation, a full disk, missing rights, a lock held by another
// process of this program, something at the swap name that is not a file,
// and keys or values that would break the format. In each case the
// databank keeps its old content, nothing is left beside it, and the
// failure is logged and recorded for TakeWriteFailure.
#include <algorithm>
#include <functional>
#include <optional>

#include "platform/platform.h"
#include "test/data_test_support.h"

namespace {

using DataTest::MemoryDatabank;
using DataTest::ToolName;
using DataTest::ToolPath;
using DataTest::ToolPathSwap;
using Fault = Platform::MemoryBackend::Fault;
using Lines = std::vector<std::string>;

constexpr const char* Missing = "<missing>";

struct WriteCase {
    const char* what;
    const char* before;
    const char* after;
    std::function<void()> write;
};

const WriteCase writeCases[] = {
    {"Append", "a=1\r\n", "a=1\r\nColour=red\r\n", [] { Data::Set(ToolName, "Colour", std::string("red")); }},
    {"AppendToAMissingDatabank", Missing, "Colour=red\r\n", [] { Data::Set(ToolName, "Colour", std::string("red")); }},
    {"Inscribing", "Colour=yellow\r\nb=2\r\n", "Colour=purple\r\nb=2\r\n",
     [] { Data::Set(ToolName, "Colour", std::string("purple")); }},
    {"Rewrite", "Colour=red\r\nb=2\r\n", "b=2\r\nColour=yellow\r\n",
     [] { Data::Set(ToolName, "Colour", std::string("yellow")); }},
    {"Removal", "Colour=red\r\nb=2\r\n", "b=2\r\n", [] { Data::RemoveEntry(ToolName, "Colour"); }},
    {"RemoveSerial", "Item1=x\r\nItem2=y\r\nItem3=z\r\n", "Item1=z\r\nItem2=y\r\n",
     [] { Data::RemoveSerial(ToolName, "Item", "x"); }},
    {"SimpleAddSerial", "Item7=old\r\na=1\r\n", "a=1\r\nItem7=new\r\n",
     [] { Data::SimpleAddSerial(ToolName, "Item", "new", 7); }},
    {"RemoveAllSerials", "Item1=x\r\na=1\r\n", "a=1\r\n", [] { Data::RemoveAllSerials(ToolName, "Item"); }},
    {"MarkANewDatabank", Missing, "INTERNAL FLAG = EXISTS!\r\nTDS = 15:03:08 03-12-2004\r\n",
     [] { Data::MarkDatabank(ToolName); }},
    {"DeleteAsAFlag", "Unreal delete=yes\r\n", "Unreal delete=yes\r\nINTERNAL FLAG=DELETED!\r\n",
     [] { Data::DeleteDatabank(ToolName); }},
};

class FailedWrite : public MemoryDatabank {
protected:
    void SetUp() override {
        MemoryDatabank::SetUp();
        Start();
    }
    void Prepare(const WriteCase& c) {
        if (c.before != std::string(Missing)) {
            machine.PutFile(ToolPath, c.before);
        } else if (machine.FileBytes(ToolPath)) {
            machine.DeleteFile(ToolPath);
        }
        Data::ClearCaches();
        ClearLog();
        Data::TakeWriteFailure();
    }
    // Files other than the databank, the master databank and the log.
    std::vector<std::string> Litter() const {
        std::vector<std::string> litter;
        for (const std::string& file : machine.ListFiles())
            if (file != ToolPath && file != "C:\\FileLoc" && file != DataTest::IOLog) litter.push_back(file);
        return litter;
    }
    // The databank kept its old content and the failure was recorded, with
    // `reason`, and logged.
    void ExpectKept(const WriteCase& c, const std::string& reason, bool logged = true) {
        EXPECT_EQ(Bytes(ToolPath), c.before);
        const std::optional<Data::WriteFailure> failure = Data::TakeWriteFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->Path, ToolPath);
        EXPECT_EQ(failure->Reason, reason);
        if (!logged) return;  // the log is on the same full disk
        const Lines messages = Messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(),
                            "Database " + std::string(ToolName) + " ==>> cannot write [" + ToolPath + "]: " + reason),
                  messages.end());
    }
};

// Fails the n-th operation of each kind in turn, for every n that the
// write reaches: the databank holds the old content with the failure
// recorded, or (when the operation was one that the write can do without:
// a log line, the mark of a swap file) the new content without one.
TEST_F(FailedWrite, EveryFailedStepOfEveryKindKeepsTheOldContent) {
    const struct {
        Fault kind;
        const char* name;
    } kinds[] = {{Fault::Write, "write"},
                 {Fault::Flush, "flush"},
                 {Fault::Close, "close"},
                 {Fault::Rename, "rename"},
                 {Fault::Create, "create"}};
    for (const WriteCase& c : writeCases) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(c.what) + ", failed " + kind.name);
            Prepare(c);
            machine.FailNth(kind.kind, 0);
            c.write();
            ASSERT_EQ(Bytes(ToolPath), c.after);
            const std::int64_t steps = machine.CountOf(kind.kind);
            int kept = 0;
            for (std::int64_t n = 1; n <= steps; ++n) {
                SCOPED_TRACE("failed at " + std::to_string(n));
                Prepare(c);
                machine.FailNth(kind.kind, n, "Injected failure");
                c.write();
                machine.FailNth(kind.kind, 0);
                if (Bytes(ToolPath) == c.after) {
                    EXPECT_FALSE(Data::TakeWriteFailure().has_value());
                } else {
                    ExpectKept(c, "Injected failure");
                    ++kept;
                }
                EXPECT_EQ(Litter(), std::vector<std::string>{});
            }
            // Each kind that the write depends on was failed at least once:
            // writes, flushes and closes of the content always; renames
            // where a new file takes the databank's place; creations where
            // a new file is made.
            const bool replaces = c.what != std::string("Append") && c.what != std::string("Inscribing") &&
                                  c.what != std::string("DeleteAsAFlag");
            if (kind.kind != Fault::Rename && kind.kind != Fault::Create) {
                EXPECT_GT(kept, 0);
            } else if (replaces) {
                EXPECT_GT(kept, 0);
            }
        }
        machine.DeleteFile(ToolPath);
    }
}

TEST_F(FailedWrite, AFullDiskKeepsTheOldContent) {
    for (const WriteCase& c : writeCases) {
        if (c.what == std::string("Inscribing")) continue;  // takes no room
        SCOPED_TRACE(c.what);
        bool wrote = false;
        for (std::int64_t room = 0; room <= 4000 && !wrote; room += 13) {
            SCOPED_TRACE("room " + std::to_string(room));
            machine.DeleteFile(ToolPath);
            Prepare(c);
            machine.SetSpaceLeft(room);
            c.write();
            machine.SetSpaceLeft(std::nullopt);
            wrote = Bytes(ToolPath) == c.after;
            if (!wrote) ExpectKept(c, "No space left on device", false);
            EXPECT_EQ(Litter(), std::vector<std::string>{});
        }
        EXPECT_TRUE(wrote);  // with room enough, the write takes place
        machine.DeleteFile(ToolPath);
    }
}

TEST_F(FailedWrite, ADatabankOrFolderWithoutWriteRightsIsNotWritten) {
    for (const WriteCase& c : writeCases) {
        if (c.before == std::string(Missing)) continue;
        SCOPED_TRACE(c.what);
        Prepare(c);
        machine.SetAccess(ToolPath, 0444);
        c.write();
        ExpectKept(c, "Permission denied");
        EXPECT_EQ(machine.Access(ToolPath), 0444u);
        machine.DeleteFile(ToolPath);
    }
    // A folder in which nothing may be made: a new databank.
    machine.SetAccess(DataTest::RunDir, 0555);
    Data::Set(ToolName, "Colour", std::string("red"));
    EXPECT_EQ(Bytes(ToolPath), Missing);
    const std::optional<Data::WriteFailure> failure = Data::TakeWriteFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Reason, "Permission denied");
}

TEST_F(FailedWrite, ARewriteKeepsTheAccessRightsOfTheDatabank) {
    machine.PutFile(ToolPath, "Colour=red\r\n");
    machine.SetAccess(ToolPath, 0600);
    Data::Set(ToolName, "Colour", std::string("yellow"));
    EXPECT_EQ(Bytes(ToolPath), "Colour=yellow\r\n");
    EXPECT_EQ(machine.Access(ToolPath), 0600u);
}

// Another process of this program holds the databank: a write that cannot
// have the lock does not write without it.
TEST_F(FailedWrite, AWriteWithoutTheLockDoesNotTakePlace) {
    for (const Platform::LockKind held : {Platform::LockKind::Shared, Platform::LockKind::Exclusive}) {
        for (const WriteCase& c : writeCases) {
            SCOPED_TRACE(c.what);
            machine.DeleteFile(ToolPath);
            Prepare(c);
            const int other = machine.LockAsAnotherProcess(ToolPath, held);
            ASSERT_NE(other, 0);
            c.write();
            Platform::UnlockPath(other);
            EXPECT_EQ(Bytes(ToolPath), c.before);
            EXPECT_TRUE(Data::TakeWriteFailure().has_value());
            EXPECT_EQ(Litter(), std::vector<std::string>{});
        }
    }
}

// -------------------------------------------------------------- swap names

class SwapLeftBehind : public FailedWrite {
protected:
    double Seconds() {
        const Platform::LocalTime t = Platform::Now();
        return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9;
    }
};

TEST_F(SwapLeftBehind, OneOfThisProgramForTheDatabankGoesAtOnceWithItsNewFile) {
    machine.PutFile(ToolPath, "a=1\r\n");
    const std::string newFile = ToolPath + ".0123abcd.new";
    machine.PutFile(newFile, "a=1\r\nhalf");
    machine.PutFile(ToolPathSwap, "Swap file of plaitor for " + ToolPath + "\r\nNew content in " + newFile + "\r\n");
    const double start = Seconds();
    Data::Set(ToolName, "b", std::string("2"));
    EXPECT_LT(Seconds() - start, 0.1);
    EXPECT_EQ(Bytes(ToolPath), "a=1\r\nb=2\r\n");
    EXPECT_EQ(Litter(), std::vector<std::string>{});
    EXPECT_EQ(Messages().front(),
              "!!! Swap conflict [" + ToolPathSwap + "] left behind by a writer that is gone. File removed.");
}

TEST_F(SwapLeftBehind, OthersWaitTheirSevenSecondsAndNameNoFileToDelete) {
    machine.PutFile(ToolPath, "a=1\r\n");
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"another program's", ""},
        {"this program's for another databank of the same names",
         "Swap file of plaitor for D:\\Other\\Plaitor\\Tool.cfg\r\n"},
        // A swap file that names a file beside the databank that is not a
        // new file of a rewrite: the file is not deleted.
        {"this program's naming a file it never makes",
         "Swap file of plaitor for " + ToolPath + "\r\nNew content in C:\\FileLoc\r\n"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine.PutFile(ToolPathSwap, c.bytes);
        const double start = Seconds();
        Data::Set(ToolName, "b", std::to_string(++round));  // a value not yet recorded
        if (c.bytes.find("C:\\FileLoc") != std::string::npos) {
            // Marked for this databank: removed at once, the named file kept.
            EXPECT_LT(Seconds() - start, 0.1);
        } else {
            EXPECT_GT(Seconds() - start, 7.0);
        }
        EXPECT_TRUE(machine.FileBytes("C:\\FileLoc").has_value());
        EXPECT_FALSE(machine.FileBytes(ToolPathSwap).has_value());
    }
}

TEST_F(SwapLeftBehind, SomethingThatIsNotAFileAtTheSwapNameFailsTheWrite) {
    for (const WriteCase& c : writeCases) {
        SCOPED_TRACE(c.what);
        machine.DeleteFile(ToolPath);
        Prepare(c);
        // The swap names of the databank while it exists and while it does not.
        machine.AddDirectory(ToolPathSwap);
        machine.AddDirectory(DataTest::MissingToolSwap);
        const double start = Seconds();
        c.write();
        EXPECT_GT(Seconds() - start, 7.0);
        EXPECT_EQ(Bytes(ToolPath), c.before);
        const std::optional<Data::WriteFailure> failure = Data::TakeWriteFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->Reason.find("is taken by something that is not a file"), std::string::npos)
            << failure->Reason;
    }
}

// ------------------------------------------------------- refused keys, values

TEST_F(FailedWrite, KeysAndValuesThatWouldBreakTheFormatAreRefused) {
    const struct {
        const char* key;
        const char* value;
        const char* reason;
    } cases[] = {
        {"User", "bob\r\nAdmin=yes", "the value holds a line end (CR or LF)"},
        {"User", "bob\nAdmin=yes", "the value holds a line end (CR or LF)"},
        {"User", "bob\r", "the value holds a line end (CR or LF)"},
        {"Us\ner", "x", "the key holds a line end (CR or LF)"},
        {"User\r", "x", "the key holds a line end (CR or LF)"},
        {"Admin=yes", "x", "the key holds \"=\""},
        {"a=b", "", "the key holds \"=\""},  // a removal too
    };
    machine.PutFile(ToolPath, "User=alice\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.value);
        EXPECT_EQ(Data::RefusalOf(c.key, c.value), c.reason);
        ClearLog();
        Data::Set(ToolName, c.key, std::string(c.value));
        EXPECT_EQ(Bytes(ToolPath), "User=alice\r\n");
        const std::optional<Data::WriteFailure> failure = Data::TakeWriteFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->Reason, c.reason);
        EXPECT_EQ(Messages(), Lines{"Database Tool.cfg ==>> cannot write [" + ToolPath + "]: " + c.reason});
    }
    EXPECT_EQ(Data::Query(ToolName, "Admin"), "");
    // The serial operations that write a key and value given by the caller.
    Data::AppendSerial(ToolName, "Item", "a\r\nAdmin=yes");
    Data::SimpleAddSerial(ToolName, "Item", "a\nAdmin=yes", 3);
    Data::SimpleAddSerial(ToolName, "It=em", "a", 3);
    EXPECT_EQ(Bytes(ToolPath), "User=alice\r\n");
    EXPECT_EQ(Data::RefusalOf("Colour", "light blue = sky"), "");
}

// ------------------------------------------------------- line ends, lines

TEST_F(FailedWrite, AnAppendEndsALastLineThatHasNoLineEnd) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"a=1", "a=1\r\nb=2\r\n"}, {"a=1\r\n", "a=1\r\nb=2\r\n"}, {"a=1\n", "a=1\nb=2\r\n"}, {"a=1\r", "a=1\rb=2\r\n"},
        {"", "b=2\r\n"},
    };
    for (const auto& c : cases) {
        machine.PutFile(ToolPath, c.before);
        Data::ClearCaches();
        Data::Set(ToolName, "b", std::string("2"));
        EXPECT_EQ(Bytes(ToolPath), c.after);
        EXPECT_EQ(Data::Query(ToolName, "a"), std::string(c.before).empty() ? "" : "1");
        EXPECT_EQ(Data::Query(ToolName, "b"), "2");
    }
}

// ----------------------------------------------------- the temporary folder

TEST_F(FailedWrite, ATemporaryFolderThatOthersCanWriteIsNotUsedDirectly) {
    machine.PutFile("C:\\FileLoc", "");
    machine.AddDirectory("C:\\Shared");
    machine.SetOthersCanWrite("C:\\Shared", true);
    machine.SetEnv("TEMP", "C:\\Shared");
    Data::ResetModuleState();
    Data::InitDatabankAccess();
    EXPECT_NE(Data::DataTempDir, "C:\\Shared");
    EXPECT_EQ(Data::DataTempDir.rfind("C:\\Shared\\", 0), 0u) << Data::DataTempDir;
    EXPECT_TRUE(machine.DirectoryExists(Data::DataTempDir));
    EXPECT_FALSE(Platform::OthersCanWrite(Data::DataTempDir));
    // The private folder is what is recorded for good.
    EXPECT_EQ(Bytes("C:\\FileLoc"), "Temporary path=" + Data::DataTempDir + "\r\n");

    // A folder of the family's choice, recorded in the master databank, is
    // used as it is: the family's other programs make their swap names there.
    Data::ResetModuleState();
    machine.PutFile("C:\\FileLoc", "Temporary path=C:\\Shared\r\n");
    Data::InitDatabankAccess();
    EXPECT_EQ(Data::DataTempDir, "C:\\Shared");
}

}  // namespace
