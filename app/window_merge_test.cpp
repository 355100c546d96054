// The window's part of a merge, on the memory machine with in-memory
// controls: captions, the list, yields, a close, "Start ", and the window's
// procedures. What the merge itself writes is tested with the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "big_log.h"
#include "compressed.h"
#include "merge/literal.h"
#include "platform/memory.h"
#include "platform/native.h"
#include "platform/ui_memory.h"
#include "window.h"
#include "window_merge.h"

namespace {

using Platform::Control;

// In-memory controls that also say when the list is given new rows.
class ListWatchingUi : public Platform::MemoryUi {
public:
    std::function<void()> onListAssign;
    void ListAssign(std::shared_ptr<const Platform::RowSource> rows) override {
        MemoryUi::ListAssign(std::move(rows));
        if (onListAssign) onListAssign();
    }
};

class WindowMerge : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::InstallBackend(&machine);
        Platform::InstallUi(&ui);
        machine.SetRunDirectory(RunDir);
        machine.AddDirectory(RunDir);
        machine.AddDirectory("D:\\Logs");
    }
    void TearDown() override { Platform::InstallUi(nullptr); }

    std::string Log(const std::string& name, const std::string& bytes) {
        std::string path = "D:\\Logs\\" + name;
        machine.PutFile(path, bytes);
        return path;
    }
    void Drop(std::vector<std::string> files) { Window::TextBox_OLEDragDrop({std::move(files)}); }
    std::string Combined() { return machine.FileBytes(RunDir + std::string("\\Combined.txt")).value_or("<missing>"); }
    // The list's rows.
    std::vector<std::string> ListRows() {
        std::vector<std::string> rows;
        for (std::int64_t i = 0; i < ui.ListCount(); ++i) rows.push_back(ui.ListRow(i));
        return rows;
    }

    static constexpr const char* RunDir = "C:\\Apps\\Plaitor";
    Platform::MemoryBackend machine;
    ListWatchingUi ui;
};

TEST_F(WindowMerge, EmptyDropWritesAnEmptyFileAndOpensIt) {
    machine.PutFile(std::string(RunDir) + "\\Combined.txt", "old");
    Drop({});
    EXPECT_EQ(Combined(), "");
    ASSERT_EQ(machine.StartedCommands().size(), 1u);
    EXPECT_EQ(machine.StartedCommands()[0].commandLine, "Start C:\\Apps\\Plaitor\\Combined.txt");
    EXPECT_EQ(machine.StartedCommands()[0].style, 6);
}

TEST_F(WindowMerge, CaptionsNameEachStep) {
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

using TestSupport::BigLog;

// Reading, ordering and writing yield about every 10 ms of work by the
// platform's clock, not once per line: on a clock that stands still no
// yield comes at all; on one that moves 30 ms at every reading, each step
// yields, and shows its caption followed by its percentage, which only grows.
TEST_F(WindowMerge, YieldsOnATimeBudgetWithProgress) {
    auto big = Log("big.log", BigLog(60000));
    Drop({big});
    EXPECT_EQ(ui.YieldCount(), 0);

    machine.SetClockStep(0.03);
    std::vector<std::string> seen;
    ui.OnYield([&] { seen.push_back(ui.GetCaption(Control::Label)); });
    Drop({big});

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
        EXPECT_TRUE(
            std::any_of(seen.begin(), seen.end(), [&](const std::string& c) { return c.rfind(text + " ", 0) == 0; }))
            << "no yield while: " << text;
    }
    // The captions of the steps themselves stay as they are.
    EXPECT_EQ(ui.LabelHistory().back(), "Drag and drop in log files, please...");
    EXPECT_EQ(Combined().size(), machine.FileBytes(big)->size());
}

