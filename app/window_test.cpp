// The main window's start-up, layout, drops and shutdown, on the memory
// machine with in-memory controls and the real Data, File and STATUS modules.
#include <gtest/gtest.h>

#include "crlf_lines.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "format/text.h"
#include "platform/memory.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "platform/ui_memory.h"
#include "status/status.h"
#include "window.h"
#include "window_follow.h"
#include "window_menu.h"
#include "window_view.h"

namespace {

using Platform::Control;
using Platform::Edge;

constexpr const char* RunDir = "C:\\Apps\\Plaitor";
constexpr const char* Master = "C:\\FileLoc";
constexpr const char* DefaultSettings = "C:\\Apps\\Plaitor\\Plaitor.cfg";
// Where the status databank lands on a machine whose master databank names
// none and whose environment names no temporary folder: the run directory.
constexpr const char* DefaultStatus = "C:\\Apps\\Plaitor\\STATUS";

// The in-memory controls, noting the window calls of start-up in order:
// "state N", "caption TEXT", "show", "yield", "box TITLE".
class RecordingUi : public Platform::MemoryUi {
public:
    std::vector<std::string> events;

    bool SetWindowState(int state) override {
        events.push_back("state " + std::to_string(state));
        return MemoryUi::SetWindowState(state);
    }
    void SetCaption(Control control, const std::string& text) override {
        if (control == Control::Window) events.push_back("caption " + text);
        MemoryUi::SetCaption(control, text);
    }
    void ShowWindow() override {
        events.push_back("show");
        MemoryUi::ShowWindow();
    }
    void DoEvents() override {
        events.push_back("yield");
        MemoryUi::DoEvents();
    }
    void MessageBox(const std::string& text, const std::string& title) override {
        events.push_back("box " + title);
        MemoryUi::MessageBox(text, title);
    }
};

using TestSupport::SplitLines;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::InstallBackend(&machine);
        machine.SetRunDirectory(RunDir);
        NewProcess();
    }
    void TearDown() override { Platform::InstallUi(nullptr); }

    // Starts afresh as a new process of the program would: every module's
    // state at its start value, new controls, no open files.
    void NewProcess() {
        Platform::ForgetOpenFiles();
        Data::ResetModuleState();
        File::ResetModuleState();
        STATUS::ResetModuleState();
        Window::ResetModuleState();
        ui = std::make_unique<RecordingUi>();
        Platform::InstallUi(ui.get());
    }

    void Start() {
        Window::ApplyDesign();
        Window::Form_Load();
    }

    std::string Bytes(const std::string& path) { return machine.FileBytes(path).value_or("<missing>"); }
    bool Exists(const std::string& path) { return machine.FileBytes(path).has_value(); }

    // The keys of a databank file in file order, and the value of a key,
    // read from the bytes without the databank store ("<none>" when the key
    // has no key line).
    std::vector<std::string> Keys(const std::string& path) {
        std::vector<std::string> keys;
        for (const std::string& line : SplitLines(Bytes(path)))
            if (line.find('=') != std::string::npos) keys.push_back(Text::Trim(line.substr(0, line.find('='))));
        return keys;
    }
    std::string Stored(const std::string& path, const std::string& key) {
        for (const std::string& line : SplitLines(Bytes(path))) {
            std::size_t equals = line.find('=');
            if (equals != std::string::npos && Text::EqualNoCase(Text::Trim(line.substr(0, equals)), key))
                return Text::Trim(line.substr(equals + 1));
        }
        return "<none>";
    }

    // The messages of a log in the run directory, without their stamps.
    std::vector<std::string> Messages(const std::string& log, const std::string& runDir = RunDir) {
        std::vector<std::string> messages;
        for (const std::string& line : SplitLines(machine.FileBytes(runDir + "\\" + log).value_or(""))) {
            std::size_t bar = line.find("| ");
            messages.push_back(bar == std::string::npos ? "<no stamp> " + line : line.substr(bar + 2));
        }
        return messages;
    }
    static int Count(const std::vector<std::string>& messages, const std::string& message) {
        return static_cast<int>(std::count(messages.begin(), messages.end(), message));
    }
    // Where a message first appears; -1 when it does not.
    static int IndexOf(const std::vector<std::string>& messages, const std::string& message) {
        auto found = std::find(messages.begin(), messages.end(), message);
        return found == messages.end() ? -1 : static_cast<int>(found - messages.begin());
    }

    std::string Geometry(Control control) {
        return std::to_string(ui->GetGeometry(control, Edge::Left)) + "," +
               std::to_string(ui->GetGeometry(control, Edge::Top)) + " " +
               std::to_string(ui->GetGeometry(control, Edge::Width)) + "x" +
               std::to_string(ui->GetGeometry(control, Edge::Height));
    }

    Platform::MemoryBackend machine;
    std::unique_ptr<RecordingUi> ui;
};

// ---------------------------------------------------------------- design

TEST_F(WindowTest, DesignPutsTheControlsInPlace) {
    Window::ApplyDesign();
    EXPECT_EQ(ui->GetGeometry(Control::Window, Edge::Width), 4185);
    EXPECT_EQ(ui->GetGeometry(Control::Window, Edge::Height), 3135);
    EXPECT_EQ(Geometry(Control::ListBox), "120,120 3975x2460");
    EXPECT_EQ(Geometry(Control::TextBox), "120,120 3975x2655");
    EXPECT_EQ(Geometry(Control::Label), "120,2880 2445x195");
    EXPECT_FALSE(ui->IsVisible(Control::ListBox));
    EXPECT_TRUE(ui->IsVisible(Control::TextBox));
    EXPECT_EQ(ui->ListCount(), 0);
    EXPECT_EQ(ui->TextBoxGet(), "");
    EXPECT_EQ(ui->GetCaption(Control::Label), "Drag and drop in log files, please...");
}

// --------------------------------------------------------------- start-up

