// The merge engine on the memory machine: whole merges through Run, and
// the steps of a Session. No window is installed: the engine needs none.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "big_log.h"
#include "merge/literal.h"
#include "merge/merge.h"
#include "order.h"
#include "platform/memory.h"
#include "work.h"

namespace {

class MergeRun : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::InstallBackend(&machine);
        machine.SetRunDirectory(RunDir);
        machine.AddDirectory(RunDir);
        machine.AddDirectory("D:\\Logs");
    }

    std::string Log(const std::string& name, const std::string& bytes) {
        std::string path = "D:\\Logs\\" + name;
        machine.PutFile(path, bytes);
        return path;
    }
    static std::string Out() { return std::string(RunDir) + "\\Combined.txt"; }
    // Merges the files to `output` (the run directory's "Combined.txt"
    // unless a test says otherwise); the result stays in `last`.
    const Merge::Result& Drop(std::vector<std::string> files, Merge::ProgressCallback progress = {}) {
        Merge::Request request;
        request.inputs = std::move(files);
        request.output = output;
        request.progress = std::move(progress);
        last = Merge::Run(request);
        return last;
    }
    std::string Combined() { return machine.FileBytes(Out()).value_or("<missing>"); }
    static std::vector<std::string> RowsOf(const Merge::Rows& rows) {
        std::vector<std::string> texts;
        for (std::uint64_t i = 0; i < rows.Count(); ++i) texts.push_back(rows.Row(i));
        return texts;
    }

    static constexpr const char* RunDir = "C:\\Apps\\Plaitor";
    Platform::MemoryBackend machine;
    Merge::Output output{Merge::OutputKind::File, Out()};
    Merge::Result last;
};

TEST_F(MergeRun, OrdersEntriesOfSeveralFilesByStamp) {
    auto a = Log("a.log", "03-12-2004 15:03:08| a1\r\n03-12-2004 15:03:10| a2\r\n");
    auto b = Log("b.log", "03-12-2004 15:03:09| b1\r\n03-12-2004 15:03:07.5| b0\r\n");
    Drop({a, b});
    EXPECT_EQ(Combined(),
              "03-12-2004 15:03:07.5| b0\r\n03-12-2004 15:03:08| a1\r\n"
              "03-12-2004 15:03:09| b1\r\n03-12-2004 15:03:10| a2\r\n");
}

// The exchange loop's order of equal keys is part of the output.
TEST_F(MergeRun, EqualKeysFollowTheExchangeLoop) {
    struct Case {
        const char* name;
        const char* input;
        const char* output;
    } cases[] = {
        {"P,Q,R gives Q,P,R", "k| P\rk| Q\rm| R\r", "k| Q\r\nk| P\r\nm| R\r\n"},
        {"P,Q,S gives S,Q,P", "k| P\rk| Q\ra| S\r", "a| S\r\nk| Q\r\nk| P\r\n"},
        {"two equal keys keep their order", "k| P\rk| Q\r", "k| P\r\nk| Q\r\n"},
        {"empty key first", "b| x\r| empty\r", "| empty\r\nb| x\r\n"},
        {"prefix first, fraction after", "15:03:08.5| f\r15:03:08| w\r", "15:03:08| w\r\n15:03:08.5| f\r\n"},
        {"upper case before lower", "a| l\rB| u\r", "B| u\r\na| l\r\n"},
        {"month 01 before 12 whatever the year", "12-01-2001| d\r01-01-2009| j\r",
         "01-01-2009| j\r\n12-01-2001| d\r\n"},
        {"bytes above 0x7F after ASCII", "\xE9| e\rz| z\r", "z| z\r\n\xE9| e\r\n"},
    };
    for (const Case& c : cases) {
        Drop({Log("x.log", c.input)});
        EXPECT_EQ(Combined(), c.output) << c.name;
    }
}

TEST_F(MergeRun, LineEndsAndContinuationLines) {
    struct Case {
        const char* name;
        const char* input;
        const char* output;
    } cases[] = {
        {"CR LF", "a| 1\r\nb| 2\r\n", "a| 1\r\nb| 2\r\n"},
        {"lone CR becomes CR LF", "a| 1\rb| 2", "a| 1\r\nb| 2\r\n"},
        {"LF only is one line", "b| 1\na| 2\n", "b| 1\na| 2\n\r\n"},
        {"continuation lines join their entry", "b| 1\r\nmore\r\n\r\na| 2\r\n", "a| 2\r\nb| 1\r\nmore\r\n\r\n"},
        {"bar and two blanks continue", "b| 1\r\nx|  y\r\nc| 2 |  z\r\n", "b| 1\r\nx|  y\r\nc| 2 |  z\r\n"},
        {"lines before the first entry are dropped", "head\r\nb| 1\r\n", "b| 1\r\n"},
        {"file without bars adds nothing", "only text\r\nmore\r\n", ""},
    };
    for (const Case& c : cases) {
        Drop({Log("x.log", c.input)});
        EXPECT_EQ(Combined(), c.output) << c.name;
    }
}

TEST_F(MergeRun, TopOfAFileContinuesThePreviousFilesLastEntry) {
    auto a = Log("a.log", "b| 1\r\nc| 2\r\n");
    auto b = Log("b.log", "tail of c\r\na| 0\r\n");
    auto c = Log("c.log", "no bar here\r\n");
    Drop({a, b, c});
    EXPECT_EQ(Combined(), "a| 0\r\nno bar here\r\nb| 1\r\nc| 2\r\ntail of c\r\n");
}

TEST_F(MergeRun, FileDroppedTwiceCountsTwice) {
    auto a = Log("a.log", "b| 1\r\na| 2\r\n");
    Drop({a, a});
    EXPECT_EQ(Combined(), "a| 2\r\na| 2\r\nb| 1\r\nb| 1\r\n");
}

TEST_F(MergeRun, UnreadableFilesAreSkipped) {
    auto a = Log("a.log", "b| 1\r\n");
    auto held = Log("held.log", "a| held\r\n");
    machine.SetHeld(held, true);
    Drop({"D:\\Logs\\missing.log", held, "D:\\Logs", a});
    EXPECT_EQ(Combined(), "b| 1\r\n");
}

