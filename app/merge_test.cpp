// Merging dropped log files, on the memory machine with in-memory controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "app/merge.h"
#include "app/merge_literal.h"
#include "app/merge_order.h"
#include "platform/memory.h"
#include "platform/ui_memory.h"

namespace {

using Platform::Control;

class Merge : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::InstallBackend(&machine);
        Platform::InstallUi(&ui);
        machine.SetRunDirectory(RunDir);
        machine.AddDirectory(RunDir);
        machine.AddDirectory("D:\\Logs");
        Window::CombinedOverride.clear();
        Window::OpenCombined = true;
        Window::CombinedToStandardOutput = false;
    }
    void TearDown() override { Platform::InstallUi(nullptr); }

    std::string Log(const std::string& name, const std::string& bytes) {
        std::string path = "D:\\Logs\\" + name;
        machine.PutFile(path, bytes);
        return path;
    }
    void Drop(std::vector<std::string> files) { Window::TextBox_OLEDragDrop({std::move(files)}); }
    std::string Combined() { return machine.FileBytes(RunDir + std::string("\\Combined.txt")).value_or("<missing>"); }

    static constexpr const char* RunDir = "C:\\Apps\\Plaitor";
    Platform::MemoryBackend machine;
    Platform::MemoryUi ui;
};

TEST_F(Merge, OrdersEntriesOfSeveralFilesByStamp) {
    auto a = Log("a.log", "03-12-2004 15:03:08| a1\r\n03-12-2004 15:03:10| a2\r\n");
    auto b = Log("b.log", "03-12-2004 15:03:09| b1\r\n03-12-2004 15:03:07.5| b0\r\n");
    Drop({a, b});
    EXPECT_EQ(Combined(),
              "03-12-2004 15:03:07.5| b0\r\n03-12-2004 15:03:08| a1\r\n"
              "03-12-2004 15:03:09| b1\r\n03-12-2004 15:03:10| a2\r\n");
}