TEST_F(WindowTest, FirstStartOnAFreshMachine) {
    Start();

    // The settings path defaults to the run directory and is stored in the
    // master databank, after the keys that the module initialisations wrote.
    EXPECT_EQ(Window::SettingsPath, DefaultSettings);
    EXPECT_EQ(Stored(Master, "Plaitor settings"), DefaultSettings);
    EXPECT_EQ(Keys(Master), (std::vector<std::string>{"Temporary path", "STATUS", "Plaitor settings"}));
    EXPECT_EQ(Stored(Master, "STATUS"), DefaultStatus);
    // Reading a missing settings file creates none.
    EXPECT_FALSE(Exists(DefaultSettings));

    // Registered, with the two facts.
    EXPECT_EQ(Stored(DefaultStatus, "Plaitor running"), "Yes");
    EXPECT_EQ(Stored(DefaultStatus, "Plaitor ID"), "QIRO Plaitor utility v100");
    EXPECT_EQ(Stored(DefaultStatus, "Plaitor Author"), Window::AuthorCredit);
    EXPECT_EQ(Stored(DefaultStatus, "Plaitor path"), "C:\\Apps\\Plaitor\\Plaitor.EXE");

    // Normal state, caption, shown, one yield: in this order and nothing else.
    EXPECT_EQ(ui->events, (std::vector<std::string>{"state 0", "caption QIRO Plaitor utility v100", "show", "yield"}));
    EXPECT_EQ(ui->GetWindowState(), 0);
    EXPECT_TRUE(ui->WindowShown());
    EXPECT_TRUE(ui->MessageBoxes().empty());
    EXPECT_TRUE(ui->IsVisible(Control::TextBox));
    EXPECT_FALSE(ui->IsVisible(Control::ListBox));
    EXPECT_EQ(ui->GetCaption(Control::Label), "Drag and drop in log files, please...");

    // All three logs are on.
    EXPECT_TRUE(Data::IOLogEnabled);
    EXPECT_TRUE(File::InterfaceLogEnabled);
    EXPECT_TRUE(STATUS::StatusLogEnabled);
}

TEST_F(WindowTest, StartUpStepsRunInOrder) {
    Start();

    // The status log: the databank located (end of InitStatus: the empty
    // message), then the registration, then the two facts.
    std::vector<std::string> status = Messages("STATUS.log");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front(), "Located STATUS databank in [C:\\Apps\\Plaitor\\STATUS]");
    // Located once: by start-up itself, before any status operation could
    // have started it.
    EXPECT_EQ(Count(status, "Located STATUS databank in [C:\\Apps\\Plaitor\\STATUS]"), 1);
    int located = IndexOf(status, "");
    int registered = IndexOf(status, "Registered application [Plaitor] at [C:\\Apps\\Plaitor\\Plaitor.EXE]");
    int id = IndexOf(status, "Registered additional information (ID) for [Plaitor]: [QIRO Plaitor utility v100]");
    int author = IndexOf(status, std::string("Registered additional information (Author) for [Plaitor]: [") +
                                     Window::AuthorCredit + "]");
    EXPECT_LT(0, located);
    EXPECT_LT(located, registered);
    EXPECT_LT(registered, id);
    EXPECT_LT(id, author);

    // The File module's initialisation ran with its log on, and started the
    // Data module's lazily; then start-up ran the Data module's own, which
    // announces itself again: both after the databank log's rotation.
    std::vector<std::string> qmb = Messages("QMB_use.log");
    ASSERT_FALSE(qmb.empty());
    EXPECT_EQ(qmb.front(), "Innitialized interface file access with tempdir [C:\\Apps\\Plaitor]");
    EXPECT_EQ(Count(Messages("Database_IO.log"),
                    "Innitialized databank access with tempdir [C:\\Apps\\Plaitor], runpath [C:\\Apps\\Plaitor]"),
              2);
}

TEST_F(WindowTest, LogsOfThePreviousRunAreRotatedBeforeAnythingIsLogged) {
    const std::string dir = std::string(RunDir) + "\\";
    machine.PutFile(dir + "Database_IO.log", "previous io\r\n");
    machine.PutFile(dir + "Database_IO.log.x", "older io\r\n");
    machine.PutFile(dir + "QMB_use.log", "previous qmb\r\n");
    machine.PutFile(dir + "QMB_use.log.x", "older qmb\r\n");
    machine.PutFile(dir + "STATUS.log", "previous status\r\n");
    machine.PutFile(dir + "STATUS.log.x", "older status\r\n");

    Start();

    // Kept as the copies (the older copies are gone); the status log deleted
    // and its copy left alone.
    EXPECT_EQ(Bytes(dir + "Database_IO.log.x"), "previous io\r\n");
    EXPECT_EQ(Bytes(dir + "QMB_use.log.x"), "previous qmb\r\n");
    EXPECT_EQ(Bytes(dir + "STATUS.log.x"), "older status\r\n");
    // The new logs hold this run's lines only, from their first line on.
    for (const char* log : {"Database_IO.log", "QMB_use.log", "STATUS.log"}) {
        std::string bytes = Bytes(dir + log);
        EXPECT_EQ(bytes.find("previous"), std::string::npos) << log;
        EXPECT_EQ(bytes.find("older"), std::string::npos) << log;
        EXPECT_FALSE(Messages(log).empty()) << log;
    }
    EXPECT_EQ(Messages("QMB_use.log").front(), "Innitialized interface file access with tempdir [C:\\Apps\\Plaitor]");
    EXPECT_EQ(Messages("STATUS.log").front(), "Located STATUS databank in [C:\\Apps\\Plaitor\\STATUS]");
}

TEST_F(WindowTest, LaterStartFromAnotherDirectoryKeepsTheSettingsFile) {
    Start();
    ui->SetWindowState(Platform::StateMaximised);
    Window::Form_Resize();
    Window::Form_Unload();
    EXPECT_EQ(Stored(DefaultSettings, "Window state"), "2");

    NewProcess();
    machine.SetRunDirectory("D:\\Other");
    Start();

    EXPECT_EQ(Window::SettingsPath, DefaultSettings);
    EXPECT_EQ(Stored(Master, "Plaitor settings"), DefaultSettings);
    EXPECT_FALSE(Exists("D:\\Other\\Plaitor.cfg"));
    EXPECT_EQ(ui->GetWindowState(), Platform::StateMaximised);
    EXPECT_TRUE(ui->WindowShown());
    // The same status databank (named in the master databank), now naming
    // the new place; this run's logs lie in the new run directory.
    EXPECT_EQ(Stored(DefaultStatus, "Plaitor running"), "Yes");
    EXPECT_EQ(Stored(DefaultStatus, "Plaitor path"), "D:\\Other\\Plaitor.EXE");
    EXPECT_EQ(Messages("STATUS.log", "D:\\Other").front(), "Located STATUS databank in [C:\\Apps\\Plaitor\\STATUS]");
}

