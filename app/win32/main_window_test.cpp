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
#include "win32/clipboard_text.h"
#include "win32/ole_data.h"
#include "window.h"
#include "window_adapter.h"
#include "window_follow.h"
#include "window_menu.h"
#include "window_view.h"

namespace {

using PlaitorWin32::ClipboardText;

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
        // Files a test left followed are let go of while its machine is there.
        Window::StopFollowing();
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

    // The Ctrl key as the thread's keyboard state has it.
    static void HoldControl(bool held) { HoldKeys({VK_CONTROL}, held); }

    // Ctrl or Shift, as the thread's keyboard state has them.
    static void HoldKeys(std::initializer_list<int> held, bool down) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        for (int key : held) {
            keys[key] = down ? 0x80 : 0;
            if (key == VK_CONTROL) keys[VK_LCONTROL] = keys[key];
            if (key == VK_SHIFT) keys[VK_LSHIFT] = keys[key];
        }
        SetKeyboardState(keys);
    }

    // A key pressed in a control, with or without Ctrl, through the
    // message loop.
    void PressKey(HWND control, WPARAM key, bool withControl) {
        Press(control, key, withControl ? std::initializer_list<int>{VK_CONTROL} : std::initializer_list<int>{});
    }

    // A key pressed in a control while Ctrl or Shift are held.
    void Press(HWND control, WPARAM key, std::initializer_list<int> held) {
        HoldKeys(held, true);
        LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC)) << 16;
        PostMessageW(control, WM_KEYDOWN, key, scan | 1);
        PostMessageW(control, WM_KEYUP, key, scan | 1 | (1u << 30) | (1u << 31));
        Pump();
        HoldKeys(held, false);
    }

    // A row's box in the list's client area.
    RECT RowBox(int row) {
        RECT box{};
        box.left = LVIR_BOUNDS;
        SendMessageW(Child(PlaitorWin32::ListBoxId), LVM_GETITEMRECT, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&box));
        return box;
    }

    std::unique_ptr<Platform::MemoryBackend> machine;
    std::unique_ptr<MainWindow> window;
};

// A control's client area as it draws itself (WM_PRINTCLIENT), pixel by
// pixel.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows from the top

    std::uint32_t At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFF000000;  // no colour
        return pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF;
    }
    // Whether a pixel of the box has the colour.
    bool Holds(std::uint32_t rgb, const RECT& box) const {
        for (LONG y = std::max<LONG>(box.top, 0); y < std::min<LONG>(box.bottom, height); ++y)
            for (LONG x = std::max<LONG>(box.left, 0); x < std::min<LONG>(box.right, width); ++x)
                if (At(x, y) == rgb) return true;
        return false;
    }
};