// The exchange loop's order of equal keys is part of the output.
TEST_F(Merge, EqualKeysFollowTheExchangeLoop) {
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

TEST_F(Merge, LineEndsAndContinuationLines) {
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

TEST_F(Merge, TopOfAFileContinuesThePreviousFilesLastEntry) {
    auto a = Log("a.log", "b| 1\r\nc| 2\r\n");
    auto b = Log("b.log", "tail of c\r\na| 0\r\n");
    auto c = Log("c.log", "no bar here\r\n");
    Drop({a, b, c});
    EXPECT_EQ(Combined(), "a| 0\r\nno bar here\r\nb| 1\r\nc| 2\r\ntail of c\r\n");
}

TEST_F(Merge, FileDroppedTwiceCountsTwice) {
    auto a = Log("a.log", "b| 1\r\na| 2\r\n");
    Drop({a, a});
    EXPECT_EQ(Combined(), "a| 2\r\na| 2\r\nb| 1\r\nb| 1\r\n");
}

TEST_F(Merge, UnreadableFilesAreSkipped) {
    auto a = Log("a.log", "b| 1\r\n");
    auto held = Log("held.log", "a| held\r\n");
    machine.SetHeld(held, true);
    Drop({"D:\\Logs\\missing.log", held, "D:\\Logs", a});
    EXPECT_EQ(Combined(), "b| 1\r\n");
}

TEST_F(Merge, EmptyDropWritesAnEmptyFileAndOpensIt) {
    machine.PutFile(std::string(RunDir) + "\\Combined.txt", "old");
    Drop({});
    EXPECT_EQ(Combined(), "");
    ASSERT_EQ(machine.StartedCommands().size(), 1u);
    EXPECT_EQ(machine.StartedCommands()[0].commandLine, "Start C:\\Apps\\Plaitor\\Combined.txt");
    EXPECT_EQ(machine.StartedCommands()[0].style, 6);
}

TEST_F(Merge, CaptionsNameEachStep) {
    auto a = Log("a.log", "a| 1\r\n");
    Drop({a});
    std::vector<std::string> expected = {"Recieving files...", "Adding file: D:\\Logs\\a.log",
                                         "Reconstructing series of events...", "Storing to file...",
                                         "Drag and drop in log files, please..."};
    EXPECT_EQ(ui.LabelHistory(), expected);
    EXPECT_TRUE(ui.IsVisible(Control::ListBox));
    EXPECT_FALSE(ui.IsVisible(Control::TextBox));
    EXPECT_EQ(ui.ListCount(), 1);
}

// A log of `entries` entries with stamps, one continuation line in ten.
std::string BigLog(int entries) {
    std::string bytes;
    for (int i = 0; i < entries; ++i) {
        bytes += "03-12-2004 15:" + std::to_string(10000 + (i * 7919) % entries) + "| entry " + std::to_string(i) + "\r\n";
        if (i % 10 == 0) bytes += "  more of it\r\n";
    }
    return bytes;
}

// The output is complete or untouched. A previous "Combined.txt" stays byte
// for byte, and no new file is left behind, when any write, flush, close,
// rename or create of the writing fails, and when the disk fills up at any
// byte; the failure is told with the host's reason, the file is not handed
// to the desktop, and the caption goes back to its idle text.
class MergeOutput : public Merge {
protected:
    void SetUp() override {
        Merge::SetUp();
        machine.PutFile(Out(), Previous);
        machine.SetAccess(Out(), 0600);
        // Several blocks of rows, so that the writing takes several writes.
        input = Log("big.log", BigLog(30000));
        std::vector<std::string> entries = Window::LiteralEntries({input});
        std::vector<std::string_view> keys(entries.begin(), entries.end());
        for (std::string_view& key : keys) key = Window::EntryKey(key);
        for (std::size_t id : Window::ExchangeOrder(keys)) expected += entries[id] + "\r\n";
    }
    static std::string Out() { return std::string(RunDir) + "\\Combined.txt"; }
    // The run directory holds "Combined.txt" alone.
    void ExpectOnlyCombined(const std::string& context) {
        std::vector<std::string> inRun;
        for (const std::string& path : machine.ListFiles())
            if (path.rfind(std::string(RunDir) + "\\", 0) == 0) inRun.push_back(path);
        EXPECT_EQ(inRun, std::vector<std::string>{Out()}) << context;
    }
    // A drop that must fail with `reason`: everything as it was before.
    void ExpectFailedDrop(const std::string& reason, const std::string& context) {
        std::size_t started = machine.StartedCommands().size();
        Drop({input});
        EXPECT_TRUE(machine.FileBytes(Out()) == Previous) << context;
        ExpectOnlyCombined(context);
        ASSERT_EQ(Window::MergeMessages.size(), 1u) << context;
        const Window::MergeMessage& told = Window::MergeMessages[0];
        EXPECT_TRUE(Window::IsFailure(told)) << context;
        EXPECT_EQ(Window::MessageText(told, told.path), "plaitor: cannot write " + Out() + ": " + reason) << context;
        EXPECT_EQ(machine.StartedCommands().size(), started) << context << ": the file was handed to the desktop";
        EXPECT_EQ(ui.LabelHistory().back(), "Drag and drop in log files, please...") << context;
    }

    static constexpr const char* Previous = "03-12-2004 15:00:00| the previous merge\r\n";
    std::string input, expected;
};

TEST_F(MergeOutput, ASuccessfulMergeReplacesTheFileDurablyWithItsAccessRights) {
    Drop({input});
    EXPECT_TRUE(machine.FileBytes(Out()) == expected);
    EXPECT_EQ(machine.Access(Out()), 0600u);
    EXPECT_TRUE(Window::MergeMessages.empty());
    ExpectOnlyCombined("success");
    ASSERT_EQ(machine.StartedCommands().size(), 1u);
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
        {Fault::Create, "create", "Permission denied", 1},
        {Fault::Write, "write", "Input/output error", 4},
        {Fault::Flush, "flush", "Input/output error", 1},
        {Fault::Close, "close", "Input/output error", 1},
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
            ExpectFailedDrop(kind.reason, std::string(kind.name) + " " + std::to_string(n) + " of " + std::to_string(count));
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
        Window::CombinedOverride = c.output;
        std::size_t started = machine.StartedCommands().size();
        Drop({input});
        machine.SetHeld(Out(), false);
        machine.SetAccess(RunDir, 0755);
        Window::CombinedOverride.clear();
        EXPECT_TRUE(machine.FileBytes(Out()) == Previous) << c.name;
        ASSERT_EQ(Window::MergeMessages.size(), 1u) << c.name;
        EXPECT_EQ(Window::MessageText(Window::MergeMessages[0], c.output),
                  "plaitor: cannot write " + c.output + ": " + c.reason)
            << c.name;
        EXPECT_EQ(machine.StartedCommands().size(), started) << c.name;
        ExpectOnlyCombined(c.name);
    }
}

// A close of the window at any yield of the writing: the new file goes, the
// previous one stays, nothing is handed to the desktop.
TEST_F(MergeOutput, ACloseAtAnyYieldOfTheWritingKeepsThePreviousFile) {
    machine.SetClockStep(0.03);
    auto storingYields = [&](Platform::MemoryUi& shown) {
        return [&shown, count = std::int64_t{0}]() mutable {
            return shown.GetCaption(Control::Label).rfind("Storing to file...", 0) == 0 ? ++count : 0;
        };
    };
    auto counter = storingYields(ui);
    std::int64_t yields = 0;
    ui.OnYield([&] { yields = std::max(yields, counter()); });
    Drop({input});
    ASSERT_GE(yields, 3) << "the writing should yield several times";
    for (std::int64_t k = 1; k <= yields; ++k) {
        Platform::MemoryUi fresh;
        Platform::InstallUi(&fresh);
        machine.PutFile(Out(), Previous);
        std::size_t started = machine.StartedCommands().size();
        auto seen = storingYields(fresh);
        fresh.OnYield([&] {
            if (seen() == k) fresh.EndProgram();
        });
        Drop({input});
        EXPECT_TRUE(fresh.ProgramEnded()) << "yield " << k;
        EXPECT_TRUE(machine.FileBytes(Out()) == Previous) << "yield " << k;
        ExpectOnlyCombined("yield " + std::to_string(k));
        EXPECT_EQ(machine.StartedCommands().size(), started) << "yield " << k;
        Platform::InstallUi(&ui);
    }
}

// Standard output is written as it was given, each write checked; the
// file in the run directory is not touched.
TEST_F(MergeOutput, StandardOutput) {
    Window::CombinedToStandardOutput = true;
    Drop({input});
    EXPECT_TRUE(machine.StandardOutput() == expected);
    EXPECT_TRUE(Window::MergeMessages.empty());
    machine.SetStandardOutputFails("No space left on device");
    Drop({input});
    machine.SetStandardOutputFails("");
    Window::CombinedToStandardOutput = false;
    ASSERT_EQ(Window::MergeMessages.size(), 1u);
    EXPECT_EQ(Window::MessageText(Window::MergeMessages[0], "unused"),
              "plaitor: cannot write standard output: No space left on device");
    EXPECT_TRUE(machine.FileBytes(Out()) == Previous);
}

// What the reading rules leave out or join is told, one note per file and
// kind; the merged bytes are those of the literal merge all the same.
TEST_F(Merge, NotesSayWhatWasLeftOutOrJoined) {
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
        {"one line before the first entry", {{"app.log", "\r\nb| 1\r\n"}},
         {"plaitor: D:\\Logs\\app.log: 1 line before the first entry left out"}},
        {"a later file's head joins the entry before: no note", {{"a.log", "b| 1\r\n"}, {"b.log", "tail\r\na| 0\r\n"}}, {}},
        {"no bar, after an entry",
         {{"a.log", "b| 1\r\n"}, {"notes.txt", "one\r\ntwo\r\n"}},
         {"plaitor: D:\\Logs\\notes.txt: no line holds a '|' (2 lines joined to the entry before them)"}},
        {"no bar, first",
         {{"notes.txt", "one\r\ntwo\r\nthree"}, {"a.log", "b| 1\r\n"}},
         {"plaitor: D:\\Logs\\notes.txt: no line holds a '|' (3 lines left out)"}},
        {"bars only before two blanks", {{"a.log", "b| 1\r\n"}, {"t.txt", "k|  v\r\n"}},
         {"plaitor: D:\\Logs\\t.txt: no line starts an entry (1 line joined to the entry before them)"}},
        {"LF line ends only", {{"linux.log", "b| 1\na| 2\n"}},
         {"plaitor: D:\\Logs\\linux.log: LF line ends only: read as a single line"}},
        {"LF only and no bar, first", {{"iso.log", "2004-03-12T15:03:08 start\n2004-03-12T15:03:09 stop\n"}},
         {"plaitor: D:\\Logs\\iso.log: no line holds a '|' (1 line left out)",
          "plaitor: D:\\Logs\\iso.log: LF line ends only: read as a single line"}},
        {"a LF inside CR LF lines is no note", {{"a.log", "b| 1\nstill b\r\n"}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        for (const auto& [name, bytes] : c.files) paths.push_back(Log(name, bytes));
        Drop(paths);
        std::vector<std::string> notes;
        for (const Window::MergeMessage& told : Window::MergeMessages) {
            EXPECT_FALSE(Window::IsFailure(told)) << c.name;
            notes.push_back(Window::MessageText(told, told.path));
        }
        EXPECT_EQ(notes, c.notes) << c.name;
        EXPECT_EQ(Combined(), Window::LiteralMerge(paths)) << c.name;
    }
}

// A large file of many lines before its first entry, split by two threads:
// the lines of both halves are counted.
TEST_F(Merge, NotesCountTheLinesOfBothHalvesOfASplitFile) {
    std::string bytes;
    std::uint64_t lines = 0;
    for (; bytes.size() < (std::size_t{9} << 20); ++lines) bytes += "a line without an entry\r\n";
    bytes += "b| 1\r\n";
    Drop({Log("big.log", bytes)});
    ASSERT_EQ(Window::MergeMessages.size(), 1u);
    EXPECT_EQ(Window::MessageText(Window::MergeMessages[0], "big.log"),
              "plaitor: big.log: " + std::to_string(lines) + " lines before the first entry left out");
}

// Reading, ordering and writing yield about every 20 ms of work by the
// platform's clock, not once per line: on a clock that stands still no
// yield comes at all; on one that moves 30 ms at every reading, each step
// yields, and shows its caption followed by its percentage, which only grows.
TEST_F(Merge, YieldsOnATimeBudgetWithProgress) {
    auto big = Log("big.log", BigLog(60000));
    Drop({big});
    EXPECT_EQ(ui.YieldCount(), 0);

    machine.SetClockStep(0.03);
    std::vector<std::string> seen;
    ui.OnYield([&] { seen.push_back(ui.GetCaption(Control::Label)); });
    std::vector<Window::MergeProgress> heard;
    Window::MergeProgressHook = [&](const Window::MergeProgress& p) { heard.push_back(p); };
    Drop({big});
    Window::MergeProgressHook = nullptr;

    EXPECT_EQ(ui.YieldCount(), static_cast<std::int64_t>(seen.size()));
    EXPECT_LT(seen.size(), 1000u) << "a yield per line or entry";
    const std::string steps[] = {"Adding file: " + big, "Reconstructing series of events...", "Storing to file..."};
    std::size_t step = 0;
    int lastPercent = -1;
    for (const std::string& caption : seen) {
        // Each caption is a step's caption, a blank, and a percentage.
        std::size_t blank = caption.rfind(' ');
        ASSERT_NE(blank, std::string::npos) << caption;
        ASSERT_EQ(caption.back(), '%') << caption;
        std::string text = caption.substr(0, blank);
        int percent = std::stoi(caption.substr(blank + 1));
        while (step < 3 && text != steps[step]) {
            ++step;
            lastPercent = -1;
        }
        ASSERT_LT(step, 3u) << "caption out of order: " << caption;
        EXPECT_GE(percent, lastPercent) << caption;
        EXPECT_LE(percent, 100) << caption;
        lastPercent = percent;
    }
    for (const std::string& text : steps) {
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& c) { return c.rfind(text + " ", 0) == 0; }))
            << "no yield while: " << text;
    }
    // The hook hears the same yields, its overall share never going back.
    ASSERT_EQ(heard.size(), seen.size());
    for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_GE(heard[i].done, heard[i - 1].done);
    EXPECT_EQ(heard.front().step, Window::MergeStep::Reading);
    EXPECT_EQ(heard.back().step, Window::MergeStep::Writing);
    // The captions of the steps themselves stay as they are.
    EXPECT_EQ(ui.LabelHistory().back(), "Drag and drop in log files, please...");
    EXPECT_EQ(Combined().size(), machine.FileBytes(big)->size());
}