// A close at a yield ends the merge where it is: a close while reading or
// ordering leaves the previous "Combined.txt" as it was; none opens a file.
TEST_F(WindowMerge, CloseAtAYieldEndsTheMerge) {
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

TEST_F(WindowMerge, ShowCombinedCopiesTheRowsIntoTheTextBox) {
    Drop({Log("a.log", "b| 2\r\na| 1\r\n")});
    Window::ShowCombined();
    EXPECT_EQ(ui.TextBoxGet(), "a| 1\r\nb| 2\r\n");
    EXPECT_TRUE(ui.IsVisible(Control::TextBox));
    EXPECT_FALSE(ui.IsVisible(Control::ListBox));
    EXPECT_EQ(ui.GetCaption(Control::Label), "Reconfiguring control...");
}

TEST_F(WindowMerge, DroppedCompressedAndUtf16FilesAreReadAsTheirText) {
    std::string cut = Fixtures::Compress(Decode::Format::Gzip, "c| 3\r\n");
    cut.resize(cut.size() - 4);
    Drop({Log("a.log.gz", Fixtures::Compress(Decode::Format::Gzip, Fixtures::Utf16("b| 2\r\n", false))),
          Log("b.log", Fixtures::Utf16("a| 1\r\n", true)), Log("c.log.gz", cut)});
    EXPECT_EQ(Combined(), "a| 1\r\nb| 2\r\nc| 3\r\n");
    ASSERT_EQ(Window::MergeMessages.size(), 1u);
    EXPECT_EQ(Merge::MessageText(Window::MergeMessages[0], Window::MergeMessages[0].path),
              "plaitor: D:\\Logs\\c.log.gz: gzip data cut short after 6 bytes");
}

TEST_F(WindowMerge, ListDropRunsTheSameMerge) {
    Window::ListBox_OLEDragDrop({{Log("a.log", "b| 2\r\na| 1\r\n")}});
    EXPECT_EQ(Combined(), "a| 1\r\nb| 2\r\n");
    EXPECT_EQ(ListRows(), (std::vector<std::string>{"a| 1", "b| 2"}));
}

// The list shows the entries through a model: in reading order after each
// file (the rows so far), in merged order after the ordering; rows of
// several lines are joined by CR LF.
TEST_F(WindowMerge, TheListShowsReadingOrderThenMergedOrder) {
    auto a = Log("a.log", "c| 3\r\n  more\r\na| 1\r\n");
    auto b = Log("b.log", "b| 2\r");
    std::vector<std::vector<std::string>> shown;
    std::vector<std::string> captions;
    ui.onListAssign = [&] {
        shown.push_back(ListRows());
        captions.push_back(ui.GetCaption(Control::Label));
    };
    Drop({a, b});
    const std::vector<std::vector<std::string>> expected = {
        {"c| 3\r\n  more", "a| 1"},
        {"c| 3\r\n  more", "a| 1", "b| 2"},
        {"a| 1", "b| 2", "c| 3\r\n  more"},
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(captions, (std::vector<std::string>{"Adding file: " + a, "Adding file: " + b,
                                                  "Reconstructing series of events..."}));
    EXPECT_EQ(ListRows(), expected.back());
}

// The window's procedures run the merge's steps one by one on the entries
// the list shows: a list that was cleared starts anew, "Combined.txt" is
// handed to the desktop once written.
TEST_F(WindowMerge, TheProceduresRunTheStepsOneByOne) {
    auto a = Log("a.log", "b| 2\r\na| 1\r\n");
    auto b = Log("b.log", "c| 3\r\n");
    Window::AddLogFile(Log("old.log", "z| 0\r\n"));
    Platform::ListClear();
    Window::AddLogFile(a);
    EXPECT_EQ(ui.GetCaption(Control::Label), "Adding file: " + a);
    Window::AddLogFile(b);
    EXPECT_EQ(ListRows(), (std::vector<std::string>{"b| 2", "a| 1", "c| 3"}));
    Window::ReconstructSeries();
    EXPECT_EQ(ui.GetCaption(Control::Label), "Reconstructing series of events...");
    EXPECT_EQ(ListRows(), (std::vector<std::string>{"a| 1", "b| 2", "c| 3"}));
    EXPECT_TRUE(machine.StartedCommands().empty());
    Window::StoreToFile();
    EXPECT_EQ(ui.GetCaption(Control::Label), "Storing to file...");
    EXPECT_EQ(Combined(), Merge::LiteralMerge({a, b}));
    ASSERT_EQ(machine.StartedCommands().size(), 1u);
    EXPECT_EQ(machine.StartedCommands()[0].commandLine, "Start C:\\Apps\\Plaitor\\Combined.txt");
}

TEST_F(WindowMerge, MoreThan32767EntriesAreAllKept) {
    std::string bytes;
    const int n = 33000;
    for (int i = n - 1; i >= 0; --i) bytes += std::to_string(100000 + i) + "| e\r\n";
    machine.PutFile("D:\\Logs\\big.log", bytes);
    Window::AddLogFile("D:\\Logs\\big.log");
    EXPECT_EQ(ui.ListCount(), n);
    EXPECT_EQ(ui.ListRow(n - 1), "100000| e");
}

// "Merge order=time" in the settings file makes a drop merge by time
// stamps; any other value, or none, keeps the classic order.
TEST_F(WindowMerge, TheSettingsFileChoosesTheOrder) {
    const std::string settings = std::string(RunDir) + "\\Plaitor.cfg";
    auto a = Log("a.log", "2026-01-01T00:00:02Z a\n");
    auto b = Log("b.log", "01-01-2026 00:00:01| b\r\n");
    struct Case {
        const char* name;
        const char* settings;  // null: no settings file in use
        std::string combined;
    } cases[] = {
        {"time", "Merge order=time\r\n", "01-01-2026 00:00:01| b\r\n2026-01-01T00:00:02Z a\r\n"},
        {"another value", "Merge order=Time\r\n", "01-01-2026 00:00:01| b\r\n"},
        {"no such key", "Window state=2\r\n", "01-01-2026 00:00:01| b\r\n"},
        {"no settings file", nullptr, "01-01-2026 00:00:01| b\r\n"},
    };
    for (const Case& c : cases) {
        Window::SettingsPath = c.settings ? settings : std::string();
        machine.Advance(1);  // a new version of the settings file, as the store sees files
        if (c.settings) machine.PutFile(settings, c.settings);
        Drop({a, b});
        EXPECT_EQ(Combined(), c.combined) << c.name;
    }
    Window::SettingsPath.clear();
}

// The summary counts with their thousands apart, in the singular for one.
TEST_F(WindowMerge, TheSummarySaysHowManyFromHowManyWhere) {
    const std::string to = " \u2192 " + Platform::HostPath("C:\\Apps\\Plaitor\\Combined.txt");
    struct Case {
        std::uint64_t entries;
        std::size_t files;
        std::string said;
    } cases[] = {
        {3412, 3, "3,412 entries from 3 files" + to},
        {1, 1, "1 entry from 1 file" + to},
        {0, 2, "0 entries from 2 files" + to},
        {10000000, 1000, "10,000,000 entries from 1,000 files" + to},
    };
    for (const Case& c : cases) {
        Window::MergeOutcome outcome;
        outcome.entries = c.entries;
        outcome.files = c.files;
        outcome.output = "C:\\Apps\\Plaitor\\Combined.txt";
        EXPECT_EQ(Window::MergeSummary(outcome), c.said);
    }
#ifndef _WIN32
    // A path in the home folder is shown from "~"; one that only begins
    // with the same letters is not.
    const std::string host = Platform::HostPath("C:\\Apps\\Plaitor\\Combined.txt");
    const std::string home = host.substr(0, host.size() - std::string("/Apps/Plaitor/Combined.txt").size());
    ASSERT_GT(home.size(), 1u) << "the drive lies in a folder: " << host;
    Window::MergeOutcome outcome;
    outcome.entries = 2;
    outcome.files = 1;
    outcome.output = "C:\\Apps\\Plaitor\\Combined.txt";
    machine.SetEnv("HOME", home);
    EXPECT_EQ(Window::MergeSummary(outcome), "2 entries from 1 file \u2192 ~/Apps/Plaitor/Combined.txt");
    machine.SetEnv("HOME", home + "/App");
    EXPECT_EQ(Window::MergeSummary(outcome), "2 entries from 1 file \u2192 " + host);
#endif
}

}  // namespace