Picture PrintClient(HWND control) {
    RECT client{};
    GetClientRect(control, &client);
    Picture picture{client.right, client.bottom, {}};
    if (picture.width <= 0 || picture.height <= 0) return picture;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    FillRect(memory, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
    GdiFlush();
    const auto* at = static_cast<const std::uint32_t*>(bits);
    picture.pixels.assign(at, at + static_cast<std::size_t>(picture.width) * picture.height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return picture;
}

std::uint32_t RgbOf(COLORREF colour) {
    return static_cast<std::uint32_t>(GetRValue(colour)) << 16 | static_cast<std::uint32_t>(GetGValue(colour)) << 8 |
           GetBValue(colour);
}

// A row source whose first quarter comes from one file, its last quarter
// from another, and whose rows in between alternate in runs of seven.
class TwoFileRows : public CountedRows {
public:
    using CountedRows::CountedRows;
    std::int64_t FileOf(std::int64_t index) const override {
        if (index < Count() / 4) return 0;
        if (index >= Count() - Count() / 4) return 1;
        return (index / 7) % 2;
    }
    std::int64_t LineOf(std::int64_t index) const override { return index + 1; }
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

// "Follow" in the native list: the window's timer runs the steps; rows the
// files gain are added at the end, and the list stays at its end when it
// showed the end, where the user scrolled it otherwise.
TEST_F(Win32WindowTest, FollowAddsRowsAndKeepsTheListAtItsEnd) {
    StartWindow();
    std::string a;
    for (int i = 0; i < 200; ++i)
        a += "03-12-2004 14:" + std::to_string(10 + i / 50) + ":" + std::to_string(10 + i % 50) + "| a\r\n";
    machine->PutFile("Z:\\logs\\a.log", a);
    HWND list = Child(PlaitorWin32::ListBoxId);
    ASSERT_TRUE(Window::Drop(Control::ListBox, {{"Z:\\logs\\a.log", "Z:\\logs\\b.log"}}));
    Pump();
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 201);
    ASSERT_TRUE(Window::Run(Window::Command::Follow));
    window->ListScrollToEnd();
    Pump();
    EXPECT_TRUE(window->ListShowsEnd());
    auto rowsUntil = [&](LRESULT count) {
        // The memory clock moves 50 ms at every reading: the settle time
        // passes within a few of the timer's steps.
        for (int i = 0; i < 300 && SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) != count; ++i) Pump();
        return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    };
    const std::string b = "03-12-2004 15:03:08| b1\r\n03-12-2004 15:04:00| b2\r\n";
    machine->PutFile("Z:\\logs\\b.log", b);
    ASSERT_EQ(rowsUntil(202), 202);
    EXPECT_EQ(window->ListRow(201), "03-12-2004 15:04:00| b2");
    EXPECT_GE(SendMessageW(list, LVM_GETTOPINDEX, 0, 0) + SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), 202)
        << "the last row in sight";
    EXPECT_GT(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 0);

    SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
    Pump();
    ASSERT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 0);
    EXPECT_FALSE(window->ListShowsEnd());
    machine->PutFile("Z:\\logs\\b.log", b + "03-12-2004 15:05:00| b3\r\n");
    ASSERT_EQ(rowsUntil(203), 203);
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 0) << "where the user scrolled";
    const std::string combined = Bytes(Combined);
    EXPECT_EQ(combined.substr(combined.size() - 50), "03-12-2004 15:04:00| b2\r\n03-12-2004 15:05:00| b3\r\n");

    ASSERT_TRUE(Window::Run(Window::Command::Follow));
    EXPECT_FALSE(Window::Following());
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
    // Every command comes back from its item's id; past the last, none.
    const Command commands[] = {
        Command::OpenLogs, Command::OpenCombined, Command::ShowCombinedFolder, Command::Copy,      Command::OrderByTime,
        Command::Find,     Command::FindNext,     Command::FindPrevious,       Command::CloseFind, Command::Follow};
    for (Command command : commands)
        EXPECT_EQ(PlaitorWin32::CommandOfMenuId(PlaitorWin32::MenuIdOf(command)), command) << static_cast<int>(command);
    EXPECT_FALSE(PlaitorWin32::CommandOfMenuId(PlaitorWin32::MenuIdOf(Command::Follow) + 1).has_value());
}

TEST_F(Win32WindowTest, TheContextMenuOpensOnTheListAndRunsTheChosenCommand) {
    StartWindow("0");
    MergeTheLogs();
    SelectRows({0});
    HWND list = Child(PlaitorWin32::ListBoxId);
    const std::vector<Window::MenuItem> items = Window::ContextMenu();
    // The pointer out of the menu's way (an earlier test's click may have
    // left it where the menu comes up, and the item under it would be the
    // one the keys start from).
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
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
    // to "Follow", and Enter; then one further up, "Order by time stamps".
    ASSERT_EQ(items[items.size() - 3].command, Window::Command::Follow);
    EXPECT_TRUE(ServedWhile(choose({VK_UP, VK_UP, VK_RETURN}), [&] {
        SendMessageW(window->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), -1);
    }));
    EXPECT_TRUE(Window::FollowChosen());
    EXPECT_TRUE(Window::Following());
    ASSERT_EQ(items[items.size() - 4].command, Window::Command::OrderByTime);
    EXPECT_TRUE(ServedWhile(choose({VK_UP, VK_UP, VK_UP, VK_RETURN}), [&] {
        SendMessageW(window->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), -1);
    }));
    EXPECT_EQ(Stored(Settings, "Merge order"), "time");
    EXPECT_TRUE(Window::ContextMenu()[items.size() - 4].checked);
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