TEST_F(WindowTest, StoredStateIsRestored) {
    struct Case {
        const char* stored;  // nullptr: no settings file
        int state;
    } cases[] = {
        {nullptr, 0}, {"0", 0},  {"1", 1},       {"2", 2},   {"1.5", 2},  {"2.5", 2},         {"0.5", 0}, {"abc", 0},
        {"3", 0},     {"-1", 0}, {"2 or so", 2}, {"1e0", 1}, {"1.49", 1}, {"99999999999", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? std::string("stored \"") + c.stored + "\"" : "no settings file");
        NewProcess();
        machine.DeleteFile(DefaultSettings);
        machine.PutFile(Master, std::string("Plaitor settings=") + DefaultSettings + "\r\n");
        if (c.stored) machine.PutFile(DefaultSettings, std::string("Window state=") + c.stored + "\r\n");

        Start();

        EXPECT_EQ(ui->GetWindowState(), c.state);
        if (c.state == Platform::StateMinimised) {
            // Loading ends without showing the window or yielding.
            EXPECT_FALSE(ui->WindowShown());
            EXPECT_EQ(ui->YieldCount(), 0);
            EXPECT_EQ(ui->events.back(), "caption QIRO Plaitor utility v100");
        } else {
            EXPECT_TRUE(ui->WindowShown());
            EXPECT_EQ(ui->YieldCount(), 1);
            EXPECT_EQ(ui->events.back(), "yield");
        }
    }
}

// ----------------------------------------------------------------- resize

TEST_F(WindowTest, ResizeStoresTheStateAndLaysTheControlsOut) {
    Start();
    struct Step {
        const char* name;
        int state;
        std::int32_t width, height;
        const char* textBox;  // geometry after the resize
        const char* listBox;
        std::int32_t labelTop;
    } steps[] = {
        {"design size", 0, 4185, 3135, "120,120 3825x2295", "120,120 3825x2535", 2535},
        {"maximised", 2, 12000, 9000, "120,120 11640x8160", "120,120 11640x8400", 8400},
        // Too small: the negative sizes are skipped, the controls keep
        // theirs, and the later steps still run.
        {"narrow and low", 0, 300, 700, "120,120 11640x8160", "120,120 11640x100", 8400},
        {"minimised", 1, 2000, 500, "120,120 1640x8160", "120,120 1640x100", 8400},
        {"just big enough", 0, 360, 840, "120,120 0x0", "120,120 0x240", 240},
        {"low: only the list's height set", 0, 5000, 700, "120,120 4640x0", "120,120 4640x100", 240},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Another value stored meanwhile: the resize must write its own.
        machine.Advance(1);
        machine.PutFile(DefaultSettings, "Window state=77\r\n");
        ui->SetWindowState(step.state);
        ui->SetOuterSize(step.width, step.height);

        Window::Form_Resize();

        EXPECT_EQ(Stored(DefaultSettings, "Window state"), std::to_string(step.state));
        EXPECT_EQ(Geometry(Control::TextBox), step.textBox);
        EXPECT_EQ(Geometry(Control::ListBox), step.listBox);
        EXPECT_EQ(Geometry(Control::Label), "120," + std::to_string(step.labelTop) + " 2445x195");
    }
}

TEST_F(WindowTest, EveryResizeStoresTheState) {
    Start();
    Window::Form_Resize();
    ASSERT_EQ(Stored(DefaultSettings, "Window state"), "0");
    // The same state again: stored again, also over what another program
    // wrote in between.
    for (int i = 0; i < 3; ++i) {
        machine.Advance(1);
        machine.PutFile(DefaultSettings, "Window state=1\r\n");
        Window::Form_Resize();
        EXPECT_EQ(Stored(DefaultSettings, "Window state"), "0") << "resize " << i;
    }
}

// ----------------------------------------------------------------- unload

TEST_F(WindowTest, UnloadWithdrawsTheProgramAndEndsIt) {
    Start();
    Window::Form_Unload();
    EXPECT_EQ(Stored(DefaultStatus, "Plaitor running"), "No");
    EXPECT_EQ(Messages("STATUS.log").back(), "Unregistered application [Plaitor]");
    EXPECT_TRUE(ui->ProgramEnded());
}

// ------------------------------------------------------------------ drops

class WindowDrop : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Start();
        // Time passes at every clock reading, so the merge, which yields by
        // the clock, yields now and then.
        machine.SetClockStep(0.05);
        machine.PutFile("D:\\Logs\\a.log", "03-12-2004 15:03:09| a2\r\n03-12-2004 15:03:07| a1\r\ncontinued\r\n");
        machine.PutFile("D:\\Logs\\b.log", "03-12-2004 15:03:08| b1\r\n");
        machine.PutFile(Combined, "previous\r\n");
    }
    // A drop of several files: the merge yields while it reads them.
    const Window::DropData Several{{"D:\\Logs\\a.log", "D:\\Logs\\b.log", "D:\\Logs\\a.log"}};
    static constexpr const char* Combined = "C:\\Apps\\Plaitor\\Combined.txt";
    static constexpr const char* Merged =
        "03-12-2004 15:03:07| a1\r\ncontinued\r\n03-12-2004 15:03:08| b1\r\n03-12-2004 15:03:09| a2\r\n";
    static constexpr const char* MergedSeveral =
        "03-12-2004 15:03:07| a1\r\ncontinued\r\n03-12-2004 15:03:07| a1\r\ncontinued\r\n"
        "03-12-2004 15:03:08| b1\r\n03-12-2004 15:03:09| a2\r\n03-12-2004 15:03:09| a2\r\n";
    bool Reading() { return ui->GetCaption(Control::Label).rfind("Adding file: ", 0) == 0; }
};

TEST_F(WindowDrop, OnTheListOrTheTextBoxRunsAMerge) {
    for (Control control : {Control::TextBox, Control::ListBox}) {
        machine.PutFile(Combined, "previous\r\n");
        EXPECT_TRUE(Window::Drop(control, {{"D:\\Logs\\a.log", "D:\\Logs\\b.log"}}));
        EXPECT_EQ(Bytes(Combined), Merged);
        EXPECT_FALSE(Window::MergeRunning());
    }
    EXPECT_EQ(machine.StartedCommands().size(), 2u);
    EXPECT_TRUE(ui->IsVisible(Control::ListBox));
    EXPECT_FALSE(ui->IsVisible(Control::TextBox));
    EXPECT_EQ(ui->GetCaption(Control::Label), "Drag and drop in log files, please...");
}