using TestSupport::BigLog;

// The output is complete or untouched. A previous "Combined.txt" stays byte
// for byte, and no new file is left behind, when any write, flush, close,
// rename or create of the writing fails, and when the disk fills up at any
// byte; the failure is told with the host's reason and the output is
// reported as not written.
class MergeOutput : public MergeRun {
protected:
    void SetUp() override {
        MergeRun::SetUp();
        machine.PutFile(Out(), Previous);
        machine.SetAccess(Out(), 0600);
        // Several blocks of rows, so that the writing takes several writes.
        input = Log("big.log", BigLog(30000));
        std::vector<std::string> entries = Merge::LiteralEntries({input});
        std::vector<std::string_view> keys(entries.begin(), entries.end());
        for (std::string_view& key : keys) key = Merge::EntryKey(key);
        for (std::size_t id : Merge::ExchangeOrder(keys)) expected += entries[id] + "\r\n";
    }
    // The run directory holds "Combined.txt" alone.
    void ExpectOnlyCombined(const std::string& context) {
        std::vector<std::string> inRun;
        for (const std::string& path : machine.ListFiles())
            if (path.rfind(std::string(RunDir) + "\\", 0) == 0) inRun.push_back(path);
        EXPECT_EQ(inRun, std::vector<std::string>{Out()}) << context;
    }
    // A merge that must fail with `reason`: everything as it was before.
    void ExpectFailedDrop(const std::string& reason, const std::string& context) {
        Drop({input});
        EXPECT_TRUE(machine.FileBytes(Out()) == Previous) << context;
        ExpectOnlyCombined(context);
        ASSERT_EQ(last.messages.size(), 1u) << context;
        const Merge::Message& told = last.messages[0];
        EXPECT_TRUE(Merge::IsFailure(told)) << context;
        EXPECT_EQ(Merge::MessageText(told, told.path), "plaitor: cannot write " + Out() + ": " + reason) << context;
        EXPECT_FALSE(last.output.written) << context;
        EXPECT_EQ(last.output.reason, reason) << context;
        EXPECT_FALSE(last.stopped) << context;
    }

    static constexpr const char* Previous = "03-12-2004 15:00:00| the previous merge\r\n";
    std::string input, expected;
};

TEST_F(MergeOutput, ASuccessfulMergeReplacesTheFileDurablyWithItsAccessRights) {
    Drop({input});
    EXPECT_TRUE(machine.FileBytes(Out()) == expected);
    EXPECT_EQ(machine.Access(Out()), 0600u);
    EXPECT_TRUE(last.messages.empty());
    ExpectOnlyCombined("success");
    EXPECT_TRUE(last.output.written);
    EXPECT_EQ(last.output.path, Out());
    EXPECT_EQ(last.output.bytes, expected.size());
    // Flushed before it was put in place: a power loss right after keeps it.
    machine.SimulatePowerLoss();
    Platform::ForgetOpenFiles();
    EXPECT_TRUE(machine.FileBytes(Out()) == expected) << "the new file was not flushed before the rename";
}

TEST_F(MergeOutput, AFailureAtAnyStepOfTheWritingKeepsThePreviousFile) {
    using Fault = Platform::MemoryBackend::Fault;
    struct Kind {
        Fault fault;
        const char* name;
        const char* reason;
        std::int64_t atLeast;  // operations of the kind in a whole writing
    } kinds[] = {
        {Fault::Create, "create", "Permission denied", 1}, {Fault::Write, "write", "Input/output error", 4},
        {Fault::Flush, "flush", "Input/output error", 1},  {Fault::Close, "close", "Input/output error", 1},
        {Fault::Rename, "rename", "Permission denied", 1},
    };
    for (const Kind& kind : kinds) {
        machine.FailNth(kind.fault, 0);
        Drop({input});
        ASSERT_TRUE(machine.FileBytes(Out()) == expected) << kind.name;
        const std::int64_t count = machine.CountOf(kind.fault);
        ASSERT_GE(count, kind.atLeast) << kind.name;
        for (std::int64_t n = 1; n <= count; ++n) {
            machine.PutFile(Out(), Previous);
            machine.FailNth(kind.fault, n, kind.reason);
            ExpectFailedDrop(kind.reason,
                             std::string(kind.name) + " " + std::to_string(n) + " of " + std::to_string(count));
        }
        machine.FailNth(kind.fault, 0);
        machine.PutFile(Out(), Previous);
    }
}

TEST_F(MergeOutput, AFullDiskAtAnyByteKeepsThePreviousFile) {
    const std::int64_t size = static_cast<std::int64_t>(expected.size());
    for (std::int64_t left : {std::int64_t{0}, std::int64_t{1}, size / 3, size / 2, size - 1}) {
        machine.PutFile(Out(), Previous);
        machine.SetSpaceLeft(left);
        ExpectFailedDrop("No space left on device", std::to_string(left) + " bytes left");
    }
    machine.SetSpaceLeft(size);
    Drop({input});
    EXPECT_TRUE(machine.FileBytes(Out()) == expected) << "room for exactly the merged bytes";
}

TEST_F(MergeOutput, OutputsThatCannotBeOpened) {
    struct Case {
        const char* name;
        std::function<void(Platform::MemoryBackend&)> arrange;
        std::string output;
        const char* reason;
    } cases[] = {
        {"a missing folder", [](auto&) {}, std::string(RunDir) + "\\missing\\out.txt", "No such file or directory"},
        {"a folder", [](auto& m) { m.AddDirectory("C:\\Apps\\Plaitor\\folder"); }, std::string(RunDir) + "\\folder",
         "Is a directory"},
        {"a read-only folder", [](auto& m) { m.SetAccess("C:\\Apps\\Plaitor", 0555); }, Out(), "Permission denied"},
        {"a file held by another program", [](auto& m) { m.SetHeld(Out(), true); }, Out(), "Permission denied"},
    };
    for (const Case& c : cases) {
        machine.PutFile(Out(), Previous);
        c.arrange(machine);
        output.path = c.output;
        Drop({input});
        machine.SetHeld(Out(), false);
        machine.SetAccess(RunDir, 0755);
        output.path = Out();
        EXPECT_TRUE(machine.FileBytes(Out()) == Previous) << c.name;
        ASSERT_EQ(last.messages.size(), 1u) << c.name;
        EXPECT_EQ(Merge::MessageText(last.messages[0], c.output), "plaitor: cannot write " + c.output + ": " + c.reason)
            << c.name;
        EXPECT_FALSE(last.output.written) << c.name;
        EXPECT_EQ(last.output.path, c.output) << c.name;
        ExpectOnlyCombined(c.name);
    }
}

