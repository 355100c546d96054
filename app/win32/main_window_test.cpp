// The native window on the memory machine: a real window with its controls
// (Windows or Wine, in a display), real OLE drops, resizes and closes; their
// effects show in the machine's files.
#include "win32/main_window.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <dlgs.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "format/text.h"
#include "platform/memory.h"
#include "platform/win32.h"
#include "status/status.h"
#include "win32/ole_data.h"
#include "window.h"
#include "window_adapter.h"
#include "window_menu.h"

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

    // A drop of the two test logs on the list, merged.
    void MergeTheLogs() {
        ASSERT_TRUE(Window::Drop(Control::ListBox, {{"Z:\\logs\\a.log", "Z:\\logs\\b.log"}}));
        Pump();
        ASSERT_EQ(Bytes(Combined), Merged);
        ASSERT_EQ(SendMessageW(Child(PlaitorWin32::ListBoxId), LVM_GETITEMCOUNT, 0, 0), 3);
    }

    // Selects exactly these rows of the list, as a user's clicks would.
    void SelectRows(std::initializer_list<int> rows) {
        HWND list = Child(PlaitorWin32::ListBoxId);
        LVITEMW none{};
        none.stateMask = LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
        for (int row : rows) {
            LVITEMW item{};
            item.stateMask = LVIS_SELECTED;
            item.state = LVIS_SELECTED;
            SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        }
    }

    // The clipboard's UTF-16 text ("<none>" without one).
    static std::wstring ClipboardText() {
        if (!OpenClipboard(nullptr)) return L"<not opened>";
        std::wstring text = L"<none>";
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (auto* at = static_cast<const wchar_t*>(GlobalLock(data))) {
                text = at;
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
        return text;
    }

    // The Ctrl key as the thread's keyboard state has it.
    static void HoldControl(bool held) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_CONTROL] = keys[VK_LCONTROL] = held ? 0x80 : 0;
        SetKeyboardState(keys);
    }

    // A key pressed in a control, with or without Ctrl, through the
    // message loop.
    void PressKey(HWND control, WPARAM key, bool withControl) {
        HoldControl(withControl);
        LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC)) << 16;
        PostMessageW(control, WM_KEYDOWN, key, scan | 1);
        PostMessageW(control, WM_KEYUP, key, scan | 1 | (1u << 30) | (1u << 31));
        Pump();
        HoldControl(false);
    }

    std::unique_ptr<Platform::MemoryBackend> machine;
    std::unique_ptr<MainWindow> window;
};

// What a modal loop of the window's thread (a popup menu, a dialog) is to
// be served with, from a timer that runs inside that loop: `serve` is asked
// on every tick until it says it is done. After `patience` ticks the loop is
// ended all the same (a menu closed, a dialog cancelled), so that a test
// cannot hang.
struct ModalServer {
    std::function<bool()> serve;
    int patience = 1000;  // ticks of 30 ms: half a minute, for a loaded machine
    int ticks = 0;
    bool done = false;
    bool ended = false;
};
ModalServer* server = nullptr;