// A close at a yield ends the merge where it is: a close while reading or
// ordering leaves the previous "Combined.txt" as it was; none opens a file.
TEST_F(Merge, CloseAtAYieldEndsTheMerge) {
    struct Case {
        const char* step;  // the caption the close comes under
        bool combinedKept;
        int nextFileRead;  // times the second file's caption was shown
    } cases[] = {
        {"Adding file: ", true, 0},
        {"Reconstructing series of events...", true, 1},
        {"Storing to file...", false, 1},
    };
    // Large enough for the helper thread of ordering and writing.
    auto big = Log("big.log", BigLog(120000));
    auto more = Log("more.log", "a| 1\r\n");
    std::string out = std::string(RunDir) + "\\Combined.txt";
    for (const Case& c : cases) {
        Platform::MemoryUi fresh;
        Platform::InstallUi(&fresh);
        machine.PutFile(out, "previous");
        machine.SetClockStep(0.03);
        std::size_t startedBefore = machine.StartedCommands().size();
        fresh.OnYield([&] {
            if (fresh.GetCaption(Control::Label).rfind(c.step, 0) == 0) fresh.EndProgram();
        });
        Window::TextBox_OLEDragDrop({{big, more}});
        EXPECT_TRUE(fresh.ProgramEnded()) << c.step;
        if (c.combinedKept) {
            EXPECT_EQ(machine.FileBytes(out), "previous") << c.step;
        }
        EXPECT_EQ(machine.StartedCommands().size(), startedBefore) << c.step;
        // The merge went no further: a close while reading the first file
        // leaves the second unread, and the idle caption does not come back.
        const auto& history = fresh.LabelHistory();
        EXPECT_EQ(std::count(history.begin(), history.end(), "Adding file: " + more), c.nextFileRead) << c.step;
        EXPECT_NE(history.back(), "Drag and drop in log files, please...") << c.step;
        Platform::InstallUi(&ui);
    }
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
            case 0: return "";
            case 1: return "03-12-2004 15:03:0" + std::to_string(Below(3));  // a prefix of the next ones
            case 2: return "\xE9t\xE9 " + std::to_string(Below(3));
            default: {
                stamp_ += Below(3) == 0 ? 0 : Below(4);
                int shown = Below(6) == 0 ? stamp_ - Below(10) : stamp_;
                return "03-12-2004 15:03:0" + std::to_string(shown / 8 % 3) + "." + std::to_string(shown % 8);
            }
        }
    }
    std::string Line() {
        switch (Below(10)) {
            case 0: return "";
            case 1: return "  more text";
            case 2: return "x|  y";
            case 3: return Key() + "| starts | and then |  continues";
            case 4: return "a\nb";  // a LF inside a line
            default: return Key() + "| message " + std::to_string(Below(1000)) + (Below(5) == 0 ? "\n" : "");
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
// exchange loop, CR LF writing): "Combined.txt" and the list's rows.
TEST_F(Merge, EqualsTheLiteralMergeOnRandomLogs) {
    RandomLogs random(1612);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> paths;
        for (int f = random.Below(5); f >= 0; --f)
            paths.push_back(Log("r" + std::to_string(f) + ".log", random.File()));
        if (random.Below(6) == 0 && !paths.empty()) paths.push_back(paths[0]);  // dropped twice
        std::string expected = Window::LiteralMerge(paths);
        std::vector<std::string> entries = Window::LiteralEntries(paths);
        std::vector<std::string_view> rows(entries.begin(), entries.end());
        Window::LiteralExchangeLoop(rows);

        Drop(paths);
        ASSERT_EQ(Combined(), expected) << "round " << round;
        ASSERT_EQ(ui.ListCount(), static_cast<std::int64_t>(rows.size())) << "round " << round;
        for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(ui.ListRow(static_cast<std::int64_t>(i)), rows[i]) << "round " << round;
    }
}

// A merge large enough to share its work with a helper thread (a file of
// more than 8 MB is split in two halves at once; 100,000 entries are ordered
// and written by two threads) gives the order that ExchangeOrder gives on
// one thread (itself tested against the exchange loop), with every line
// ending in CR LF.
TEST_F(Merge, LargeMergeEqualsTheOrderOfItsEntries) {
    RandomLogs random(2004);
    std::vector<std::string> paths;
    for (std::size_t size : {std::size_t{9} << 20, std::size_t{1} << 20}) {
        std::string bytes;
        while (bytes.size() < size) bytes += random.File();
        paths.push_back(Log("big" + std::to_string(paths.size()) + ".log", bytes));
    }
    std::vector<std::string> entries = Window::LiteralEntries(paths);
    ASSERT_GT(entries.size(), 100000u);
    std::vector<std::string_view> keys;
    for (const std::string& entry : entries) keys.push_back(Window::EntryKey(entry));
    std::vector<std::size_t> order = Window::ExchangeOrder(keys);
    std::string expected;
    for (std::size_t id : order) expected += entries[id] + "\r\n";

    Drop(paths);
    EXPECT_TRUE(Combined() == expected) << "the merged bytes differ";
    ASSERT_EQ(ui.ListCount(), static_cast<std::int64_t>(entries.size()));
    for (std::size_t row = 0; row < order.size(); row += 997)
        ASSERT_EQ(ui.ListRow(static_cast<std::int64_t>(row)), entries[order[row]]) << "row " << row;
}

// A large merge leaves the groups of equal keys to be put in order as their
// rows are needed: rows read in any order, before anything is written, and
// the file written after show the final order.
TEST_F(Merge, RowsOfALargeMergeAreFinalWhateverReadsThemFirst) {
    RandomLogs random(2026);
    std::string bytes;
    while (bytes.size() < (std::size_t{12} << 20)) bytes += random.File();
    const std::string path = Log("big.log", bytes);
    std::vector<std::string> entries = Window::LiteralEntries({path});
    ASSERT_GT(entries.size(), 200000u);
    std::vector<std::string_view> keys;
    for (const std::string& entry : entries) keys.push_back(Window::EntryKey(entry));
    std::vector<std::size_t> order = Window::ExchangeOrder(keys);

    Platform::ListClear();
    Window::AddLogFile(path);
    Window::ReconstructSeries();
    ASSERT_EQ(ui.ListCount(), static_cast<std::int64_t>(entries.size()));
    // From the end backwards, then every row from the middle on.
    for (std::size_t row = order.size(); row-- > 0;) {
        if (row % 4999 != 0 && row + 1 != order.size()) continue;
        ASSERT_EQ(ui.ListRow(static_cast<std::int64_t>(row)), entries[order[row]]) << "row " << row;
    }
    for (std::size_t row = order.size() / 2; row < order.size(); ++row)
        ASSERT_EQ(ui.ListRow(static_cast<std::int64_t>(row)), entries[order[row]]) << "row " << row;
    Window::StoreToFile();
    std::string expected;
    for (std::size_t id : order) expected += entries[id] + "\r\n";
    EXPECT_TRUE(Combined() == expected) << "the merged bytes differ";
}

// A drop handled while a large merge yields (the merge's helper thread busy
// with the second half of a split file) makes its own merge with threads
// and arrays of its own; then the first goes on where it was.
TEST_F(Merge, ADropWhileALargeMergeYieldsMergesOnItsOwn) {
    auto bigLog = [&](std::uint32_t seed, const std::string& name) {
        RandomLogs random(seed);
        std::string bytes;
        while (bytes.size() < (std::size_t{9} << 20)) bytes += random.File();
        return Log(name, bytes);
    };
    auto expectedOf = [](const std::vector<std::string>& paths) {
        std::vector<std::string> entries = Window::LiteralEntries(paths);
        std::vector<std::string_view> keys;
        for (const std::string& entry : entries) keys.push_back(Window::EntryKey(entry));
        std::string bytes;
        for (std::size_t id : Window::ExchangeOrder(keys)) bytes += entries[id] + "\r\n";
        return bytes;
    };
    const std::string outer = bigLog(31, "outer.log"), inner = bigLog(32, "inner.log");
    const std::string outerExpected = expectedOf({outer}), innerExpected = expectedOf({inner});

    machine.SetClockStep(0.03);
    bool nested = false;
    std::string innerCombined;
    ui.OnYield([&] {
        if (nested || ui.GetCaption(Control::Label).rfind("Adding file: " + outer, 0) != 0) return;
        nested = true;
        Drop({inner});
        innerCombined = Combined();
    });
    Drop({outer});
    ASSERT_TRUE(nested);
    EXPECT_TRUE(innerCombined == innerExpected) << "the inner drop's merged bytes differ";
    EXPECT_TRUE(Combined() == outerExpected) << "the outer drop's merged bytes differ";
}

// A file of more than 8 MB is split by two threads at the first line end
// after its middle; the halves join as if read in one go: lines at the top
// of the second half continue the first half's last entry (their lone CRs
// made CR LF), and the first pass of the exchange loop carries over.
TEST_F(Merge, SplitFileJoinsItsHalves) {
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

    std::vector<std::string> entries = Window::LiteralEntries({big, after});
    std::vector<std::string_view> keys;
    for (const std::string& entry : entries) keys.push_back(Window::EntryKey(entry));
    std::string expected;
    for (std::size_t id : Window::ExchangeOrder(keys)) expected += entries[id] + "\r\n";
    Drop({big, after});
    EXPECT_TRUE(Combined() == expected) << "the merged bytes differ";
    EXPECT_EQ(Combined().find("half\r  more"), std::string::npos) << "a lone CR was copied";
}

TEST_F(Merge, ShowCombinedCopiesTheRowsIntoTheTextBox) {
    Drop({Log("a.log", "b| 2\r\na| 1\r\n")});
    Window::ShowCombined();
    EXPECT_EQ(ui.TextBoxGet(), "a| 1\r\nb| 2\r\n");
    EXPECT_TRUE(ui.IsVisible(Control::TextBox));
    EXPECT_FALSE(ui.IsVisible(Control::ListBox));
    EXPECT_EQ(ui.GetCaption(Control::Label), "Reconfiguring control...");
}

TEST_F(Merge, ListDropRunsTheSameMerge) {
    Window::ListBox_OLEDragDrop({{Log("a.log", "b| 2\r\na| 1\r\n")}});
    EXPECT_EQ(Combined(), "a| 1\r\nb| 2\r\n");
}

TEST_F(Merge, MoreThan32767EntriesAreAllKept) {
    std::string bytes;
    const int n = 33000;
    for (int i = n - 1; i >= 0; --i) bytes += std::to_string(100000 + i) + "| e\r\n";
    machine.PutFile("D:\\Logs\\big.log", bytes);
    Window::AddLogFile("D:\\Logs\\big.log");
    EXPECT_EQ(ui.ListCount(), n);
    EXPECT_EQ(ui.ListRow(n - 1), "100000| e");
}

}  // namespace