// A stop asked for at any yield of the writing: the new file goes, the
// previous one stays, the output is not reported written.
TEST_F(MergeOutput, AStopAtAnyYieldOfTheWritingKeepsThePreviousFile) {
    machine.SetClockStep(0.03);
    std::int64_t yields = 0;
    Drop({input}, [&](const Merge::Progress& p) {
        if (p.event == Merge::Event::Yield && p.step == Merge::Step::Writing) ++yields;
        return true;
    });
    ASSERT_GE(yields, 3) << "the writing should yield several times";
    for (std::int64_t k = 1; k <= yields; ++k) {
        machine.PutFile(Out(), Previous);
        std::int64_t seen = 0, after = 0;
        Drop({input}, [&](const Merge::Progress& p) {
            if (seen == k) ++after;
            if (p.event == Merge::Event::Yield && p.step == Merge::Step::Writing) ++seen;
            return seen != k;
        });
        EXPECT_TRUE(last.stopped) << "yield " << k;
        EXPECT_EQ(after, 0) << "yield " << k << ": reports after the stop";
        EXPECT_FALSE(last.output.written) << "yield " << k;
        EXPECT_TRUE(machine.FileBytes(Out()) == Previous) << "yield " << k;
        ExpectOnlyCombined("yield " + std::to_string(k));
    }
}

// Standard output is written as it was given, each write checked; the
// file in the run directory is not touched.
TEST_F(MergeOutput, StandardOutput) {
    output = {Merge::OutputKind::StandardOutput, {}};
    Drop({input});
    EXPECT_TRUE(machine.StandardOutput() == expected);
    EXPECT_TRUE(last.messages.empty());
    machine.SetStandardOutputFails("No space left on device");
    Drop({input});
    machine.SetStandardOutputFails("");
    ASSERT_EQ(last.messages.size(), 1u);
    EXPECT_EQ(Merge::MessageText(last.messages[0], "unused"),
              "plaitor: cannot write standard output: No space left on device");
    EXPECT_TRUE(machine.FileBytes(Out()) == Previous);
}

