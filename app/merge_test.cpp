// Merging dropped log files, on the memory machine with in-memory controls.
#include <gtest/gtest.h>

#include "app/merge.h"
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

TEST_F(Merge, ReadingYieldsPerLineAndWritingPerEntry) {
    auto a = Log("a.log", "a| 1\r\nmore\r\nb| 2\r\n");
    Drop({a});
    EXPECT_EQ(ui.YieldCount(), 3 + 2);
}

TEST_F(Merge, CloseWhileReadingEndsTheMergeWithoutWriting) {
    std::string out = std::string(RunDir) + "\\Combined.txt";
    machine.PutFile(out, "previous");
    auto a = Log("a.log", "a| 1\r\nb| 2\r\nc| 3\r\n");
    auto b = Log("b.log", "d| 4\r\n");
    ui.OnYield([this] {
        if (ui.YieldCount() == 2) ui.EndProgram();
    });
    Drop({a, b});
    EXPECT_EQ(machine.FileBytes(out), "previous");
    EXPECT_TRUE(machine.StartedCommands().empty());
    EXPECT_EQ(ui.ListCount(), 2);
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