// A merge whose output cannot be written says so in one message box, with
// the command line's text; the file is not handed to the desktop and the
// previous one stays; the caption goes back to its idle text. A merge that
// succeeds shows no box.
TEST_F(WindowDrop, AFailedMergeShowsAMessageBoxAndOpensNothing) {
    using Fault = Platform::MemoryBackend::Fault;
    struct Case {
        const char* name;
        Fault fault;
        const char* reason;
    } cases[] = {
        {"create", Fault::Create, "Permission denied"},
        {"write", Fault::Write, "No space left on device"},
        {"rename", Fault::Rename, "Permission denied"},
    };
    for (const Case& c : cases) {
        machine.PutFile(Combined, "previous\r\n");
        // A drop first reads the order from the settings file, which the
        // store may log: the failure is for the merge's first operation.
        machine.FailNth(c.fault, 0);
        Data::Query(Window::SettingsPath, Window::MergeOrderKey);
        machine.FailNth(c.fault, machine.CountOf(c.fault) + 1, c.reason);
        const std::size_t boxes = ui->MessageBoxes().size();
        EXPECT_TRUE(Window::Drop(Control::TextBox, {{"D:\\Logs\\a.log", "D:\\Logs\\b.log"}})) << c.name;
        machine.FailNth(c.fault, 0);
        EXPECT_EQ(Bytes(Combined), "previous\r\n") << c.name;
        ASSERT_EQ(ui->MessageBoxes().size(), boxes + 1) << c.name;
        EXPECT_EQ(ui->MessageBoxes().back().text, std::string("plaitor: cannot write ") + Combined + ": " + c.reason)
            << c.name;
        EXPECT_EQ(ui->MessageBoxes().back().title, "QIRO Plaitor utility v100") << c.name;
        EXPECT_TRUE(machine.StartedCommands().empty()) << c.name;
        EXPECT_EQ(ui->GetCaption(Control::Label), "Drag and drop in log files, please...") << c.name;
    }
    const std::size_t boxes = ui->MessageBoxes().size();
    EXPECT_TRUE(Window::Drop(Control::TextBox, {{"D:\\Logs\\a.log", "D:\\Logs\\b.log"}}));
    EXPECT_EQ(Bytes(Combined), Merged);
    EXPECT_EQ(ui->MessageBoxes().size(), boxes);
    EXPECT_EQ(machine.StartedCommands().size(), 1u);
}

TEST_F(WindowDrop, NowhereElseAndNotAfterTheEnd) {
    EXPECT_FALSE(Window::Drop(Control::Label, {{"D:\\Logs\\a.log"}}));
    EXPECT_FALSE(Window::Drop(Control::Window, {{"D:\\Logs\\a.log"}}));
    EXPECT_EQ(Bytes(Combined), "previous\r\n");
    Window::Form_Unload();
    EXPECT_FALSE(Window::Drop(Control::TextBox, {{"D:\\Logs\\a.log"}}));
    EXPECT_EQ(Bytes(Combined), "previous\r\n");
    EXPECT_TRUE(machine.StartedCommands().empty());
}

TEST_F(WindowDrop, ADropDuringAMergeIsRefused) {
    int yields = 0;
    bool refused = false;
    bool runningDuringMerge = false;
    ui->OnYield([&] {
        if (++yields != 1) return;
        runningDuringMerge = Window::MergeRunning();
        refused = !Window::Drop(Control::ListBox, {{"D:\\Logs\\b.log"}});
    });
    EXPECT_TRUE(Window::Drop(Control::TextBox, Several));
    ASSERT_GE(yields, 1);
    EXPECT_TRUE(runningDuringMerge);
    EXPECT_TRUE(refused);
    EXPECT_EQ(Bytes(Combined), MergedSeveral);
    EXPECT_EQ(machine.StartedCommands().size(), 1u);
    // Taken again once the merge is over.
    EXPECT_FALSE(Window::MergeRunning());
    EXPECT_TRUE(Window::Drop(Control::ListBox, {{"D:\\Logs\\b.log"}}));
    EXPECT_EQ(Bytes(Combined), "03-12-2004 15:03:08| b1\r\n");
}

TEST_F(WindowDrop, CloseWhileReadingEndsTheProgramAndCombinedIsNotRewritten) {
    bool closedWhileReading = false;
    ui->OnYield([&] {
        if (ui->ProgramEnded() || !Reading()) return;
        closedWhileReading = true;
        Window::Form_Unload();
    });
    Window::Drop(Control::TextBox, Several);
    ASSERT_TRUE(closedWhileReading);
    EXPECT_TRUE(ui->ProgramEnded());
    EXPECT_EQ(Bytes(Combined), "previous\r\n");
    EXPECT_TRUE(machine.StartedCommands().empty());
    EXPECT_EQ(Stored(DefaultStatus, "Plaitor running"), "No");
    EXPECT_FALSE(Window::MergeRunning());
}

TEST_F(WindowDrop, ResizeDuringAMergeStoresTheState) {
    bool resized = false;
    ui->OnYield([&] {
        if (resized) return;
        resized = true;
        ui->SetWindowState(Platform::StateMaximised);
        ui->SetOuterSize(9000, 6000);
        Window::Form_Resize();
    });
    Window::Drop(Control::TextBox, Several);
    ASSERT_TRUE(resized);
    EXPECT_EQ(Stored(DefaultSettings, "Window state"), "2");
    EXPECT_EQ(Geometry(Control::ListBox), "120,120 8640x5400");
    EXPECT_EQ(Bytes(Combined), MergedSeveral);
}

// --------------------------------------------------------- the size guard