TEST(Win32ShownPieces, CutARowAtTheHighlightedPlaces) {
    using Pieces = std::vector<PlaitorWin32::ShownPiece>;
    struct {
        const char* row;
        const char* highlight;
        bool matchCase;
        Pieces pieces;
    } cases[] = {
        {"plain row", "", false, {{L"plain row", false}}},
        {"", "x", false, {}},
        {"no such text", "xyz", false, {{L"no such text", false}}},
        {"a1 A1 a1", "a1", false, {{L"a1", true}, {L" ", false}, {L"A1", true}, {L" ", false}, {L"a1", true}}},
        {"a1 A1 a1", "A1", true, {{L"a1 ", false}, {L"A1", true}, {L" a1", false}}},
        {"whole", "WHOLE", false, {{L"whole", true}}},
        {"aaa", "aa", false, {{L"aa", true}, {L"a", false}}},
        // Line ends and tabs as the list shows them, marks kept in place.
        {"x\r\ny\nz\tw", "y", false, {{L"x \u00b6 ", false}, {L"y", true}, {L" \u00b6 z    w", false}}},
        {"tab\there", "\t", false, {{L"tab", false}, {L"    ", true}, {L"here", false}}},
        {"caf\xC3\xA9 bar", "\xC3\xA9", false, {{L"caf", false}, {L"\u00e9", true}, {L" bar", false}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaitorWin32::ShownPieces(c.row, c.highlight, c.matchCase), c.pieces)
            << c.row << " / " << c.highlight;

    // A row that is not UTF-8, where the piece found is: shown as the
    // whole row decodes, unmarked.
    const std::string latin = "caf\xE9 \xC3\xA9";
    EXPECT_EQ(PlaitorWin32::ShownPieces(latin, "\xC3\xA9", false), (Pieces{{Platform::WideText(latin), false}}));

    // A long row shows its first 2,000 bytes, not cutting a character; a
    // place past them is not marked.
    const std::string longRow = std::string(1999, 'a') + "\xC3\xA9" + std::string(3000, 'b') + "needle";
    const Pieces shown = PlaitorWin32::ShownPieces(longRow, "needle", false);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, std::wstring(1999, L'a'));
    EXPECT_FALSE(shown[0].marked);
}

TEST_F(Win32WindowTest, TheFindBarTakesTheBottomOfTheListsPlace) {
    StartWindow();
    MergeTheLogs();
    SetForegroundWindow(window->Handle());
    HWND list = Child(PlaitorWin32::ListBoxId), field = Child(PlaitorWin32::FindFieldId),
         note = Child(PlaitorWin32::FindNoteId);
    ASSERT_TRUE(field && note);
    EXPECT_FALSE(window->FindBarVisible()) << "hidden at start";
    EXPECT_FALSE(IsWindowVisible(field) || IsWindowVisible(note));
    const RECT whole = PlaceOf(list);
    const std::int32_t placedHeight = window->GetGeometry(Control::ListBox, Platform::Edge::Height);
    EXPECT_NEAR(whole.bottom - whole.top, Pixels(placedHeight, false), 1) << "the list fills its place";

    SetWindowTextW(field, L"old");
    ASSERT_TRUE(Window::Run(Window::Command::Find));
    EXPECT_TRUE(window->FindBarVisible());
    EXPECT_TRUE(IsWindowVisible(field) && IsWindowVisible(note));
    EXPECT_EQ(GetFocus(), field);
    DWORD start = 9, end = 9;
    SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 3u) << "its text selected";
    EXPECT_EQ(window->FindBarText(), "old");
    SetWindowTextW(field, L"caf\u00e9");
    EXPECT_EQ(window->FindBarText(), "caf\xC3\xA9") << "in UTF-8";

    // The bar under the list, inside the list's place and the window, above
    // the status caption; the place as the core knows it unchanged.
    auto checkLayout = [&](const char* when) {
        RECT shrunk = PlaceOf(list), box = PlaceOf(field), noted = PlaceOf(note), client{};
        RECT caption = PlaceOf(Child(PlaitorWin32::LabelId)), named = PlaceOf(Child(PlaitorWin32::FindLabelId));
        GetClientRect(window->Handle(), &client);
        const std::int32_t height = window->GetGeometry(Control::ListBox, Platform::Edge::Height);
        int bottom = std::min<int>(shrunk.top + Pixels(height, false), client.bottom);
        if (caption.top > shrunk.top && caption.top < bottom) bottom = caption.top;
        EXPECT_LE(box.bottom, caption.top) << when << ": above the status caption";
        EXPECT_GT(box.bottom - box.top, 10) << when;
        EXPECT_GE(box.top, shrunk.bottom) << when;
        EXPECT_LE(box.bottom, bottom) << when;
        EXPECT_LT(bottom - box.bottom, 3) << when << ": the bar at the bottom";
        EXPECT_EQ(named.left, shrunk.left) << when << ": \"Find:\" first";
        EXPECT_GT(box.left, named.right - 1) << when;
        EXPECT_EQ(noted.top, box.top) << when;
        EXPECT_GT(noted.left, box.right) << when << ": the note beside the field";
        EXPECT_EQ(window->GetGeometry(Control::ListBox, Platform::Edge::Height), height) << when;
    };
    checkLayout("shown");
    SetWindowPos(window->Handle(), nullptr, 0, 0, Pixels(9000, true), Pixels(7000, false), SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    checkLayout("resized");

    // Esc in the field: the bar goes, the list has its place and the focus.
    Press(field, VK_ESCAPE, {});
    EXPECT_FALSE(window->FindBarVisible());
    EXPECT_FALSE(IsWindowVisible(field) || IsWindowVisible(note));
    EXPECT_EQ(GetFocus(), list);
    RECT back = PlaceOf(list);
    EXPECT_NEAR(back.bottom - back.top, Pixels(window->GetGeometry(Control::ListBox, Platform::Edge::Height), false),
                1);

    // The bar belongs to the list: it hides with it, and does not show
    // without it.
    ASSERT_TRUE(Window::Run(Window::Command::Find));
    window->SetVisible(Control::ListBox, false);
    EXPECT_FALSE(window->FindBarVisible());
    EXPECT_FALSE(IsWindowVisible(field));
    window->SetFindBarVisible(true);
    EXPECT_FALSE(window->FindBarVisible()) << "the list is hidden";
    EXPECT_FALSE(IsWindowVisible(field));
}

TEST_F(Win32WindowTest, KeysSearchTheRowsFromTheListAndTheField) {
    StartWindow();
    MergeTheLogs();
    SetForegroundWindow(window->Handle());
    HWND list = Child(PlaitorWin32::ListBoxId), field = Child(PlaitorWin32::FindFieldId),
         note = Child(PlaitorWin32::FindNoteId);
    SelectRows({});
    SetFocus(list);
    PressKey(list, 'F', true);
    ASSERT_TRUE(window->FindBarVisible()) << "Ctrl+F in the list";
    EXPECT_EQ(GetFocus(), field);

    // Typing highlights at once; a text without capitals in either case.
    SetWindowTextW(field, L"| a");
    EXPECT_EQ(window->ListHighlight(), "| a");
    EXPECT_FALSE(window->ListHighlightMatchesCase());

    const std::wstring wrapped = L"Went on from the other end";
    struct {
        const char* what;
        HWND* in;
        WPARAM key;
        bool shift;
        std::int64_t row;
        std::wstring note;
    } steps[] = {
        {"Enter", &field, VK_RETURN, false, 0, L""},
        {"Enter again", &field, VK_RETURN, false, 2, L""},
        {"Enter past the end", &field, VK_RETURN, false, 0, wrapped},
        {"Shift+Enter", &field, VK_RETURN, true, 2, wrapped},
        {"Shift+F3 in the field", &field, VK_F3, true, 0, L""},
        {"F3 in the field", &field, VK_F3, false, 2, L""},
        {"F3 in the list", &list, VK_F3, false, 0, wrapped},
        {"Shift+F3 in the list", &list, VK_F3, true, 2, wrapped},
    };
    for (const auto& step : steps) {
        if (step.shift)
            Press(*step.in, step.key, {VK_SHIFT});
        else
            Press(*step.in, step.key, {});
        EXPECT_EQ(window->ListSelection(), (std::vector<std::int64_t>{step.row})) << step.what;
        wchar_t shown[64] = {};
        GetWindowTextW(note, shown, 64);
        EXPECT_EQ(shown, step.note) << step.what;
    }
    wchar_t typed[16] = {};
    GetWindowTextW(field, typed, 16);
    EXPECT_STREQ(typed, L"| a") << "the keys typed nothing";

    // A capital letter matches as written: nothing holds "A1".
    SetWindowTextW(field, L"A1");
    EXPECT_TRUE(window->ListHighlightMatchesCase());
    Press(field, VK_RETURN, {});
    wchar_t shown[64] = {};
    GetWindowTextW(note, shown, 64);
    EXPECT_STREQ(shown, L"Not found");
    EXPECT_EQ(window->ListSelection(), (std::vector<std::int64_t>{2})) << "the selection stays";

    // Esc closes the bar and takes the highlight away; Ctrl+F on the
    // window's surface brings it back.
    Press(field, VK_ESCAPE, {});
    EXPECT_FALSE(window->FindBarVisible());
    EXPECT_EQ(window->ListHighlight(), "");
    EXPECT_EQ(window->ListSelection(), (std::vector<std::int64_t>{2}));
    PressKey(window->Handle(), 'F', true);
    EXPECT_TRUE(window->FindBarVisible()) << "Ctrl+F on the window";
    EXPECT_EQ(window->ListHighlight(), "A1");
}

TEST_F(Win32WindowTest, RowsShowTheirFilesColourAndTheHighlightedPlaces) {
    StartWindow();
    MergeTheLogs();
    // Wide enough for the whole of every row.
    SetWindowPos(window->Handle(), nullptr, 0, 0, Pixels(12000, true), Pixels(6000, false), SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    HWND list = Child(PlaitorWin32::ListBoxId);
    std::shared_ptr<const Platform::RowSource> source = window->ListSource();
    ASSERT_NE(source, nullptr) << "the merge's rows";
    const std::uint32_t mark = RgbOf(PlaitorWin32::MarkBackColour);
    struct {
        const char* highlight;
        bool marked[3];
    } cases[] = {
        {"", {false, false, false}},    {"a1", {true, false, false}},
        {"| A", {false, false, false}},                                       // as written: no row holds it
        {"15:03", {true, true, true}},  {"continued", {true, false, false}},  // on the row's second line
    };
    for (const auto& c : cases) {
        window->SetListHighlight(c.highlight, Window::MatchesCase(c.highlight));
        const Picture picture = PrintClient(list);
        ASSERT_GT(picture.width, 0);
        for (int row = 0; row < 3; ++row) {
            const RECT box = RowBox(row);
            const int middle = (box.top + box.bottom) / 2;
            EXPECT_EQ(picture.At(box.left + 2, middle), Window::FileColour(source->FileOf(row)))
                << "the band of row " << row;
            EXPECT_EQ(picture.Holds(mark, box), c.marked[row]) << c.highlight << ", row " << row;
        }
    }
    EXPECT_EQ(source->FileOf(0), 0);
    EXPECT_EQ(source->FileOf(1), 1);
    EXPECT_NE(Window::FileColour(0), Window::FileColour(1));

    // Rows without a known file have no band.
    window->ListClear();
    window->ListAppend("plain a1");
    EXPECT_EQ(window->ListSource(), nullptr) << "rows given one by one";
    window->SetListHighlight("a1", false);
    const Picture plain = PrintClient(list);
    const RECT box = RowBox(0);
    EXPECT_EQ(plain.At(box.left + 2, (box.top + box.bottom) / 2), RgbOf(GetSysColor(COLOR_WINDOW)));
    EXPECT_TRUE(plain.Holds(mark, box));
}

TEST_F(Win32WindowTest, TheListsTooltipTellsTheLegendOverTheBandAndTheRowElsewhere) {
    StartWindow();
    MergeTheLogs();
    HWND list = Child(PlaitorWin32::ListBoxId);
    const std::string legend = "Where each row came from:\r\nblue: Z:\\logs\\a.log\r\norange: Z:\\logs\\b.log";
    EXPECT_EQ(Window::FileLegend(), legend);
    const char* rows[] = {
        "Z:\\logs\\a.log, line 2\r\n\r\n03-12-2004 15:03:07| a1\r\ncontinued",
        "Z:\\logs\\b.log, line 1\r\n\r\n03-12-2004 15:03:08| b1",
        "Z:\\logs\\a.log, line 1\r\n\r\n03-12-2004 15:03:09| a2",
    };
    // The tooltip window of the list's, with its one tool.
    HWND tip = reinterpret_cast<HWND>(-1);
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND candidate, LPARAM found) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(candidate, name, 64);
            TOOLINFOW tool{};
            tool.cbSize = TTTOOLINFOW_V2_SIZE;
            tool.hwnd = GetDlgItem(GetWindow(candidate, GW_OWNER), PlaitorWin32::ListBoxId);
            tool.uId = 1;
            if (std::wstring(name) == TOOLTIPS_CLASSW &&
                SendMessageW(candidate, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool)))
                *reinterpret_cast<HWND*>(found) = candidate;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tip));
    ASSERT_NE(tip, reinterpret_cast<HWND>(-1)) << "the list has a tooltip";
    auto toolRect = [&] {
        TOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.hwnd = list;
        tool.uId = 1;
        SendMessageW(tip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool));
        return tool.rect;
    };
    for (int row = 0; row < 3; ++row) {
        const RECT box = RowBox(row);
        const int middle = (box.top + box.bottom) / 2;
        const POINT band{box.left + 1, middle}, text{box.left + 60, middle};
        EXPECT_EQ(window->ListToolTipAt(band), legend) << row;
        EXPECT_EQ(window->ListToolTipAt(text), rows[row]) << row;
        EXPECT_EQ(Window::RowToolTip(row), rows[row]);
        // The pointer moving there: the tool covers that part of the row.
        SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(band.x, band.y));
        RECT part = toolRect();
        EXPECT_TRUE(PtInRect(&part, band) && !PtInRect(&part, text)) << "the band of row " << row;
        EXPECT_EQ(part.top, box.top);
        SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(text.x, text.y));
        part = toolRect();
        EXPECT_TRUE(PtInRect(&part, text) && !PtInRect(&part, band)) << "the text of row " << row;
        EXPECT_EQ(part.right, box.right);
    }
    const RECT last = RowBox(2);
    EXPECT_EQ(window->ListToolTipAt({last.left + 60, last.bottom + 5}), "") << "past the rows";
}