void CALLBACK ServeModal(HWND, UINT, UINT_PTR, DWORD) {
    if (!server) return;
    if (!server->done) server->done = server->serve();
    if (++server->ticks < server->patience) return;
    server->ended = true;
    EndMenu();
    if (HWND dialog = FindWindowW(L"#32770", nullptr)) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

// Runs `modal`, which enters a modal loop, while `serve` is asked each tick:
// whether `serve` was done and the loop ended by itself.
bool ServedWhile(const std::function<bool()>& serve, const std::function<void()>& modal) {
    ModalServer served{serve};
    server = &served;
    UINT_PTR timer = SetTimer(nullptr, 0, 30, ServeModal);
    modal();
    KillTimer(nullptr, timer);
    server = nullptr;
    return served.done && !served.ended;
}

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

TEST_F(Win32WindowTest, TheListGivesTheRowsSelectedInIt) {
    StartWindow();
    MergeTheLogs();
    SelectRows({});
    EXPECT_TRUE(window->ListSelection().empty());
    SelectRows({2, 0});
    EXPECT_EQ(window->ListSelection(), (std::vector<std::int64_t>{0, 2})) << "several rows, ascending";
    EXPECT_EQ(Platform::ListSelection(), (std::vector<std::int64_t>{0, 2})) << "the installed Ui";
    // Selecting a row from the logic leaves it the only one selected.
    EXPECT_TRUE(window->ListSelect(1));
    EXPECT_EQ(window->ListSelection(), (std::vector<std::int64_t>{1}));
    window->ListClear();
    EXPECT_TRUE(window->ListSelection().empty()) << "no rows, no selection";
}

TEST_F(Win32WindowTest, TheClipboardTakesTheTextAsUtf16) {
    StartWindow();
    struct {
        const char* bytes;
        const wchar_t* text;
    } cases[] = {
        {"one line", L"one line"},
        {"first\r\nsecond\r\n", L"first\r\nsecond\r\n"},
        {"caf\xC3\xA9 \xE2\x82\xAC\r\n\r\nlast", L"caf\u00e9 \u20ac\r\n\r\nlast"},
        {"", L""},
    };
    for (const auto& c : cases) {
        window->SetClipboardText(c.bytes);
        EXPECT_EQ(ClipboardText(), c.text) << c.bytes;
    }
}

TEST_F(Win32WindowTest, CopyPutsTheSelectedRowsOnTheClipboard) {
    StartWindow();
    MergeTheLogs();
    window->SetClipboardText("before");
    SelectRows({});
    EXPECT_FALSE(Window::Run(Window::Command::Copy)) << "nothing selected";
    EXPECT_EQ(ClipboardText(), L"before");
    SelectRows({0, 2});
    EXPECT_TRUE(Window::Run(Window::Command::Copy));
    EXPECT_EQ(ClipboardText(), L"03-12-2004 15:03:07| a1\r\ncontinued\r\n03-12-2004 15:03:09| a2\r\n");
}

TEST_F(Win32WindowTest, CtrlCCopiesTheListsRowsAndTheTextBoxsOwnSelection) {
    StartWindow();
    MergeTheLogs();
    HWND list = Child(PlaitorWin32::ListBoxId);
    window->SetClipboardText("before");
    SelectRows({1});
    PressKey(list, 'C', false);
    EXPECT_EQ(ClipboardText(), L"before") << "C without Ctrl";
    EXPECT_EQ(window->ListSelection(), (std::vector<std::int64_t>{1})) << "a typed letter finds no row";
    PressKey(list, 'C', true);
    EXPECT_EQ(ClipboardText(), L"03-12-2004 15:03:08| b1\r\n");

    // In the text box the edit control copies its own selection (at the
    // character that the key becomes): the key itself runs no command there.
    window->SetVisible(Control::TextBox, true);
    HWND text = Child(PlaitorWin32::TextBoxId);
    window->TextBoxSet("typed words");
    SendMessageW(text, EM_SETSEL, 6, 11);
    window->SetClipboardText("before");
    HoldControl(true);
    SendMessageW(text, WM_KEYDOWN, 'C', 1);
    HoldControl(false);
    EXPECT_EQ(ClipboardText(), L"before") << "the list's rows were copied from the text box";
    PressKey(text, 'C', true);
    EXPECT_EQ(ClipboardText(), L"words");
}

TEST(Win32ContextMenu, ShowsTheItemsAsTheyAre) {
    using Window::Command;
    using Window::MenuItem;
    const std::vector<MenuItem> items = {
        {Command::OpenLogs, "Open log files...", "Ctrl+O", false, false, true},
        {Command::OpenCombined, "Open \"Combined.txt\"", "", false, false, false},
        {{}, "", "", false, false, false},
        {Command::OrderByTime, "Order by time stamps", "", true, true, true},
        {Command::Copy, "Copy", "Ctrl+C", true, false, true},
        {Command::ShowCombinedFolder, "Show R&D in caf\xC3\xA9", "", false, true, true},
        {{}, "3 entries from 2 files", "", false, false, true},
    };
    struct {
        const wchar_t* text;
        UINT id;
        bool separator, grayed, checked;
    } expected[] = {
        {L"Open log files...\tCtrl+O", 0x5000 + static_cast<UINT>(Command::OpenLogs), false, false, false},
        {L"Open \"Combined.txt\"", 0x5000 + static_cast<UINT>(Command::OpenCombined), false, true, false},
        {L"", 0, true, false, false},
        {L"Order by time stamps", 0x5000 + static_cast<UINT>(Command::OrderByTime), false, false, true},
        {L"Copy\tCtrl+C", 0x5000 + static_cast<UINT>(Command::Copy), false, false, false},
        // "&" shows as itself; only a checkable item shows a check.
        {L"Show R&&D in caf\u00e9", 0x5000 + static_cast<UINT>(Command::ShowCombinedFolder), false, false, false},
        {L"3 entries from 2 files", 0, false, true, false},
    };
    HMENU menu = PlaitorWin32::BuildContextMenu(items);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), static_cast<int>(std::size(expected)));
    for (UINT i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        wchar_t text[128] = {};
        GetMenuStringW(menu, i, text, 128, MF_BYPOSITION);
        EXPECT_STREQ(text, e.text) << i;
        UINT state = GetMenuState(menu, i, MF_BYPOSITION);
        EXPECT_EQ((state & MF_SEPARATOR) != 0, e.separator) << i;
        if (!e.separator) {
            EXPECT_EQ((state & MF_GRAYED) != 0, e.grayed) << i;
        }
        EXPECT_EQ((state & MF_CHECKED) != 0, e.checked) << i;
        if (!e.separator) {
            EXPECT_EQ(GetMenuItemID(menu, static_cast<int>(i)), e.id) << i;
        }
        if (e.id) {
            EXPECT_EQ(PlaitorWin32::CommandOfMenuId(e.id), items[i].command) << i;
        }
    }
    DestroyMenu(menu);
    EXPECT_FALSE(PlaitorWin32::CommandOfMenuId(0).has_value()) << "a dismissed menu";
    EXPECT_FALSE(PlaitorWin32::CommandOfMenuId(0x5000 + 5).has_value());
}