// A status databank over its limit: the message box comes, the maintenance
// program is started and waited for, all before the window is shown.
TEST_F(WindowTest, SizeGuardComesBeforeTheWindow) {
    machine.SetClockStep(0.01);
    machine.PutFile(Master, "STATUS=C:\\Shared\\STATUS\r\n");
    std::string big = "Mendrick path=C:\\Tools\\Mendrick.exe\r\nFiller=" + std::string(31000, 'x') + "\r\n";
    machine.PutFile("C:\\Shared\\STATUS", big);
    machine.OnShell([&](const Platform::MemoryBackend::Started&) {
        // The maintenance program starts, reports itself running, and after
        // a while has shrunk the databank and ended.
        machine.PutFile("C:\\Shared\\STATUS", "Mendrick path=C:\\Tools\\Mendrick.exe\r\nMendrick running=Yes\r\n");
        machine.ScheduleAction(3, [&] {
            machine.PutFile("C:\\Shared\\STATUS", "Mendrick path=C:\\Tools\\Mendrick.exe\r\nMendrick running=No\r\n");
        });
    });

    Start();

    ASSERT_EQ(ui->MessageBoxes().size(), 1u);
    EXPECT_EQ(ui->MessageBoxes()[0].title, "QIRO STATUS subsystem");
    EXPECT_EQ(
        ui->MessageBoxes()[0].text.rfind("The STATUS databank size has been determined to be too big (over 30k)", 0),
        0u);
    ASSERT_EQ(machine.StartedCommands().size(), 1u);
    EXPECT_EQ(machine.StartedCommands()[0].commandLine, "C:\\Tools\\Mendrick.exe");
    auto box = std::find(ui->events.begin(), ui->events.end(), "box QIRO STATUS subsystem");
    auto state = std::find(ui->events.begin(), ui->events.end(), "state 0");
    EXPECT_LT(box, state);
    EXPECT_EQ(ui->events.back(), "yield");
    EXPECT_EQ(Stored("C:\\Shared\\STATUS", "Plaitor running"), "Yes");
}

// After a drop the window tells what happened: how many entries from how
// many files went where (the caption's tooltip), and, when a drop gave no
// entry at all, which files gave none and why (one message box).
TEST_F(WindowDrop, TellsWhatTheDropGave) {
    machine.PutFile("D:\\Logs\\plain.log", "no bars here\r\nnor here\r\n");
    machine.PutFile("D:\\Logs\\empty.log", "");
    const std::string to = " \u2192 " + Platform::HostPath(Combined);
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string toolTip;
        std::string box;  // empty: none
    } cases[] = {
        {"entries", {"D:\\Logs\\a.log", "D:\\Logs\\b.log"}, "3 entries from 2 files" + to, ""},
        {"one entry", {"D:\\Logs\\b.log"}, "1 entry from 1 file" + to, ""},
        {"no entry",
         {"D:\\Logs\\plain.log", "D:\\Logs\\empty.log", "D:\\Logs\\missing.log"},
         "0 entries from 3 files" + to,
         "The dropped files gave no entry to merge:\r\n"
         "D:\\Logs\\plain.log: no line holds a '|' (2 lines left out)\r\n"
         "D:\\Logs\\empty.log: empty\r\n"
         "D:\\Logs\\missing.log: cannot be read: No such file or directory\r\n"
         "Logs whose lines hold no '|' merge by their time stamps with \"Merge order=time\" in Plaitor.cfg."},
    };
    for (const Case& c : cases) {
        const std::size_t boxes = ui->MessageBoxes().size();
        EXPECT_TRUE(Window::Drop(Control::ListBox, {c.files})) << c.name;
        EXPECT_EQ(ui->GetToolTip(Control::Label), c.toolTip) << c.name;
        if (c.box.empty()) {
            EXPECT_EQ(ui->MessageBoxes().size(), boxes) << c.name;
        } else {
            ASSERT_EQ(ui->MessageBoxes().size(), boxes + 1) << c.name;
            EXPECT_EQ(ui->MessageBoxes().back().text, c.box) << c.name;
        }
    }
    // A merge that could not write says so in its own box, and the tooltip
    // tells nothing of it.
    machine.FailNth(Platform::MemoryBackend::Fault::Rename, 1, "Permission denied");
    EXPECT_TRUE(Window::Drop(Control::ListBox, {{"D:\\Logs\\b.log"}}));
    machine.FailNth(Platform::MemoryBackend::Fault::Rename, 0);
    EXPECT_EQ(ui->GetToolTip(Control::Label), "");
}

// The list's context menu and its keys, with the in-memory controls: what
// each command does to the files, the list, the clipboard and the settings.
TEST_F(WindowDrop, TheContextMenuOpensCopiesAndSwitchesTheOrder) {
    auto commands = [] {
        std::vector<std::pair<std::string, bool>> items;  // text, enabled
        for (const Window::MenuItem& item : Window::ContextMenu())
            if (item.command) items.emplace_back(item.text, item.enabled);
        return items;
    };
    // Before any merge: nothing to copy; "Combined.txt" is there from an
    // earlier run.
    const std::vector<std::pair<std::string, bool>> before = {{"Open log files...", true},
                                                              {"Open \"Combined.txt\"", true},
                                                              {"Show \"Combined.txt\" in its folder", true},
                                                              {"Copy", false},
                                                              {"Find...", false},
                                                              {"Order by time stamps", true},
                                                              {"Follow", true}};
    EXPECT_EQ(commands(), before);
    EXPECT_EQ(Window::CommandOfKey('O'), Window::Command::OpenLogs);
    EXPECT_EQ(Window::CommandOfKey('C'), Window::Command::Copy);
    EXPECT_EQ(Window::CommandOfKey('F'), Window::Command::Find);
    EXPECT_EQ(Window::CommandOfKey('Q'), std::nullopt);

    // Open log files...: cancelled, nothing happens; chosen, a merge.
    ui->ChooseNext({});
    EXPECT_TRUE(Window::Run(Window::Command::OpenLogs));
    EXPECT_EQ(Bytes(Combined), "previous\r\n");
    ui->ChooseNext({"D:\\Logs\\a.log", "D:\\Logs\\b.log"});
    EXPECT_TRUE(Window::Run(Window::Command::OpenLogs));
    EXPECT_EQ(Bytes(Combined), Merged);
    EXPECT_EQ(ui->DialogTitles(), (std::vector<std::string>{"Open log files", "Open log files"}));
    const std::vector<Window::MenuItem> after = Window::ContextMenu();
    EXPECT_EQ(after.back().text, Window::MergeSummary(Window::LastMerge)) << "the last line tells what the merge gave";
    EXPECT_FALSE(after.back().command.has_value());

    // Copy: the selected rows, each with its line end; a multi-line entry
    // keeps its lines.
    EXPECT_FALSE(Window::Run(Window::Command::Copy)) << "nothing selected";
    ui->SelectRows({0, 2});
    EXPECT_TRUE(Window::Run(Window::Command::Copy));
    EXPECT_EQ(ui->Clipboard(), "03-12-2004 15:03:07| a1\r\ncontinued\r\n03-12-2004 15:03:09| a2\r\n");

    // Open "Combined.txt" and its folder: handed to the desktop.
    const std::size_t started = machine.StartedCommands().size();
    EXPECT_TRUE(Window::Run(Window::Command::OpenCombined));
    EXPECT_TRUE(Window::Run(Window::Command::ShowCombinedFolder));
    ASSERT_EQ(machine.StartedCommands().size(), started + 2);
    EXPECT_EQ(machine.StartedCommands()[started].commandLine, std::string("Start ") + Combined);
    EXPECT_EQ(machine.StartedCommands()[started + 1].commandLine, "Start C:\\Apps\\Plaitor");

    // Order by time stamps: a check item kept in the settings file, which
    // the next drop reads.
    auto checked = [] {
        for (const Window::MenuItem& item : Window::ContextMenu())
            if (item.command == Window::Command::OrderByTime) return item.checked;
        return false;
    };
    EXPECT_FALSE(checked());
    EXPECT_TRUE(Window::Run(Window::Command::OrderByTime));
    EXPECT_EQ(Data::Query(Window::SettingsPath, Window::MergeOrderKey), "time");
    EXPECT_TRUE(checked());
    machine.PutFile("D:\\Logs\\iso.log", "2004-03-12T15:03:07.5Z iso\n");
    ui->ChooseNext({"D:\\Logs\\b.log", "D:\\Logs\\iso.log"});
    EXPECT_TRUE(Window::Run(Window::Command::OpenLogs));
    EXPECT_EQ(Bytes(Combined), "2004-03-12T15:03:07.5Z iso\r\n03-12-2004 15:03:08| b1\r\n");
    EXPECT_TRUE(Window::Run(Window::Command::OrderByTime));
    EXPECT_EQ(Data::Query(Window::SettingsPath, Window::MergeOrderKey), "exact");
    EXPECT_FALSE(checked());
}