// What the reading rules leave out or join is told, one note per file and
// kind; the merged bytes are those of the literal merge all the same.
TEST_F(MergeRun, NotesSayWhatWasLeftOutOrJoined) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> notes;
    } cases[] = {
        {"clean logs", {{"a.log", "b| 1\r\n  more\r\n"}, {"b.log", "a| 2\r"}}, {}},
        {"empty file", {{"a.log", ""}, {"b.log", "a| 2\r\n"}}, {}},
        {"three lines before the first entry",
         {{"app.log", "head 1\r\nhead 2\r\nx|  not an entry\r\nb| 1\r\nmore\r\n"}},
         {"plaitor: D:\\Logs\\app.log: 3 lines before the first entry left out"}},
        {"one line before the first entry",
         {{"app.log", "\r\nb| 1\r\n"}},
         {"plaitor: D:\\Logs\\app.log: 1 line before the first entry left out"}},
        {"a later file's head joins the entry before: no note",
         {{"a.log", "b| 1\r\n"}, {"b.log", "tail\r\na| 0\r\n"}},
         {}},
        {"no bar, after an entry",
         {{"a.log", "b| 1\r\n"}, {"notes.txt", "one\r\ntwo\r\n"}},
         {"plaitor: D:\\Logs\\notes.txt: no line holds a '|' (2 lines joined to the entry before them)"}},
        {"no bar, first",
         {{"notes.txt", "one\r\ntwo\r\nthree"}, {"a.log", "b| 1\r\n"}},
         {"plaitor: D:\\Logs\\notes.txt: no line holds a '|' (3 lines left out)"}},
        {"bars only before two blanks",
         {{"a.log", "b| 1\r\n"}, {"t.txt", "k|  v\r\n"}},
         {"plaitor: D:\\Logs\\t.txt: no line starts an entry (1 line joined to the entry before them)"}},
        {"LF line ends only",
         {{"linux.log", "b| 1\na| 2\n"}},
         {"plaitor: D:\\Logs\\linux.log: LF line ends only: read as a single line"}},
        {"LF only and no bar, first",
         {{"iso.log", "2004-03-12T15:03:08 start\n2004-03-12T15:03:09 stop\n"}},
         {"plaitor: D:\\Logs\\iso.log: no line holds a '|' (1 line left out)",
          "plaitor: D:\\Logs\\iso.log: LF line ends only: read as a single line"}},
        {"a LF inside CR LF lines is no note", {{"a.log", "b| 1\nstill b\r\n"}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        for (const auto& [name, bytes] : c.files) paths.push_back(Log(name, bytes));
        Drop(paths);
        std::vector<std::string> notes;
        for (const Merge::Message& told : last.messages) {
            EXPECT_FALSE(Merge::IsFailure(told)) << c.name;
            notes.push_back(Merge::MessageText(told, told.path));
        }
        EXPECT_EQ(notes, c.notes) << c.name;
        EXPECT_EQ(Combined(), Merge::LiteralMerge(paths)) << c.name;
    }
}

// A large file of many lines before its first entry, split by two threads:
// the lines of both halves are counted.
TEST_F(MergeRun, NotesCountTheLinesOfBothHalvesOfASplitFile) {
    std::string bytes;
    std::uint64_t lines = 0;
    for (; bytes.size() < (std::size_t{9} << 20); ++lines) bytes += "a line without an entry\r\n";
    bytes += "b| 1\r\n";
    Drop({Log("big.log", bytes)});
    ASSERT_EQ(last.messages.size(), 1u);
    EXPECT_EQ(Merge::MessageText(last.messages[0], "big.log"),
              "plaitor: big.log: " + std::to_string(lines) + " lines before the first entry left out");
}

// Seeded random log files with everything the reading rules care about:
// stamps with ties and disorder, empty keys, keys that are prefixes of
// others, bytes above 0x7F, continuation lines (no bar, or a bar and two
// blanks anywhere), lines at the top of a file, CR LF, lone CR and LF
// inside lines, a last line without a line end, empty files and files
// without an entry.
class RandomLogs {
public:
    explicit RandomLogs(std::uint32_t seed) : rng_(seed) {}
    int Below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

    std::string Key() {
        switch (Below(12)) {
            case 0:
                return "";
            case 1:
                return "03-12-2004 15:03:0" + std::to_string(Below(3));  // a prefix of the next ones
            case 2:
                return "\xE9t\xE9 " + std::to_string(Below(3));
            default: {
                stamp_ += Below(3) == 0 ? 0 : Below(4);
                int shown = Below(6) == 0 ? stamp_ - Below(10) : stamp_;
                return "03-12-2004 15:03:0" + std::to_string(shown / 8 % 3) + "." + std::to_string(shown % 8);
            }
        }
    }
    std::string Line() {
        switch (Below(10)) {
            case 0:
                return "";
            case 1:
                return "  more text";
            case 2:
                return "x|  y";
            case 3:
                return Key() + "| starts | and then |  continues";
            case 4:
                return "a\nb";  // a LF inside a line
            default:
                return Key() + "| message " + std::to_string(Below(1000)) + (Below(5) == 0 ? "\n" : "");
        }
    }
    std::string File() {
        if (Below(12) == 0) return "";
        std::string ends[] = {"\r\n", "\r\n", "\r\n", "\r"};
        std::string bytes;
        int lines = Below(40);
        for (int i = 0; i < lines; ++i) {
            bytes += Line();
            bytes += ends[Below(4)];
        }
        if (Below(4) == 0) bytes += Line();  // no line end at the end
        return bytes;
    }

private:
    std::mt19937 rng_;
    int stamp_ = 0;
};

// The whole merge against the literal one (line by line reading, the
// exchange loop, CR LF writing): "Combined.txt" and the result's rows.
TEST_F(MergeRun, EqualsTheLiteralMergeOnRandomLogs) {
    RandomLogs random(1612);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> paths;
        for (int f = random.Below(5); f >= 0; --f)
            paths.push_back(Log("r" + std::to_string(f) + ".log", random.File()));
        if (random.Below(6) == 0 && !paths.empty()) paths.push_back(paths[0]);  // dropped twice
        std::string expected = Merge::LiteralMerge(paths);
        std::vector<std::string> entries = Merge::LiteralEntries(paths);
        std::vector<std::string_view> rows(entries.begin(), entries.end());
        Merge::LiteralExchangeLoop(rows);

        Drop(paths);
        ASSERT_EQ(Combined(), expected) << "round " << round;
        ASSERT_EQ(last.rows.Count(), rows.size()) << "round " << round;
        for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(last.rows.Row(i), rows[i]) << "round " << round;
    }
}

// A merge large enough to share its work with the worker (a file of
// more than 8 MB is split in two halves at once; 100,000 entries are ordered
// and written by two threads) gives the order that ExchangeOrder gives on
// one thread (itself tested against the exchange loop), with every line
// ending in CR LF.
TEST_F(MergeRun, LargeMergeEqualsTheOrderOfItsEntries) {
    RandomLogs random(2004);
    std::vector<std::string> paths;
    for (std::size_t size : {std::size_t{9} << 20, std::size_t{1} << 20}) {
        std::string bytes;
        while (bytes.size() < size) bytes += random.File();
        paths.push_back(Log("big" + std::to_string(paths.size()) + ".log", bytes));
    }
    std::vector<std::string> entries = Merge::LiteralEntries(paths);
    ASSERT_GT(entries.size(), 100000u);
    std::vector<std::string_view> keys;
    for (const std::string& entry : entries) keys.push_back(Merge::EntryKey(entry));
    std::vector<std::size_t> order = Merge::ExchangeOrder(keys);
    std::string expected;
    for (std::size_t id : order) expected += entries[id] + "\r\n";

    // With a second processor the work is shared with the worker; kept to
    // one, the merge's thread does it all.
    for (unsigned processors : {2u, 1u}) {
        SCOPED_TRACE(std::to_string(processors) + " processor(s)");
        machine.SetProcessors(processors);
        Drop(paths);
        EXPECT_TRUE(Combined() == expected) << "the merged bytes differ";
        ASSERT_EQ(last.rows.Count(), entries.size());
        for (std::size_t row = 0; row < order.size(); row += 997)
            ASSERT_EQ(last.rows.Row(row), entries[order[row]]) << "row " << row;
    }
}

// A large merge leaves the groups of equal keys to be put in order as their
// rows are needed: rows read in any order, before anything is written, and
// the file written after show the final order. The steps run one by one
// through a Session.
TEST_F(MergeRun, RowsOfALargeMergeAreFinalWhateverReadsThemFirst) {
    RandomLogs random(2026);
    std::string bytes;
    while (bytes.size() < (std::size_t{12} << 20)) bytes += random.File();
    const std::string path = Log("big.log", bytes);
    std::vector<std::string> entries = Merge::LiteralEntries({path});
    ASSERT_GT(entries.size(), 200000u);
    std::vector<std::string_view> keys;
    for (const std::string& entry : entries) keys.push_back(Merge::EntryKey(entry));
    std::vector<std::size_t> order = Merge::ExchangeOrder(keys);

    Merge::Rows rows;
    Merge::Session session([&](const Merge::Progress& p) {
        if (p.event == Merge::Event::Ordered) rows = *p.rows;
        return true;
    });
    session.Read(path);
    session.Arrange();
    ASSERT_EQ(rows.Count(), entries.size());
    // From the end backwards, then every row from the middle on.
    for (std::size_t row = order.size(); row-- > 0;) {
        if (row % 4999 != 0 && row + 1 != order.size()) continue;
        ASSERT_EQ(rows.Row(row), entries[order[row]]) << "row " << row;
    }
    for (std::size_t row = order.size() / 2; row < order.size(); ++row)
        ASSERT_EQ(rows.Row(row), entries[order[row]]) << "row " << row;
    session.Write(output);
    EXPECT_TRUE(session.Report().output.written);
    std::string expected;
    for (std::size_t id : order) expected += entries[id] + "\r\n";
    EXPECT_TRUE(Combined() == expected) << "the merged bytes differ";
}

