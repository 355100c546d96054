// The native window on the memory machine: a real window with its controls
// (Windows or Wine, in a display), real OLE drops, resizes and closes; their
// effects show in the machine's files.
#include "win32/main_window.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cmath>
#include <memory>
#include <string>

#include "data/data.h"
#include "file/file.h"
#include "format/text.h"
#include "platform/memory.h"
#include "status/status.h"
#include "win32/ole_data.h"
#include "window.h"
#include "window_adapter.h"

#include <commctrl.h>

namespace {

using PlaitorWin32::MainWindow;
using Platform::Control;

using TestSupport::Combined;
using TestSupport::CountedRows;
using TestSupport::Merged;
using TestSupport::Settings;
using TestSupport::Status;

class Win32WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        OleInitialize(nullptr);
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
    }
    static void TearDownTestSuite() { OleUninitialize(); }

    void TearDown() override {
        Platform::InstallUi(nullptr);
        window.reset();
        Platform::InstallBackend(nullptr);
        machine.reset();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {}
    }

    // A fresh machine and module state, the window designed and loaded with
    // the stored window state (empty: no settings file).
    void StartWindow(const std::string& storedState = "") {
        machine = std::make_unique<Platform::MemoryBackend>();
        Platform::InstallBackend(machine.get());
        machine->SetClockStep(0.05);
        Data::ResetModuleState();
        File::ResetModuleState();
        STATUS::ResetModuleState();
        Window::ResetModuleState();
        if (!storedState.empty()) {
            machine->PutFile("C:\\FileLoc", std::string("Plaitor settings=") + Settings + "\r\n");
            machine->PutFile(Settings, "Window state=" + storedState + "\r\n");
        }
        machine->PutFile("Z:\\logs\\a.log", "03-12-2004 15:03:09| a2\r\n03-12-2004 15:03:07| a1\r\ncontinued\r\n");
        machine->PutFile("Z:\\logs\\b.log", "03-12-2004 15:03:08| b1\r\n");
        machine->PutFile(Combined, "previous\r\n");

        window = std::make_unique<MainWindow>();
        ASSERT_TRUE(window->Created());
        Platform::InstallUi(window.get());
        Window::ApplyDesign();
        window->Load();
        Pump();
    }

    void Pump() {
        for (int i = 0; i < 5; ++i) {
            window->DoEvents();
            Sleep(10);
        }
    }

    std::string Bytes(const std::string& path) { return machine->FileBytes(path).value_or("<missing>"); }

    std::string Stored(const std::string& path, const std::string& key) {
        std::string bytes = Bytes(path);
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::size_t end = bytes.find("\r\n", at);
            if (end == std::string::npos) end = bytes.size();
            std::string line = bytes.substr(at, end - at);
            std::size_t equals = line.find('=');
            if (equals != std::string::npos && Text::EqualNoCase(Text::Trim(line.substr(0, equals)), key))
                return Text::Trim(line.substr(equals + 1));
            at = end + 2;
        }
        return "<none>";
    }

    HWND Child(int id) const { return GetDlgItem(window->Handle(), id); }

    int Pixels(std::int32_t twips, bool horizontal) {
        HDC screen = GetDC(nullptr);
        int dpi = GetDeviceCaps(screen, horizontal ? LOGPIXELSX : LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        return static_cast<int>(std::lround(twips * dpi / 1440.0));
    }

    RECT PlaceOf(HWND child) {
        RECT box{};
        GetWindowRect(child, &box);
        MapWindowPoints(nullptr, window->Handle(), reinterpret_cast<POINT*>(&box), 2);
        return box;
    }

    // An OLE drag and drop onto a control, the drop source dropping soon
    // where the cursor is; the effect the target chose.
    DWORD DragAndDrop(HWND target, IDataObject* data) {
        SetForegroundWindow(window->Handle());
        RECT box{};
        GetWindowRect(target, &box);
        POINT at{(box.left + box.right) / 2, (box.top + box.bottom) / 2}, now{};
        // The cursor is placed for the drag; the display may take a moment.
        for (int i = 0; i < 100 && (!GetCursorPos(&now) || now.x != at.x || now.y != at.y); ++i) {
            SetCursorPos(at.x, at.y);
            Pump();
        }
        EXPECT_TRUE(now.x == at.x && now.y == at.y) << "the cursor could not be placed";
        IDropSource* source = PlaitorWin32::MakeDropSource(true);
        DWORD effect = DROPEFFECT_NONE;
        DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
        source->Release();
        data->Release();
        return effect;
    }

    std::unique_ptr<Platform::MemoryBackend> machine;
    std::unique_ptr<MainWindow> window;
};