// Find: Ctrl+F shows the bar; Enter/F3 and Shift+F3 go from match to match
// from the selection on, wrapping round; the case rule; Esc hides the bar
// and its highlight. A table of steps, each with the row selected after it.
TEST_F(WindowDrop, FindGoesFromMatchToMatchBothWaysAndWrapsRound) {
    machine.PutFile("D:\\Logs\\f.log",
                    "03-12-2004 15:03:01| start Alpha\r\n03-12-2004 15:03:02| beta\r\n"
                    "03-12-2004 15:03:03| alpha again\r\n03-12-2004 15:03:04| gamma\r\n"
                    "03-12-2004 15:03:05| ALPHA last\r\nits second line holds beta\r\n");
    EXPECT_FALSE(Window::Run(Window::Command::FindNext)) << "no text to find";
    EXPECT_FALSE(Window::Run(Window::Command::Find)) << "the list is not shown yet";
    EXPECT_FALSE(ui->FindBarVisible());
    ASSERT_TRUE(Window::Drop(Control::ListBox, {{"D:\\Logs\\f.log"}}));
    EXPECT_FALSE(ui->FindBarVisible()) << "hidden until asked for";
    ASSERT_TRUE(Window::Run(Window::Command::Find));
    EXPECT_TRUE(ui->FindBarVisible());
    struct Step {
        const char* text;  // typed into the field
        Window::Command command;
        std::int64_t selected;  // -1: the selection stays
        const char* note;
    } steps[] = {
        {"alpha", Window::Command::FindNext, 0, ""},  // no selection: from the top
        {"alpha", Window::Command::FindNext, 2, ""},
        {"alpha", Window::Command::FindNext, 4, ""},
        {"alpha", Window::Command::FindNext, 0, "Went on from the other end"},
        {"alpha", Window::Command::FindPrevious, 4, "Went on from the other end"},
        {"alpha", Window::Command::FindPrevious, 2, ""},
        {"Alpha", Window::Command::FindNext, 0, "Went on from the other end"},  // a capital: as written
        {"Alpha", Window::Command::FindNext, 0, "Went on from the other end"},  // the only one: itself again
        {"BETA", Window::Command::FindNext, -1, "Not found"},
        {"beta", Window::Command::FindNext, 1, ""},
        {"beta", Window::Command::FindNext, 4, ""},  // in a later line of an entry
    };
    for (const Step& step : steps) {
        const std::int64_t before = ui->SelectedRow();
        ui->TypeFindText(step.text);
        Window::FindTextChanged();
        EXPECT_EQ(ui->Highlight(), step.text);
        EXPECT_EQ(ui->HighlightMatchesCase(), std::string(step.text) != "alpha" && std::string(step.text) != "beta");
        EXPECT_TRUE(Window::Run(step.command)) << step.text;
        EXPECT_EQ(ui->SelectedRow(), step.selected < 0 ? before : step.selected) << step.text;
        EXPECT_EQ(ui->FindBarNote(), step.note) << step.text;
    }
    // Copy takes what the find selected.
    EXPECT_TRUE(Window::Run(Window::Command::Copy));
    EXPECT_EQ(ui->Clipboard(), "03-12-2004 15:03:05| ALPHA last\r\nits second line holds beta\r\n");
    Window::Run(Window::Command::CloseFind);
    EXPECT_FALSE(ui->FindBarVisible());
    EXPECT_EQ(ui->Highlight(), "");
    // The case rule on its own, bytes past ASCII matched as they are.
    EXPECT_EQ(Window::FindIn("x aBc", "abc", false), 2u);
    EXPECT_EQ(Window::FindIn("x aBc", "abc", true), std::string::npos);
    EXPECT_EQ(Window::FindIn("\xC3\x84rger", "\xC3\xA4rger", false), std::string::npos);
    EXPECT_EQ(Window::FindIn("abc", "", false, 1), 1u);
}