// A merge run from a yield of a large merge (whose worker is busy with the
// second half of a split file) makes its own merge with threads and arrays
// of its own; then the first goes on where it was.
TEST_F(MergeRun, ADropWhileALargeMergeYieldsMergesOnItsOwn) {
    auto bigLog = [&](std::uint32_t seed, const std::string& name) {
        RandomLogs random(seed);
        std::string bytes;
        while (bytes.size() < (std::size_t{9} << 20)) bytes += random.File();
        return Log(name, bytes);
    };
    auto expectedOf = [](const std::vector<std::string>& paths) {
        std::vector<std::string> entries = Merge::LiteralEntries(paths);
        std::vector<std::string_view> keys;
        for (const std::string& entry : entries) keys.push_back(Merge::EntryKey(entry));
        std::string bytes;
        for (std::size_t id : Merge::ExchangeOrder(keys)) bytes += entries[id] + "\r\n";
        return bytes;
    };
    const std::string outer = bigLog(31, "outer.log"), inner = bigLog(32, "inner.log");
    const std::string outerExpected = expectedOf({outer}), innerExpected = expectedOf({inner});

    machine.SetClockStep(0.03);
    bool nested = false;
    std::string innerCombined;
    Merge::Result outerResult = Drop({outer}, [&](const Merge::Progress& p) {
        if (nested || p.event != Merge::Event::Yield || p.step != Merge::Step::Reading || p.path != outer) return true;
        nested = true;
        Drop({inner});
        innerCombined = Combined();
        return true;
    });
    ASSERT_TRUE(nested);
    EXPECT_TRUE(outerResult.output.written);
    EXPECT_TRUE(innerCombined == innerExpected) << "the inner drop's merged bytes differ";
    EXPECT_TRUE(Combined() == outerExpected) << "the outer drop's merged bytes differ";
}

// A file of more than 8 MB is split by two threads at the first line end
// after its middle; the halves join as if read in one go: lines at the top
// of the second half continue the first half's last entry (their lone CRs
// made CR LF), and the first pass of the exchange loop carries over.
TEST_F(MergeRun, SplitFileJoinsItsHalves) {
    auto stamp = [](int i) { return "03-12-2004 1" + std::to_string(100000 + i) + "| "; };
    std::string bytes;
    int i = 0;
    for (; bytes.size() < 4000000; ++i) bytes += stamp(i) + "first half\r\n";
    // A long continuation line over the middle: the second half starts
    // after it, with lines that continue the same entry and end in lone CRs.
    bytes += std::string(2000000, 'x') + "\r\n";
    for (int k = 0; k < 100; ++k) bytes += "  more of the last entry of the first half\r";
    // Then keys below the first half's largest, a tie with it, two equal
    // larger ones and the largest.
    for (int j = i / 2; bytes.size() < 9500000; j += 3) bytes += stamp(j) + "second half\r\n";
    bytes += stamp(i - 1) + "a tie with the largest\r\n";
    bytes += stamp(i * 7) + "g1\r\n" + stamp(i * 7) + "g2\r\n" + stamp(i * 10) + "the largest\r\n";
    ASSERT_GT(bytes.size(), std::size_t{8} << 20);
    ASSERT_LT(bytes.size() / 2, bytes.find("  more of"));
    ASSERT_GT(bytes.size() / 2, bytes.find('x'));
    auto big = Log("big.log", bytes);
    // A file after it: its entry is smaller than the second half's largest
    // (and than g1 and g2, whose order it changes).
    auto after = Log("after.log", stamp(i * 5) + "after\r\n");

    std::vector<std::string> entries = Merge::LiteralEntries({big, after});
    std::vector<std::string_view> keys;
    for (const std::string& entry : entries) keys.push_back(Merge::EntryKey(entry));
    std::string expected;
    for (std::size_t id : Merge::ExchangeOrder(keys)) expected += entries[id] + "\r\n";
    Drop({big, after});
    EXPECT_TRUE(Combined() == expected) << "the merged bytes differ";
    EXPECT_EQ(Combined().find("half\r  more"), std::string::npos) << "a lone CR was copied";
}

