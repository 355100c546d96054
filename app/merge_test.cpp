// Merging dropped log files, on the memory machine with in-memory controls.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(Merge, OutputThatCannotBeWrittenKeepsTheOldFileAndStillOpens) {
    std::string out = std::string(RunDir) + "\\Combined.txt";
    machine.PutFile(out, "old");
    machine.SetHeld(out, true);
    Drop({Log("a.log", "a| 1\r\n")});
    EXPECT_EQ(machine.FileBytes(out), "old");
    EXPECT_EQ(machine.StartedCommands().size(), 1u);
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