TEST_F(Win32WindowTest, TheContextMenuOpensOnTheListAndRunsTheChosenCommand) {
    StartWindow("0");
    MergeTheLogs();
    SelectRows({0});
    HWND list = Child(PlaitorWin32::ListBoxId);
    const std::vector<Window::MenuItem> items = Window::ContextMenu();
    // The menu key on the list; once the menu is up, keys for it: Escape
    // closes it without a command.
    int shown = -1;
    std::wstring last;
    auto choose = [&](std::vector<WPARAM> keys) {
        return [&, keys] {
            HWND popup = FindWindowW(L"#32768", nullptr);
            if (!popup || !IsWindowVisible(popup)) return false;
            auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
            shown = menu ? GetMenuItemCount(menu) : -2;
            wchar_t text[128] = {};
            if (menu) GetMenuStringW(menu, static_cast<UINT>(shown - 1), text, 128, MF_BYPOSITION);
            last = text;
            for (WPARAM key : keys) PostMessageW(window->Handle(), WM_KEYDOWN, key, 1);
            return true;
        };
    };
    EXPECT_TRUE(ServedWhile(choose({VK_ESCAPE}), [&] {
        SendMessageW(window->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), -1);
    })) << "the menu came up";
    EXPECT_EQ(shown, static_cast<int>(items.size())) << "the core's items";
    EXPECT_EQ(last, Platform::WideText(items.back().text)) << "the merge's summary last";
    EXPECT_EQ(Stored(Settings, "Merge order"), "<none>") << "closed without a command";

    // Up to the last item (the summary line), Up again over the separator
    // to "Order by time stamps", and Enter.
    ASSERT_EQ(items[items.size() - 3].command, Window::Command::OrderByTime);
    EXPECT_TRUE(ServedWhile(choose({VK_UP, VK_UP, VK_RETURN}), [&] {
        SendMessageW(window->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), -1);
    }));
    EXPECT_EQ(Stored(Settings, "Merge order"), "time");
    EXPECT_TRUE(Window::ContextMenu()[items.size() - 3].checked);
}

// The open dialog of the window's thread, when it is up.
HWND OpenDialog() {
    HWND dialog = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND candidate, LPARAM found) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(candidate, name, 16);
            if (std::wstring(name) != L"#32770" || !IsWindowVisible(candidate)) return TRUE;
            *reinterpret_cast<HWND*>(found) = candidate;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&dialog));
    return dialog;
}