// The progress callback hears when each step and each input starts, each
// input read (its rows in reading order), the ordering done (the rows in
// merged order), and a yield about every 10 ms of work by the platform's
// clock, not per line: on a clock that stands still no yield comes at all;
// on one that moves 30 ms at every reading, each step yields, its share
// and the whole merge's share never going back.
TEST_F(MergeRun, ReportsStepsAndYieldsOnATimeBudget) {
    struct Heard {
        Merge::Event event;
        Merge::Step step;
        double stepDone, done;
        std::size_t input;
        std::string path;
        std::uint64_t rows;
    };
    std::vector<Heard> heard;
    auto listen = [&](const Merge::Progress& p) {
        heard.push_back(
            {p.event, p.step, p.stepDone, p.done, p.input, std::string(p.path), p.rows ? p.rows->Count() : 0});
        return true;
    };
    auto big = Log("big.log", BigLog(60000));
    auto small = Log("small.log", "03-12-2004 16:00:00| late\r\n");
    const std::uint64_t n = Merge::LiteralEntries({big, small}).size();
    Drop({big, small}, listen);
    ASSERT_FALSE(heard.empty());
    using E = Merge::Event;
    using S = Merge::Step;
    const std::vector<std::tuple<E, S, std::size_t, std::string, std::uint64_t>> expected = {
        {E::StepStarted, S::Reading, 0, big, 0},   {E::InputRead, S::Reading, 0, big, n - 1},
        {E::StepStarted, S::Reading, 1, small, 0}, {E::InputRead, S::Reading, 1, small, n},
        {E::StepStarted, S::Ordering, 0, "", 0},   {E::Ordered, S::Ordering, 0, "", n},
        {E::StepStarted, S::Writing, 0, "", 0},
    };
    std::vector<std::tuple<E, S, std::size_t, std::string, std::uint64_t>> events;
    for (const Heard& h : heard) events.emplace_back(h.event, h.step, h.input, h.path, h.rows);
    EXPECT_TRUE(events == expected) << "the events of a still clock differ";

    heard.clear();
    machine.SetClockStep(0.03);
    Drop({big, small}, listen);
    std::size_t yields = 0;
    double lastDone = 0, lastStepDone = 0;
    S lastStep = S::Reading;
    bool yieldedIn[3] = {false, false, false};
    for (const Heard& h : heard) {
        if (h.event != E::Yield) continue;
        ++yields;
        yieldedIn[static_cast<int>(h.step)] = true;
        if (h.step != lastStep) lastStepDone = 0;
        EXPECT_GE(h.done, lastDone);
        EXPECT_GE(h.stepDone, lastStepDone);
        EXPECT_LE(h.stepDone, 1.0);
        EXPECT_GE(static_cast<int>(h.step), static_cast<int>(lastStep)) << "a step went back";
        if (h.step == S::Reading) {
            EXPECT_EQ(h.path, h.input == 0 ? big : small);
        }
        lastDone = h.done;
        lastStepDone = h.stepDone;
        lastStep = h.step;
    }
    EXPECT_LT(yields, 1000u) << "a yield per line or entry";
    EXPECT_TRUE(yieldedIn[0] && yieldedIn[1] && yieldedIn[2]) << "a step did not yield";
    std::vector<std::string> entries = Merge::LiteralEntries({big, small});
    std::vector<std::string_view> keys(entries.begin(), entries.end());
    for (std::string_view& key : keys) key = Merge::EntryKey(key);
    std::string merged;
    for (std::size_t id : Merge::ExchangeOrder(keys)) merged += entries[id] + "\r\n";
    EXPECT_TRUE(Combined() == merged);
}

// Requests and what they give: the bytes written, the report of every
// input, the messages and the rows; a stop asked for by the progress
// callback in each step leaves the output untouched and hears no further
// report.
TEST_F(MergeRun, RequestsAndTheirResults) {
    const std::string previous = "previous\r\n";
    const std::string aBytes = "head\r\n03| a3\r\n01| a1\r\n  more\r\n", bBytes = "02| b2\r04| b4\r";
    const std::string a = Log("a.log", aBytes), b = Log("b.log", bBytes), missing = "D:\\Logs\\missing.log";
    const std::string merged = "01| a1\r\n  more\r\n02| b2\r\n03| a3\r\n04| b4\r\n";
    const std::vector<std::string> mergedRows = {"01| a1\r\n  more", "02| b2", "03| a3", "04| b4"};
    const std::vector<std::string> readingRows = {"03| a3", "01| a1\r\n  more", "02| b2", "04| b4"};
    const std::string note = "plaitor: D:\\Logs\\a.log: 1 line before the first entry left out";
    const std::string badOut = std::string(RunDir) + "\\missing\\out.txt";
    const Merge::InputReport aRead{a, true, "", aBytes.size(), 4, 2, 1};
    const Merge::InputReport missingRead{missing, false, "No such file or directory"};
    const Merge::InputReport bRead{b, true, "", bBytes.size(), 2, 2, 0};
    // Of b.log when a stop came after its scan, before its notes.
    const Merge::InputReport bCut{b, true, "", bBytes.size(), 2, 2, 0};
    struct StopAt {
        bool any;
        Merge::Event event;
        Merge::Step step;
        std::size_t input;
    };
    const StopAt never{false, {}, {}, 0};
    auto at = [](Merge::Event event, Merge::Step step, std::size_t input = 0) {
        return StopAt{true, event, step, input};
    };
    using E = Merge::Event;
    using S = Merge::Step;
    using K = Merge::OutputKind;
    struct Case {
        const char* name;
        Merge::OutputKind kind;
        std::string path;  // of a file output
        StopAt stop;
        std::string combined;        // "Combined.txt" afterwards
        std::string standardOutput;  // what the standard output got
        Merge::OutputReport written;
        std::vector<Merge::InputReport> inputs;
        std::vector<std::string> messages;
        std::vector<std::string> rows;
    } cases[] = {
        {"written to a file",
         K::File,
         Out(),
         never,
         merged,
         "",
         {Out(), true, merged.size(), ""},
         {aRead, missingRead, bRead},
         {note},
         mergedRows},
        {"written to the standard output",
         K::StandardOutput,
         "",
         never,
         previous,
         merged,
         {"", true, merged.size(), ""},
         {aRead, missingRead, bRead},
         {note},
         mergedRows},
        {"read and ordered only",
         K::None,
         "",
         never,
         previous,
         "",
         {},
         {aRead, missingRead, bRead},
         {note},
         mergedRows},
        {"an output that cannot be opened",
         K::File,
         badOut,
         never,
         previous,
         "",
         {badOut, false, 0, "No such file or directory"},
         {aRead, missingRead, bRead},
         {note, "plaitor: cannot write " + badOut + ": No such file or directory"},
         mergedRows},
        // The clock's first look starts the count: the first yield comes in b.log.
        {"stopped at a yield of reading",
         K::File,
         Out(),
         at(E::Yield, S::Reading, 2),
         previous,
         "",
         {},
         {aRead, missingRead, bCut},
         {note},
         {readingRows.begin(), readingRows.begin() + 2}},
        {"stopped as an input starts",
         K::File,
         Out(),
         at(E::StepStarted, S::Reading, 2),
         previous,
         "",
         {},
         {aRead, missingRead},
         {note},
         {readingRows.begin(), readingRows.begin() + 2}},
        {"stopped after an input was read",
         K::File,
         Out(),
         at(E::InputRead, S::Reading, 2),
         previous,
         "",
         {},
         {aRead, missingRead, bRead},
         {note},
         readingRows},
        {"stopped as the ordering starts",
         K::File,
         Out(),
         at(E::StepStarted, S::Ordering),
         previous,
         "",
         {},
         {aRead, missingRead, bRead},
         {note},
         readingRows},
        {"stopped when the ordering is done",
         K::File,
         Out(),
         at(E::Ordered, S::Ordering),
         previous,
         "",
         {},
         {aRead, missingRead, bRead},
         {note},
         mergedRows},
        {"stopped at a yield of writing",
         K::File,
         Out(),
         at(E::Yield, S::Writing),
         previous,
         "",
         {Out(), false, 0, ""},
         {aRead, missingRead, bRead},
         {note},
         mergedRows},
    };
    machine.SetClockStep(0.03);  // every look at the clock finds 30 ms more: a yield at every chance
    for (const Case& c : cases) {
        machine.PutFile(Out(), previous);
        const std::size_t outputBefore = machine.StandardOutput().size();
        output = {c.kind, c.path};
        bool stopped = false;
        int after = 0;
        Drop({a, missing, b}, [&](const Merge::Progress& p) {
            if (stopped) ++after;
            stopped |= c.stop.any && p.event == c.stop.event && p.step == c.stop.step && p.input == c.stop.input;
            return !stopped;
        });
        ASSERT_EQ(stopped, c.stop.any) << c.name << ": the report to stop at never came";
        EXPECT_EQ(after, 0) << c.name << ": reports after the stop";
        EXPECT_EQ(last.stopped, c.stop.any) << c.name;
        EXPECT_EQ(Combined(), c.combined) << c.name;
        EXPECT_EQ(machine.StandardOutput().substr(outputBefore), c.standardOutput) << c.name;
        EXPECT_EQ(machine.ListFiles().size(), 3u) << c.name << ": a file was left behind";
        EXPECT_EQ(last.output.path, c.written.path) << c.name;
        EXPECT_EQ(last.output.written, c.written.written) << c.name;
        if (c.written.written) {
            EXPECT_EQ(last.output.bytes, c.written.bytes) << c.name;
        }
        EXPECT_EQ(last.output.reason, c.written.reason) << c.name;
        ASSERT_EQ(last.inputs.size(), c.inputs.size()) << c.name;
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            const Merge::InputReport &got = last.inputs[i], &want = c.inputs[i];
            EXPECT_EQ(got.path, want.path) << c.name << " input " << i;
            EXPECT_EQ(got.read, want.read) << c.name << " input " << i;
            EXPECT_EQ(got.reason, want.reason) << c.name << " input " << i;
            EXPECT_EQ(got.bytes, want.bytes) << c.name << " input " << i;
            EXPECT_EQ(got.lines, want.lines) << c.name << " input " << i;
            EXPECT_EQ(got.entries, want.entries) << c.name << " input " << i;
            EXPECT_EQ(got.linesLeftOut, want.linesLeftOut) << c.name << " input " << i;
        }
        std::vector<std::string> messages;
        for (const Merge::Message& m : last.messages) messages.push_back(Merge::MessageText(m, m.path));
        EXPECT_EQ(messages, c.messages) << c.name;
        EXPECT_EQ(RowsOf(last.rows), c.rows) << c.name;
    }
}