TEST_F(Win32WindowTest, StartsDesignedInTheStoredState) {
    struct {
        const char* stored;
        int state;
    } cases[] = {{"", 0}, {"0", 0}, {"1", 1}, {"2", 2}, {"1.5", 2}};
    for (const auto& c : cases) {
        StartWindow(c.stored);
        HWND handle = window->Handle();
        EXPECT_TRUE(IsWindowVisible(handle)) << c.stored;
        EXPECT_EQ(window->GetWindowState(), c.state) << c.stored;
        EXPECT_EQ(IsIconic(handle) != 0, c.state == 1) << c.stored;
        EXPECT_EQ(IsZoomed(handle) != 0, c.state == 2) << c.stored;
        wchar_t caption[64] = {};
        GetWindowTextW(handle, caption, 64);
        EXPECT_STREQ(caption, L"QIRO Plaitor utility v100");
        GetWindowTextW(Child(PlaitorWin32::LabelId), caption, 64);
        EXPECT_STREQ(caption, L"Drag and drop in log files, please...");
        EXPECT_TRUE(window->IsVisible(Control::TextBox));
        EXPECT_FALSE(window->IsVisible(Control::ListBox));
        RECT text = PlaceOf(Child(PlaitorWin32::TextBoxId));
        EXPECT_EQ(text.left, Pixels(120, true));
        EXPECT_EQ(text.top, Pixels(120, false));
        EXPECT_EQ(Stored(Status, "Plaitor running"), "Yes");
        // Being shown is a resize: the state is stored.
        EXPECT_EQ(Stored(Settings, "Window state"), std::to_string(c.state)) << c.stored;
        TearDown();
    }
}

TEST_F(Win32WindowTest, ResizesLayTheControlsOutAndStoreTheState) {
    StartWindow();
    HWND handle = window->Handle();
    SetWindowPos(handle, nullptr, 0, 0, Pixels(8000, true), Pixels(6000, false), SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    RECT outer{};
    GetWindowRect(handle, &outer);
    std::int32_t width = window->GetGeometry(Control::Window, Platform::Edge::Width);
    std::int32_t height = window->GetGeometry(Control::Window, Platform::Edge::Height);
    EXPECT_NEAR(width, 8000, 20);
    RECT text = PlaceOf(Child(PlaitorWin32::TextBoxId));
    RECT list = PlaceOf(Child(PlaitorWin32::ListBoxId));
    RECT label = PlaceOf(Child(PlaitorWin32::LabelId));
    EXPECT_NEAR(text.right - text.left, Pixels(width - 360, true), 1);
    EXPECT_NEAR(text.bottom - text.top, Pixels(height - 840, false), 1);
    EXPECT_NEAR(list.bottom - list.top, Pixels(height - 600, false), 1);
    EXPECT_NEAR(label.top, Pixels(height - 840 + 240, false), 1) << "below the text box";
    EXPECT_GT(label.right - label.left, 0) << "sized to its text";

    window->SetWindowState(Platform::StateMaximised);
    Pump();
    EXPECT_TRUE(IsZoomed(handle));
    EXPECT_EQ(Stored(Settings, "Window state"), "2");
    EXPECT_FALSE(window->SetWindowState(3));
}

TEST_F(Win32WindowTest, ADropOfFilesMergesThemFromTheMessageLoop) {
    StartWindow();
    HWND text = Child(PlaitorWin32::TextBoxId);
    DWORD effect = DragAndDrop(text, PlaitorWin32::MakeFileData({"Z:\\logs\\a.log", "Z:\\logs\\b.log"}));
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY)) << "a copy, never a move";
    EXPECT_EQ(Bytes(Combined), "previous\r\n") << "the merge waits for the message loop";
    Pump();
    EXPECT_EQ(Bytes(Combined), Merged);
    EXPECT_TRUE(window->IsVisible(Control::ListBox));
    EXPECT_FALSE(window->IsVisible(Control::TextBox));
    EXPECT_EQ(SendMessageW(Child(PlaitorWin32::ListBoxId), LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(window->ListRow(0), "03-12-2004 15:03:07| a1\r\ncontinued");
    ASSERT_FALSE(machine->StartedCommands().empty());
    EXPECT_EQ(machine->StartedCommands().back().commandLine, std::string("Start ") + Combined);
    // The caption's tooltip tells what the merge gave, through a tooltip
    // window of the main window's.
    const std::string summary = Window::MergeSummary(Window::LastMerge);
    EXPECT_EQ(summary.rfind("3 entries from 2 files", 0), 0u) << summary;
    EXPECT_EQ(window->GetToolTip(Control::Label), summary);
    struct Found {
        HWND owner, tip = nullptr;
    } found{window->Handle()};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND candidate, LPARAM data) -> BOOL {
            auto* f = reinterpret_cast<Found*>(data);
            wchar_t name[64] = {};
            GetClassNameW(candidate, name, 64);
            if (std::wstring(name) == TOOLTIPS_CLASSW && GetWindow(candidate, GW_OWNER) == f->owner) f->tip = candidate;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    ASSERT_NE(found.tip, nullptr);
    EXPECT_EQ(SendMessageW(found.tip, TTM_GETTOOLCOUNT, 0, 0), 1);

    // Text dragged onto the list is a drop without files: an empty merge.
    effect = DragAndDrop(Child(PlaitorWin32::ListBoxId), PlaitorWin32::MakeTextData("03-12-2004| text"));
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    Pump();
    EXPECT_EQ(Bytes(Combined), "");
    EXPECT_EQ(window->ListCount(), 0);
}

TEST_F(Win32WindowTest, DropsAreRefusedBeforeLoadingAndOnTheCaption) {
    machine = std::make_unique<Platform::MemoryBackend>();
    Platform::InstallBackend(machine.get());
    window = std::make_unique<MainWindow>();
    Platform::InstallUi(window.get());
    EXPECT_FALSE(window->AcceptsDrops()) << "not loaded";
    window.reset();
    StartWindow();
    EXPECT_TRUE(window->AcceptsDrops());
    HWND label = Child(PlaitorWin32::LabelId);
    DWORD effect = DragAndDrop(label, PlaitorWin32::MakeFileData({"Z:\\logs\\a.log"}));
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE)) << "the status caption takes no drop";
    Pump();
    EXPECT_EQ(Bytes(Combined), "previous\r\n");
}