// A find over many rows turns the message loop as it goes; what comes at a
// turn can end it (Esc, a close), start another (F3 again) and no drop gets
// in meanwhile.
TEST_F(WindowDrop, AFindOverManyRowsTurnsTheMessageLoopAndGivesWay) {
    std::string big;
    // Keys in the order of the rows: row i holds "row i".
    for (int i = 0; i <= 250000; ++i) {
        const std::string number = std::to_string(i);
        big += std::string(6 - number.size(), '0') + number + (i < 250000 ? "| row " + number : "| needle") + "\r\n";
    }
    machine.PutFile("D:\\Logs\\big.log", big);
    machine.SetClockStep(0);  // only the count of rows makes it turn
    ASSERT_TRUE(Window::Drop(Control::ListBox, {{"D:\\Logs\\big.log"}}));
    Window::Run(Window::Command::Find);
    ui->TypeFindText("needle");
    struct Case {
        const char* name;
        std::function<void()> atTurn;
        std::int64_t selected;
        std::int64_t turns;  // at least
    } cases[] = {
        {"to the end", [] {}, 250000, 2},
        {"Esc", [] { Window::Run(Window::Command::CloseFind); }, -1, 1},
        {"a close", [this] { ui->EndProgram(); }, -1, 1},
    };
    for (const Case& c : cases) {
        ui->ListSelect(0);
        const std::int64_t turns = ui->YieldCount();
        bool dropTaken = true;
        ui->OnYield([&] {
            dropTaken = Window::Drop(Control::ListBox, {{"D:\\Logs\\a.log"}});
            c.atTurn();
        });
        EXPECT_TRUE(Window::Run(Window::Command::FindNext)) << c.name;
        ui->OnYield({});
        EXPECT_GE(ui->YieldCount() - turns, c.turns) << c.name;
        EXPECT_FALSE(dropTaken) << c.name;
        EXPECT_FALSE(Window::Finding()) << c.name;
        EXPECT_EQ(ui->SelectedRow(), c.selected < 0 ? 0 : c.selected) << c.name;
        EXPECT_EQ(ui->ListCount(), 250001) << c.name;
    }
    // F3 pressed again at a turn: the first search gives way to the second,
    // which goes back from the selection.
    Platform::MemoryUi fresh;  // a window not ended
    Platform::InstallUi(&fresh);
    ASSERT_TRUE(Window::Drop(Control::ListBox, {{"D:\\Logs\\big.log"}}));
    ASSERT_EQ(fresh.ListCount(), 250001);
    fresh.TypeFindText("row 5");
    fresh.ListSelect(125000);
    bool again = true;
    fresh.OnYield([&] {
        if (std::exchange(again, false)) Window::Run(Window::Command::FindPrevious);
    });
    EXPECT_TRUE(Window::Run(Window::Command::FindNext));
    fresh.OnYield({});
    EXPECT_EQ(fresh.SelectedRow(), 59999) << "the second search's match, not the first's (5)";
    Platform::InstallUi(ui.get());
}

// Where each row came from: its file's colour, a tooltip with the file and
// the line its entry starts on, the legend, and the overview strip, which
// a click scrolls by.
TEST_F(WindowDrop, EachRowTellsItsFileAndLine) {
    EXPECT_EQ(Window::Overview(10), std::vector<std::uint64_t>{}) << "nothing merged yet";
    ASSERT_TRUE(Window::Drop(Control::ListBox, {{"D:\\Logs\\a.log", "D:\\Logs\\b.log"}}));
    const std::string a = Platform::HostPath("D:\\Logs\\a.log"), b = Platform::HostPath("D:\\Logs\\b.log");
    EXPECT_EQ(Window::RowToolTip(0), a + ", line 2\r\n\r\n03-12-2004 15:03:07| a1\r\ncontinued");
    EXPECT_EQ(Window::RowToolTip(1), b + ", line 1\r\n\r\n03-12-2004 15:03:08| b1");
    EXPECT_EQ(Window::RowToolTip(2), a + ", line 1\r\n\r\n03-12-2004 15:03:09| a2");
    EXPECT_EQ(Window::RowToolTip(3), "");
    EXPECT_EQ(Window::FileLegend(), "Where each row came from:\r\nblue: " + a + "\r\norange: " + b);
    EXPECT_NE(Window::FileColour(0), Window::FileColour(1));
    EXPECT_EQ(Window::FileColour(0), Window::FileColour(10)) << "ten colours, then again";
    // Three rows on six pixels: each row two pixels; on two pixels, the
    // second takes rows 1 and 2 (files b and a).
    EXPECT_EQ(Window::Overview(6), (std::vector<std::uint64_t>{1, 1, 2, 2, 1, 1}));
    EXPECT_EQ(Window::Overview(2), (std::vector<std::uint64_t>{1, 3}));
    Window::OverviewClick(3, 6);
    EXPECT_EQ(ui->SelectedRow(), 1);
    Window::OverviewClick(99, 6);
    EXPECT_EQ(ui->SelectedRow(), 2) << "a click past the end goes to the last stretch";
    // Rows the list holds as plain texts tell no file.
    ui->ListAppend("typed");
    EXPECT_EQ(Window::RowToolTip(3), "typed");
    EXPECT_EQ(Window::Overview(6), std::vector<std::uint64_t>{});
}