// A stop at a yield of each step of a merge large enough for the worker:
// the merge goes no further (no later input read, no ordering after a stop
// while reading, nothing written), and the output stays as it was.
TEST_F(MergeRun, AStopAtAYieldOfEachStepOfALargeMerge) {
    auto big = Log("big.log", BigLog(120000));
    auto more = Log("more.log", "a| 1\r\n");
    const std::uint64_t n = Merge::LiteralEntries({big, more}).size();
    struct Case {
        Merge::Step step;
        std::size_t inputsRead;
        bool ordered;
        std::uint64_t rows;
    } cases[] = {
        {Merge::Step::Reading, 0, false, 0},
        {Merge::Step::Ordering, 2, false, n},
        {Merge::Step::Writing, 2, true, n},
    };
    machine.SetClockStep(0.03);
    for (const Case& c : cases) {
        const std::string context = "stop while " + std::to_string(static_cast<int>(c.step));
        machine.PutFile(Out(), "previous");
        std::size_t inputsRead = 0;
        bool ordered = false, stopped = false;
        int after = 0;
        Drop({big, more}, [&](const Merge::Progress& p) {
            if (stopped) ++after;
            inputsRead += p.event == Merge::Event::InputRead;
            ordered |= p.event == Merge::Event::Ordered;
            stopped |= p.event == Merge::Event::Yield && p.step == c.step;
            return !stopped;
        });
        ASSERT_TRUE(stopped) << context;
        EXPECT_EQ(after, 0) << context;
        EXPECT_TRUE(last.stopped) << context;
        EXPECT_EQ(inputsRead, c.inputsRead) << context;
        EXPECT_EQ(ordered, c.ordered) << context;
        EXPECT_EQ(last.rows.Count(), c.rows) << context;
        EXPECT_FALSE(last.output.written) << context;
        EXPECT_EQ(Combined(), "previous") << context;
        EXPECT_EQ(machine.ListFiles().size(), 3u) << context << ": a file was left behind";
    }
}