TEST_F(Win32WindowTest, AMillionRowsCostOnlyTheRowsShown) {
    StartWindow();
    auto rows = std::make_shared<CountedRows>(1000000);
    window->SetVisible(Control::ListBox, true);
    window->ListAssign(rows);
    HWND list = Child(PlaitorWin32::ListBoxId);
    UpdateWindow(list);
    Pump();
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1000000);
    EXPECT_TRUE(window->ListSelect(999999));
    UpdateWindow(list);
    Pump();
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 999999);
    EXPECT_LT(rows->asked, 5000) << "rows are made only to be shown";
    EXPECT_EQ(window->ListRow(999999), "row 999999| entry");
    EXPECT_FALSE(window->ListSelect(1000000));
}

TEST_F(Win32WindowTest, TheTextBoxGivesBackTheBytesItWasGiven) {
    StartWindow();
    const std::string bytes = "a\rb\r\nc\nd caf\xE9";
    window->TextBoxSet(bytes);
    EXPECT_EQ(window->TextBoxGet(), bytes);
    wchar_t shown[64] = {};
    GetWindowTextW(Child(PlaitorWin32::TextBoxId), shown, 64);
    EXPECT_EQ(std::wstring(shown).substr(0, 10), L"a\r\nb\r\nc\r\nd") << "every line end shown as one";
    SetWindowTextW(Child(PlaitorWin32::TextBoxId), L"typed");
    EXPECT_EQ(window->TextBoxGet(), "typed");
}

TEST_F(Win32WindowTest, ClosingUnregistersAndEndsTheProgram) {
    StartWindow();
    PostMessageW(window->Handle(), WM_CLOSE, 0, 0);
    Pump();
    EXPECT_TRUE(window->ProgramEnded());
    EXPECT_FALSE(IsWindowVisible(window->Handle()));
    EXPECT_EQ(Stored(Status, "Plaitor running"), "No");
    EXPECT_EQ(window->Run(), 0) << "the message loop has ended";
}

}  // namespace