// "Follow": after the merge, what the dropped files gain is appended to
// "Combined.txt" and to the list, entry by entry, once each is complete and
// has settled; the list stays at its end when it showed the end. A step at
// each tick of the window's timer; a drop follows the new merge, the item
// unchecked or the window closed ends it, writing what is complete.
TEST_F(WindowDrop, FollowAddsWhatTheFilesGainToCombinedAndTheList) {
    auto item = [] {
        for (const Window::MenuItem& each : Window::ContextMenu())
            if (each.command == Window::Command::Follow) return each;
        return Window::MenuItem{};
    };
    std::string a = "03-12-2004 15:03:09| a2\r\n03-12-2004 15:03:07| a1\r\ncontinued\r\n";
    std::string b = "03-12-2004 15:03:08| b1\r\n";
    auto grow = [&](std::string& file, const std::string& path, const std::string& bytes) {
        file += bytes;
        machine.PutFile(path, file);
    };
    // A tick that reads what came, then one after the settle time.
    auto settled = [&] {
        EXPECT_TRUE(ui->FireTimer());
        machine.Advance(1.5);
        EXPECT_TRUE(ui->FireTimer());
    };
    EXPECT_TRUE(item().checkable);
    EXPECT_FALSE(item().checked);
    ASSERT_TRUE(Window::Drop(Control::ListBox, {{"D:\\Logs\\a.log", "D:\\Logs\\b.log"}}));
    EXPECT_EQ(ui->TimerInterval(), 0) << "nothing followed while the item is not checked";
    EXPECT_FALSE(Window::Following());

    ASSERT_TRUE(Window::Run(Window::Command::Follow));
    EXPECT_TRUE(item().checked);
    EXPECT_TRUE(Window::Following());
    EXPECT_EQ(ui->TimerInterval(), Window::FollowTick);

    // Twelve entries at once: written in order after the settle time, not
    // before; the list showed its end, so it goes on showing it.
    std::string twelve, rows;
    for (int i = 10; i < 22; ++i)
        twelve += "03-12-2004 15:03:" + std::to_string(i) + "| b" + std::to_string(i) + "\r\n";
    grow(b, "D:\\Logs\\b.log", twelve);
    EXPECT_TRUE(ui->FireTimer());
    EXPECT_EQ(Bytes(Combined), Merged) << "not before the settle time";
    settled();
    EXPECT_EQ(Bytes(Combined), std::string(Merged) + twelve);
    ASSERT_EQ(ui->ListCount(), 15);
    EXPECT_EQ(ui->ListRow(3), "03-12-2004 15:03:10| b10");
    EXPECT_EQ(ui->TopRow(), 15 - Platform::MemoryUi::RowsInSight);
    EXPECT_EQ(ui->Grown(), 1);
    const std::string bPath = Platform::HostPath("D:\\Logs\\b.log"), aPath = Platform::HostPath("D:\\Logs\\a.log");
    EXPECT_EQ(Window::RowToolTip(14), bPath + ", line 13\r\n\r\n03-12-2004 15:03:21| b21");
    EXPECT_EQ(Window::FileColour(ui->ListSource()->FileOf(14)), Window::FileColour(1));

    // Scrolled up by the user: the list stays where it is.
    ui->ScrollTo(0);
    grow(a, "D:\\Logs\\a.log", "03-12-2004 15:03:30| a3\r\n  more of a3\r\n");
    settled();
    const std::string a3 = "03-12-2004 15:03:30| a3\r\n  more of a3\r\n";
    EXPECT_EQ(Bytes(Combined), std::string(Merged) + twelve + a3);
    ASSERT_EQ(ui->ListCount(), 16);
    EXPECT_EQ(ui->ListRow(15), "03-12-2004 15:03:30| a3\r\n  more of a3");
    EXPECT_EQ(Window::RowToolTip(15), aPath + ", line 4\r\n\r\n03-12-2004 15:03:30| a3\r\n  more of a3");
    EXPECT_EQ(ui->TopRow(), 0);
    EXPECT_EQ(Window::LastMerge.entries, 16u) << "the caption's tooltip counts them";

    // A line without its line end is never written, not even when the
    // item is unchecked; what the files gain meanwhile is read once the
    // item is checked again, from where the reading stood.
    grow(a, "D:\\Logs\\a.log", "03-12-2004 15:03:31| a4");
    settled();
    ASSERT_TRUE(Window::Run(Window::Command::Follow));
    EXPECT_FALSE(Window::Following());
    EXPECT_EQ(ui->TimerInterval(), 0);
    EXPECT_EQ(Bytes(Combined), std::string(Merged) + twelve + a3);
    grow(a, "D:\\Logs\\a.log", "\r\n");
    grow(b, "D:\\Logs\\b.log", "03-12-2004 15:03:32| b32\r\n");
    ASSERT_TRUE(Window::Run(Window::Command::Follow));
    settled();
    EXPECT_EQ(Bytes(Combined),
              std::string(Merged) + twelve + a3 + "03-12-2004 15:03:31| a4\r\n03-12-2004 15:03:32| b32\r\n");
    EXPECT_EQ(Window::RowToolTip(17), bPath + ", line 14\r\n\r\n03-12-2004 15:03:32| b32");

    // A drop lets go of those files and follows the new merge.
    machine.PutFile("D:\\Logs\\c.log", "03-12-2004 16:00:00| c1\r\n");
    ASSERT_TRUE(Window::Drop(Control::ListBox, {{"D:\\Logs\\c.log"}}));
    EXPECT_EQ(Bytes(Combined), "03-12-2004 16:00:00| c1\r\n");
    grow(b, "D:\\Logs\\b.log", "03-12-2004 15:03:40| not followed any more\r\n");
    machine.PutFile("D:\\Logs\\c.log", "03-12-2004 16:00:00| c1\r\n03-12-2004 16:00:01| c2\r\n");
    settled();
    EXPECT_EQ(Bytes(Combined), "03-12-2004 16:00:00| c1\r\n03-12-2004 16:00:01| c2\r\n");
    EXPECT_EQ(ui->ListCount(), 2);

    // Closing the window writes what is complete, settled or not.
    machine.PutFile("D:\\Logs\\c.log",
                    "03-12-2004 16:00:00| c1\r\n03-12-2004 16:00:01| c2\r\n03-12-2004 16:00:02| c3\r\n");
    EXPECT_TRUE(ui->FireTimer());
    Window::Form_Unload();
    EXPECT_EQ(Bytes(Combined), "03-12-2004 16:00:00| c1\r\n03-12-2004 16:00:01| c2\r\n03-12-2004 16:00:02| c3\r\n");
    EXPECT_FALSE(Window::Following());
}

// "Combined.txt" that cannot be written to ends the following with the
// command line's message in a box; nothing is counted as written.
TEST_F(WindowDrop, FollowThatCannotWriteSaysSoAndEnds) {
    ASSERT_TRUE(Window::Drop(Control::ListBox, {{"D:\\Logs\\b.log"}}));
    ASSERT_TRUE(Window::Run(Window::Command::Follow));
    machine.PutFile("D:\\Logs\\b.log", "03-12-2004 15:03:08| b1\r\n03-12-2004 15:03:09| b2\r\n");
    ASSERT_TRUE(ui->FireTimer());
    machine.FailNth(Platform::MemoryBackend::Fault::Write, 1, "No space left on device", true);
    machine.Advance(1.5);
    ASSERT_TRUE(ui->FireTimer());
    machine.FailNth(Platform::MemoryBackend::Fault::Write, 0);
    EXPECT_FALSE(Window::Following());
    EXPECT_EQ(ui->TimerInterval(), 0);
    ASSERT_EQ(ui->MessageBoxes().size(), 1u);
    EXPECT_EQ(ui->MessageBoxes()[0].text,
              std::string("plaitor: cannot write ") + Combined + ": No space left on device");
    EXPECT_EQ(Bytes(Combined), "03-12-2004 15:03:08| b1\r\n");
    EXPECT_EQ(ui->ListCount(), 1);
    EXPECT_EQ(Window::LastMerge.entries, 1u);
}

}  // namespace