TEST_F(Win32WindowTest, TheOverviewStripShowsWhereEachFilesRowsLie) {
    StartWindow();
    HWND list = Child(PlaitorWin32::ListBoxId), strip = Child(PlaitorWin32::OverviewId);
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(IsWindowVisible(strip)) << "no rows, no strip";
    MergeTheLogs();
    ASSERT_FALSE(window->Overview().empty());
    ASSERT_TRUE(IsWindowVisible(strip));

    // Beside the list, inside the list's place as the core set it.
    const RECT shown = PlaceOf(list), beside = PlaceOf(strip);
    const int placedRight = Pixels(window->GetGeometry(Control::ListBox, Platform::Edge::Left), true) +
                            Pixels(window->GetGeometry(Control::ListBox, Platform::Edge::Width), true);
    EXPECT_NEAR(beside.right, placedRight, 1);
    EXPECT_EQ(beside.left, shown.right);
    EXPECT_EQ(beside.top, shown.top);
    EXPECT_EQ(beside.bottom, shown.bottom);
    EXPECT_NEAR(beside.right - beside.left, Pixels(8 * 15, true), 1);

    // Rows a1 (a.log), b1 (b.log), a2 (a.log): thirds of the strip; a click
    // goes to the row of its height.
    const Picture picture = PrintClient(strip);
    const int height = picture.height;
    ASSERT_GT(height, 30);
    struct {
        int y;
        std::uint32_t colour;
        std::int64_t row;
    } thirds[] = {
        {1, Window::FileColour(0), 0},
        {height / 2, Window::FileColour(1), 1},
        {height - 2, Window::FileColour(0), 2},
    };
    for (const auto& third : thirds) {
        for (int x = 0; x < picture.width; ++x) EXPECT_EQ(picture.At(x, third.y), third.colour) << third.y << "," << x;
        SendMessageW(strip, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, third.y));
        SendMessageW(strip, WM_LBUTTONUP, 0, MAKELPARAM(2, third.y));
        EXPECT_EQ(window->ListSelection(), (std::vector<std::int64_t>{third.row})) << third.y;
    }

    // Cleared: the strip goes and the list fills its place again.
    window->ListClear();
    EXPECT_TRUE(window->Overview().empty());
    EXPECT_FALSE(IsWindowVisible(strip));
    EXPECT_NEAR(PlaceOf(list).right, placedRight, 1);

    // A million rows from two files, one at the top, the other at the
    // bottom, both in between: their colours side by side there; the rows
    // themselves never read.
    auto rows = std::make_shared<TwoFileRows>(1000000);
    window->ListAssign(rows);
    EXPECT_EQ(window->ListSource(), rows);
    ASSERT_TRUE(IsWindowVisible(strip));
    const Picture halves = PrintClient(strip);
    EXPECT_EQ(halves.At(0, 2), Window::FileColour(0));
    EXPECT_EQ(halves.At(halves.width - 1, 2), Window::FileColour(0));
    EXPECT_EQ(halves.At(0, halves.height - 2), Window::FileColour(1));
    EXPECT_EQ(halves.At(0, halves.height / 2), Window::FileColour(0));
    EXPECT_EQ(halves.At(halves.width - 1, halves.height / 2), Window::FileColour(1));
    EXPECT_LT(rows->asked, 5000);

    // A row added one by one: the list has no source, and no strip.
    window->ListAppend("one more");
    EXPECT_EQ(window->ListSource(), nullptr);
    EXPECT_FALSE(IsWindowVisible(strip));
}

}  // namespace