// Entries larger than a block of output (megabytes of continuation lines,
// one of them with lines ending in a lone CR and one ending its file without
// a line end) among small ones, and a run of medium ones whose sum fills
// several blocks: the bytes written are the literal merge's.
TEST_F(MergeRun, EntriesLargerThanABlockAreWrittenWhole) {
    std::string huge = "03-12-2004 15:00:02| huge\r\n", loneCr = "03-12-2004 15:00:01| lone CRs\r";
    for (int i = 0; i < 60000; ++i) huge += "  continuation line " + std::to_string(i) + " of a huge entry\r\n";
    for (int i = 0; i < 50000; ++i) loneCr += "  a line " + std::to_string(i) + " ending with a lone CR\r";
    std::string medium;
    for (int i = 0; i < 300; ++i)
        medium += "03-12-2004 15:00:0" + std::to_string(i % 5) + "| medium " + std::string(40000, 'm') + "\r\n";
    auto a = Log("a.log", "03-12-2004 15:00:03| small a\r\n" + huge + "03-12-2004 15:00:00| small b\r\n");
    auto b = Log("b.log", medium + loneCr);
    auto c = Log("c.log", "03-12-2004 15:00:04| last, no line end\r\n" + huge.substr(0, huge.size() - 2));
    Drop({a, b, c});
    std::vector<std::string> entries = Merge::LiteralEntries({a, b, c});
    std::vector<std::string_view> keys(entries.begin(), entries.end());
    for (std::string_view& key : keys) key = Merge::EntryKey(key);
    std::string merged;
    for (std::size_t id : Merge::ExchangeOrder(keys)) merged += entries[id] + "\r\n";
    ASSERT_TRUE(last.output.written);
    EXPECT_GT(merged.size(), 8u << 20);
    EXPECT_EQ(last.output.bytes, merged.size());
    EXPECT_TRUE(Combined() == merged) << "the output differs from the literal merge";
}

// No step works longer than the yield budget between two checkpoints, on
// inputs of every shape large enough that any step done in one go would
// go over it: counted in units of work (the clock moves on at every look,
// so that every checkpoint yields). Reports count the work on the merge's
// thread since the report before.
TEST_F(MergeRun, NoStepWorksPastTheYieldBudgetOnAnyShape) {
    const int n = 400000;
    auto entries = [&](auto&& key) {
        std::string text;
        for (int i = 0; i < n; ++i) text += key(i) + "| e\r\n";
        return text;
    };
    std::mt19937 random(16);
    struct Case {
        const char* name;
        std::vector<std::string> files;  // bytes
    } cases[] = {
        {"all keys equal", {entries([](int) { return std::string("k"); })}},
        {"strictly descending", {entries([](int i) { return std::to_string(10000000 - i); })}},
        {"random keys in two files",
         {entries([&](int) { return std::to_string(random() % 1000000); }),
          entries([&](int) { return std::to_string(random() % 1000000); })}},
        {"one line of 40 MB", {"k| " + std::string(40 << 20, 'x') + "\r\n"}},
        {"LF line ends only", {entries([](int i) { return std::to_string(i) + "|\n"; })}},
    };
    machine.SetClockStep(0.03);
    // On one processor the merge's thread does the worker's share as well,
    // between its own checkpoints: more of the ordering's work is counted
    // on it than with two, where the worker's half is not.
    std::map<std::string, std::uint64_t> ordering[3];
    for (unsigned processors : {2u, 1u})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(processors) + " processor(s)");
            machine.SetProcessors(processors);
            std::vector<std::string> paths;
            for (std::size_t f = 0; f < c.files.size(); ++f)
                paths.push_back(Log(std::to_string(f) + ".log", c.files[f]));
            std::uint64_t longest = 0, total = 0;
            Merge::Step longestIn = Merge::Step::Reading;
            std::size_t yields = 0;
            Drop(paths, [&](const Merge::Progress& p) {
                if (p.work > longest) {
                    longest = p.work;
                    longestIn = p.step;
                }
                total += p.work;
                if (p.step == Merge::Step::Ordering) ordering[processors][c.name] += p.work;
                yields += p.event == Merge::Event::Yield;
                return true;
            });
            EXPECT_TRUE(last.output.written) << c.name;
            EXPECT_LE(longest, Merge::YieldUnits) << c.name << ": in step " << static_cast<int>(longestIn);
            EXPECT_GT(total, Merge::YieldUnits) << c.name << ": the work is not counted";
            EXPECT_GT(yields, 4u) << c.name;
        }
    for (const Case& c : cases) {
        if (std::string(c.name) == "one line of 40 MB") continue;  // one entry: nothing to share
        EXPECT_GT(ordering[1][c.name], ordering[2][c.name]) << c.name << ": work done unseen on one processor";
    }
}

// A window paints rows at every yield. Rows of large groups of equal keys
// are put in their final order only when first needed, by the writing or by
// such a read; a read made from a yield of the writing must get its rows
// (it once waited for a stretch the writing's own thread was settling, and
// the merge never ended). Groups of 75,000 equal keys: each a stretch of
// rows the writing settles (a larger group is settled by the ordering).
TEST_F(MergeRun, RowsReadAtEveryYieldOfTheWritingAreTheRowsWritten) {
    const int n = 300000;
    std::string a, b;
    for (int i = 0; i < n / 2; ++i) {
        const std::string key = "k" + std::to_string(i / 37500);
        a += key + "| a" + std::to_string(i) + "\r\n";
        b += key + "| b" + std::to_string(i) + "\r\n";
    }
    const std::vector<std::string> paths{Log("a.log", a), Log("b.log", b)};
    machine.SetClockStep(0.03);
    Merge::Rows ordered;
    std::map<std::uint64_t, std::string> seen;  // row -> text read during the writing
    std::size_t reads = 0;
    Drop(paths, [&](const Merge::Progress& p) {
        if (p.event == Merge::Event::Ordered) ordered = *p.rows;
        if (p.event == Merge::Event::Yield && p.step == Merge::Step::Writing) {
            for (std::uint64_t row : {std::uint64_t{0}, ordered.Count() / 2, ordered.Count() - 1}) {
                seen[row] = ordered.Row(row);
                ++reads;
            }
        }
        return true;
    });
    ASSERT_TRUE(last.output.written);
    ASSERT_GT(reads, 0u) << "no yield during the writing";
    const std::string combined = Combined();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < combined.size();) {
        std::size_t end = combined.find("\r\n", at);
        lines.push_back(combined.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n));
    for (const auto& [row, text] : seen) EXPECT_EQ(text, lines[row]) << "row " << row;
}

}  // namespace