// Types into the file name box of the open dialog and presses Open.
void TypeAndOpen(HWND dialog, const std::wstring& text) {
    HWND box = GetDlgItem(dialog, cmb13);
    if (!box) box = GetDlgItem(dialog, edt1);
    SetWindowTextW(box, text.c_str());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

TEST_F(Win32WindowTest, CtrlOOpensTheFileDialogAndMergesTheChosenFiles) {
    StartWindow();
    HWND text = Child(PlaitorWin32::TextBoxId);
    window->TextBoxSet("kept");
    std::wstring title;
    EXPECT_TRUE(ServedWhile(
        [&] {
            HWND dialog = OpenDialog();
            if (!dialog) return false;
            wchar_t caption[64] = {};
            GetWindowTextW(dialog, caption, 64);
            title = caption;
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            return true;
        },
        [&] { PressKey(text, 'O', true); }))
        << "the dialog came up";
    EXPECT_EQ(title, L"Open log files");
    EXPECT_EQ(Bytes(Combined), "previous\r\n") << "a cancel merges nothing";
    EXPECT_EQ(window->TextBoxGet(), "kept") << "Ctrl+O typed nothing";

    // Two real files chosen in their folder: the machine holds the same
    // paths, so the merge reads them as a drop of them would.
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    std::wstring folder = std::wstring(temp) + L"plaitor-open-dialog";
    CreateDirectoryW(folder.c_str(), nullptr);
    wchar_t full[MAX_PATH] = {};
    ASSERT_GT(GetLongPathNameW(folder.c_str(), full, MAX_PATH), 0u);
    folder = full;
    const std::wstring names[] = {L"a.log", L"b.log"};
    for (const std::wstring& name : names) {
        std::wstring path = folder + L"\\" + name;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        machine->PutFile(PlaitorWin32::PathText(path), Bytes("Z:\\logs\\" + Platform::NarrowText(name)));
    }
    int step = 0;
    EXPECT_TRUE(ServedWhile(
        [&] {
            HWND dialog = OpenDialog();
            if (!dialog) return false;
            // The folder first, then the names in it.
            TypeAndOpen(dialog, step++ == 0 ? folder : L"\"a.log\" \"b.log\"");
            return step == 2;
        },
        [&] { PressKey(window->Handle(), 'O', true); }))
        << "Ctrl+O on the window's surface";
    Pump();
    EXPECT_EQ(Bytes(Combined), Merged);
    EXPECT_EQ(window->ListCount(), 3);
    for (const std::wstring& name : names) DeleteFileW((folder + L"\\" + name).c_str());
    RemoveDirectoryW(folder.c_str());
}

// The buffer of the open dialog: each part ended by a NUL, and one more.
std::wstring DialogBuffer(const std::vector<std::wstring>& parts) {
    std::wstring buffer;
    for (const std::wstring& part : parts) buffer += part + L'\0';
    return buffer + L'\0';
}

TEST(Win32ChosenPaths, AreFullPathsInTheFormOfDroppedOnes) {
    struct {
        std::vector<std::wstring> parts;  // one full path, or a folder and names
        std::vector<std::string> paths;
    } cases[] = {
        {{L"C:\\logs\\a.log"}, {"C:\\logs\\a.log"}},
        {{L"C:\\logs", L"a.log", L"b.txt"}, {"C:\\logs\\a.log", "C:\\logs\\b.txt"}},
        {{L"C:\\", L"a.log", L"b.log"}, {"C:\\a.log", "C:\\b.log"}},
        {{L"\\\\host\\share\\dir", L"x.log", L"y y.log"},
         {"\\\\host\\share\\dir\\x.log", "\\\\host\\share\\dir\\y y.log"}},
        {{L"C:\\logs", L"a.log", L"D:\\other\\b.log"}, {"C:\\logs\\a.log", "D:\\other\\b.log"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::wstring buffer = DialogBuffer(c.parts);
        EXPECT_EQ(PlaitorWin32::ChosenPaths(buffer.c_str()), c.paths)
            << (c.parts.empty() ? std::string("nothing") : Platform::NarrowText(c.parts[0]));
    }
    EXPECT_TRUE(PlaitorWin32::ChosenPaths(nullptr).empty());

    // Names outside ASCII come out as a drop gives them: the system's text
    // of the wide path, which gives the wide path back.
    const std::wstring folder = L"C:\\d\u00e9j\u00e0", name = L"\u65e5\u672c.log";
    std::wstring buffer = DialogBuffer({folder, name, L"b.log"});
    std::vector<std::string> paths = PlaitorWin32::ChosenPaths(buffer.c_str());
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], PlaitorWin32::PathText(folder + L"\\" + name));
    EXPECT_EQ(Platform::WideText(paths[0]), folder + L"\\" + name);
    EXPECT_EQ(Platform::WideText(paths[1]), folder + L"\\b.log");
}

}  // namespace
