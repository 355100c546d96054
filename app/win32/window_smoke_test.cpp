// Smoke test of the real program's native window, on Windows or under Wine
// (in a display):
//
//   win32_window_smoke PLAITOR_EXE SCREENSHOT_PNG
//
// It copies plaitor.exe into a fresh folder (its run directory), starts it
// without arguments and checks that its window appears with its caption and
// its three controls; drops two log files on the text box with OLE drag and
// drop (the cursor placed on the text box, the drop source dropping there
// without a mouse button); waits for "Combined.txt" with the merged entries;
// clicks the overview strip beside the list; searches the rows with the find
// bar (Ctrl+F, a text put in its field, Enter) and checks the row found,
// the note and, on screen, the highlight and the files' colours; hovers a
// row and its colour band for their tooltips; closes the bar with Esc and
// copies the row found with Ctrl+C; saves a screenshot of the window with
// the find bar open; closes it with WM_CLOSE; and checks that the
// program ended with status 0 and is recorded as not running in the status
// registry. The file opened after the merge by the program associated with
// ".txt" is looked for: it must not have taken the focus.
//
// Exit status 0 when every check passed, 1 when one failed, 77 (skipped)
// when no window can be created here.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "win32/main_window.h"
#include "window_merge.h"

#include <commctrl.h>

#include "platform/win32.h"
#include "status/status.h"
#include "win32/clipboard_text.h"
#include "win32/ole_data.h"
#include "win32/png.h"

namespace {

using PlaitorWin32::ClipboardText;

int failures = 0;

void Check(bool condition, const std::string& what) {
    std::printf("%s: %s\n", condition ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!condition) ++failures;
}

std::wstring Wide(const std::string& text) { return Platform::WideText(text); }
std::string Narrow(const std::wstring& text) { return Platform::NarrowText(text); }

// A path given by the test runner: under Wine a Unix path becomes the
// Windows path of the same file.
std::wstring WindowsPath(const std::string& argument) {
    if (!argument.empty() && argument[0] == '/') {
        using DosName = wchar_t*(CDECL*)(const char*);
        auto convert = reinterpret_cast<DosName>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
        if (convert) {
            wchar_t* dos = convert(argument.c_str());
            if (dos) {
                std::wstring path(dos);
                HeapFree(GetProcessHeap(), 0, dos);
                return path;
            }
        }
    }
    return Wide(argument);
}

template <typename Condition>
bool WaitFor(Condition condition, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (condition()) return true;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(50);
    }
    return condition();
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// A window's text as the window itself gives it (another process's edit
// control or tooltip keeps its text to itself for GetWindowText).
std::wstring TextOf(HWND window) {
    wchar_t text[8192] = {};
    DWORD_PTR got = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &got);
    return text;
}

struct Search {
    DWORD process;
    std::wstring className;
    HWND found;
};

HWND TopWindowOf(DWORD process, const std::wstring& className) {
    Search search{process, className, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if ((s->process == 0 || owner == s->process) && ClassOf(window) == s->className) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool written =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
    CloseHandle(file);
    return written;
}

std::string ReadFileBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// The screen's pixels in a box, 0xRRGGBB.
struct Screen {
    RECT box{};
    std::vector<std::uint32_t> pixels;

    // Whether a pixel in the part of the box (in its own coordinates) has
    // the colour.
    bool Holds(std::uint32_t rgb, RECT part) const {
        const int width = box.right - box.left, height = box.bottom - box.top;
        for (LONG y = std::max<LONG>(part.top, 0); y < std::min<LONG>(part.bottom, height); ++y)
            for (LONG x = std::max<LONG>(part.left, 0); x < std::min<LONG>(part.right, width); ++x)
                if ((pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF) == rgb) return true;
        return false;
    }
};

// The window as the screen shows it (no pixels when it cannot be copied).
Screen ScreenOf(HWND window) {
    Screen shot;
    GetWindowRect(window, &shot.box);
    const int width = shot.box.right - shot.box.left, height = shot.box.bottom - shot.box.top;
    if (width <= 0 || height <= 0) return shot;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, shot.box.left, shot.box.top, SRCCOPY | CAPTUREBLT);
    GdiFlush();
    const auto* at = static_cast<const std::uint32_t*>(bits);
    if (copied) shot.pixels.assign(at, at + static_cast<std::size_t>(width) * height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return shot;
}

// The window as the screen shows it, saved as a PNG.
bool SaveScreenshot(HWND window, const std::wstring& path) {
    const Screen shot = ScreenOf(window);
    if (shot.pixels.empty()) return false;
    // Each pixel as the screen's copy holds it: blue, green, red, unused.
    std::vector<std::uint8_t> bytes(shot.pixels.size() * 4);
    std::memcpy(bytes.data(), shot.pixels.data(), bytes.size());
    return PlaitorWin32::WritePng(path, shot.box.right - shot.box.left, shot.box.bottom - shot.box.top, bytes);
}

// Drops files on a window with OLE drag and drop, as Explorer does. The
// window refuses drops until it has loaded: the drop is tried again for up
// to 20 s.
void DropFiles(HWND target, const std::vector<std::string>& files) {
    HRESULT result = E_FAIL;
    DWORD effect = DROPEFFECT_NONE;
    for (int attempt = 0; attempt < 40 && effect == DROPEFFECT_NONE; ++attempt) {
        if (attempt > 0) Sleep(500);
        RECT box{};
        GetWindowRect(target, &box);
        POINT at{(box.left + box.right) / 2, (box.top + box.bottom) / 2}, now{};
        for (int i = 0; i < 40 && (!GetCursorPos(&now) || now.x != at.x || now.y != at.y); ++i) {
            SetCursorPos(at.x, at.y);
            Sleep(50);
        }
        IDataObject* data = PlaitorWin32::MakeFileData(files);
        IDropSource* source = PlaitorWin32::MakeDropSource(true);
        effect = DROPEFFECT_NONE;
        result = DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, &effect);
        source->Release();
        data->Release();
    }
    Check(result == DRAGDROP_S_DROP && effect != DROPEFFECT_NONE, "the drop was taken");
    Check(effect == DROPEFFECT_COPY, "as a copy, never a move");
}

// Keys typed as the keyboard types them, to the foreground window: each
// key pressed, in order, then released in reverse order.
void TypeKeys(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    for (auto key = keys.end(); key != keys.begin();) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *--key;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// A key pressed in a control of the other process, through its message queue.
void PostKey(HWND control, WPARAM key) {
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(control, WM_KEYDOWN, key, scan | 1);
    PostMessageW(control, WM_KEYUP, key, scan | 1 | (1u << 30) | (1u << 31));
}

std::int64_t SelectedRow(HWND list) {
    return static_cast<std::int64_t>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

HWND FocusOf(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// The text of a tooltip of the process that shows now and holds `part`.
std::wstring ShownToolTip(DWORD process, const std::wstring& part) {
    struct Looking {
        DWORD process;
        const std::wstring& part;
        std::wstring found;
    } looking{process, part, {}};
    EnumWindows(
        [](HWND each, LPARAM data) -> BOOL {
            auto* l = reinterpret_cast<Looking*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(each, &owner);
            if (owner != l->process || !IsWindowVisible(each) || ClassOf(each) != TOOLTIPS_CLASSW) return TRUE;
            std::wstring text = TextOf(each);
            if (text.find(l->part) == std::wstring::npos) return TRUE;
            l->found = text;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&looking));
    return looking.found;
}

// Rests the pointer on a point of a control until a tooltip holding
// `part` shows: its text (empty when none came).
std::wstring HoverFor(HWND control, POINT at, DWORD process, const std::wstring& part) {
    ClientToScreen(control, &at);
    std::wstring found;
    // A move away first, so that the control sees the pointer arrive.
    SetCursorPos(at.x + 40, at.y + 40);
    Sleep(100);
    for (int wiggle = 0; wiggle < 8 && found.empty(); ++wiggle) {
        SetCursorPos(at.x + wiggle % 2, at.y);
        WaitFor(
            [&] {
                found = ShownToolTip(process, part);
                return !found.empty();
            },
            1000);
    }
    return found;
}

}  // namespace

int main() {
    std::vector<std::string> args = Platform::CommandLineArguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: win32_window_smoke PLAITOR_EXE SCREENSHOT_PNG\n");
        return 2;
    }
    std::wstring program = WindowsPath(args[0]);
    std::wstring screenshot = WindowsPath(args[1]);

    // Without a desktop there is nothing to test.
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!probe) {
        std::printf("skipped: no window can be created here (no display)\n");
        return 77;
    }
    DestroyWindow(probe);
    OleInitialize(nullptr);
    Platform::Win32Backend backend;
    Platform::InstallBackend(&backend);

    // A fresh run directory with the program and two logs.
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring run = std::wstring(temp) + L"plaitor-smoke-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(run.c_str(), nullptr);
    std::wstring exe = run + L"\\plaitor.exe";
    Check(CopyFileW(program.c_str(), exe.c_str(), FALSE), "plaitor.exe copied to " + Narrow(run));
    std::wstring first = run + L"\\First log.log", second = run + L"\\second.log";
    WriteFileBytes(first,
                   "2024-05-01 10:00:03.000| first: three\r\n  details of three\r\n"
                   "2024-05-01 10:00:01.000| first: one\r\n");
    WriteFileBytes(second, "2024-05-01 10:00:02.000| second: two\r\n2024-05-01 10:00:04.000| second: four\r\n");

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring line = L"\"" + exe + L"\"";
    bool ran = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, run.c_str(),
                              &startup, &started);
    Check(ran, "plaitor.exe started");
    if (!ran) return 1;
    CloseHandle(started.hThread);

    HWND window = nullptr;
    WaitFor(
        [&] {
            window = TopWindowOf(started.dwProcessId, PlaitorWin32::WindowClassName);
            return window && IsWindowVisible(window);
        },
        30000);
    Check(window && IsWindowVisible(window), "the window appears");
    if (!window) {
        TerminateProcess(started.hProcess, 1);
        return 1;
    }
    Check(TextOf(window) == L"QIRO Plaitor utility v100", "its caption is \"QIRO Plaitor utility v100\"");
    HWND list = GetDlgItem(window, PlaitorWin32::ListBoxId);
    HWND text = GetDlgItem(window, PlaitorWin32::TextBoxId);
    HWND label = GetDlgItem(window, PlaitorWin32::LabelId);
    Check(list && ClassOf(list) == WC_LISTVIEWW && !IsWindowVisible(list), "it holds the list, hidden");
    Check(text && ClassOf(text) == L"Edit" && IsWindowVisible(text), "it holds the text box, shown");
    Check(label && IsWindowVisible(label) && TextOf(label) == L"Drag and drop in log files, please...",
          "it holds the status caption \"Drag and drop in log files, please...\"");
    RECT textBox{}, labelBox{};
    GetWindowRect(text, &textBox);
    GetWindowRect(label, &labelBox);
    Check(textBox.right > textBox.left && labelBox.top >= textBox.bottom, "the caption lies below the text box");
    Check(STATUS::IsRunning("Plaitor"), "the status registry has Plaitor running");

    HWND foreground = GetForegroundWindow();
    DropFiles(text, {Narrow(first), Narrow(second)});
    std::wstring combined = run + L"\\Combined.txt";
    const std::string expected =
        "2024-05-01 10:00:01.000| first: one\r\n"
        "2024-05-01 10:00:02.000| second: two\r\n"
        "2024-05-01 10:00:03.000| first: three\r\n  details of three\r\n"
        "2024-05-01 10:00:04.000| second: four\r\n";
    bool merged = WaitFor([&] { return ReadFileBytes(combined) == expected; }, 30000);
    Check(merged, "the drop of two files wrote the merged \"Combined.txt\"");
    if (!merged) std::printf("Combined.txt holds:\n%s\n", ReadFileBytes(combined).c_str());
    WaitFor([&] { return TextOf(label) == L"Drag and drop in log files, please..."; }, 10000);
    Check(IsWindowVisible(list) && !IsWindowVisible(text), "the list is shown in the text box's place");
    Check(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 4, "the list holds the four entries");
    Check(TextOf(label) == L"Drag and drop in log files, please...", "the status caption is back");

    // The opened "Combined.txt" must not have taken the focus.
    Sleep(1500);
    HWND now = GetForegroundWindow();
    Check(now == window || now == foreground || now == nullptr,
          "the focus stayed where it was (foreground: " + Narrow(ClassOf(now)) + ")");

    // Room for the rows' whole text.
    SetWindowPos(window, nullptr, 0, 0, 720, 420, SWP_NOMOVE | SWP_NOZORDER);
    WaitFor(
        [&] {
            RECT box{};
            GetWindowRect(list, &box);
            return box.right - box.left > 600;
        },
        5000);

    // The overview strip beside the list, inside the list's place: its
    // top goes to the first row, its bottom to the last.
    HWND strip = GetDlgItem(window, PlaitorWin32::OverviewId);
    RECT listBox{}, stripBox{};
    GetWindowRect(list, &listBox);
    GetWindowRect(strip, &stripBox);
    Check(strip && IsWindowVisible(strip) && ClassOf(strip) == PlaitorWin32::OverviewClassName,
          "the overview strip is shown");
    Check(stripBox.left == listBox.right && stripBox.top == listBox.top && stripBox.bottom == listBox.bottom &&
              stripBox.right - stripBox.left >= 4 && stripBox.right - stripBox.left <= 20,
          "it lies beside the list, as high as it");
    const int stripHeight = stripBox.bottom - stripBox.top;
    for (auto [y, row] : {std::pair{1, 0}, std::pair{stripHeight - 2, 3}}) {
        PostMessageW(strip, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, y));
        PostMessageW(strip, WM_LBUTTONUP, 0, MAKELPARAM(2, y));
        WaitFor([&] { return SelectedRow(list) == row; }, 5000);
        Check(SelectedRow(list) == row,
              "a click at height " + std::to_string(y) + " of the strip selects row " + std::to_string(row));
    }

    // Ctrl+F shows the find bar, the focus in its field.
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    HWND field = GetDlgItem(window, PlaitorWin32::FindFieldId);
    HWND note = GetDlgItem(window, PlaitorWin32::FindNoteId);
    Check(field && note && !IsWindowVisible(field) && !IsWindowVisible(note), "the find bar is hidden at first");
    SetForegroundWindow(window);
    WaitFor([&] { return GetForegroundWindow() == window; }, 5000);
    TypeKeys({VK_CONTROL, 'F'});
    WaitFor([&] { return IsWindowVisible(field) && FocusOf(thread) == field; }, 5000);
    Check(IsWindowVisible(field) && IsWindowVisible(note), "Ctrl+F shows the find bar");
    Check(FocusOf(thread) == field, "with the focus in its field");
    RECT fieldBox{};
    GetWindowRect(field, &fieldBox);
    GetWindowRect(list, &listBox);
    RECT captionBox{};
    GetWindowRect(label, &captionBox);
    Check(fieldBox.top >= listBox.bottom && fieldBox.bottom <= captionBox.top,
          "the bar lies under the list, above the status caption");

    // A text put in the field, then Enter: the next row holding it, in
    // either case (no capital letter), going on from the other end.
    struct {
        const wchar_t* text;  // nullptr: the same text again
        std::int64_t row;
        const wchar_t* note;
    } searches[] = {
        {L"SECOND", 3, L"Not found"},  // a capital matches as written
        {L"second", 1, L"Went on from the other end"},
        {nullptr, 3, L""},
        {nullptr, 1, L"Went on from the other end"},
        {L"four", 3, L""},
    };
    for (const auto& search : searches) {
        if (search.text) SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(search.text));
        PostKey(field, VK_RETURN);
        const std::wstring what = Wide("Enter on \"") + Wide(Narrow(TextOf(field))) + L"\"";
        WaitFor([&] { return SelectedRow(list) == search.row && TextOf(note) == search.note; }, 5000);
        Check(SelectedRow(list) == search.row, Narrow(what) + " selects row " + std::to_string(search.row) + " (" +
                                                   std::to_string(SelectedRow(list)) + ")");
        Check(TextOf(note) == search.note,
              Narrow(what) + " notes \"" + Narrow(search.note) + "\" (\"" + Narrow(TextOf(note)) + "\")");
    }
    Check(TextOf(field) == L"four", "Enter typed nothing in the field");

    // On screen: the place found highlighted, each row's band in its
    // file's colour.
    Sleep(300);
    GetWindowRect(list, &listBox);
    Screen shown = ScreenOf(list);
    const RECT listArea{0, 0, listBox.right - listBox.left, listBox.bottom - listBox.top};
    const RECT bands{0, 0, 12, listBox.bottom - listBox.top};
    const std::uint32_t mark = GetRValue(PlaitorWin32::MarkBackColour) << 16 |
                               GetGValue(PlaitorWin32::MarkBackColour) << 8 | GetBValue(PlaitorWin32::MarkBackColour);
    Check(shown.Holds(mark, listArea), "the place found is highlighted");
    Check(shown.Holds(0x1F77B4, bands) && shown.Holds(0xFF7F0E, bands),
          "the rows' bands show both files' colours (blue, orange)");
    Check(SaveScreenshot(window, screenshot), "screenshot saved to " + Narrow(screenshot));

    // Tooltips: over a row, its file and line; over its band, the legend.
    // The first row (rows are the list's client height apart at most over
    // the rows a page shows).
    RECT listClient{};
    GetClientRect(list, &listClient);
    const LRESULT perPage = std::max<LRESULT>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), 1);
    const LONG rowMiddle = listClient.bottom / static_cast<LONG>(perPage) / 2;
    std::wstring tip = HoverFor(list, {80, rowMiddle}, started.dwProcessId, L"First log.log, line 3");
    Check(!tip.empty(), "a row's tooltip names its file and line (\"First log.log, line 3\")");
    Check(tip.find(L"2024-05-01 10:00:01.000| first: one") != std::wstring::npos, "and holds the row's text");
    tip = HoverFor(list, {1, rowMiddle}, started.dwProcessId, L"Where each row came from:");
    Check(tip.find(L"blue: ") != std::wstring::npos && tip.find(L"First log.log") != std::wstring::npos &&
              tip.find(L"orange: ") != std::wstring::npos && tip.find(L"second.log") != std::wstring::npos,
          "the band's tooltip is the colours' legend (\"" + Narrow(tip) + "\")");

    // Esc closes the bar, the focus back in the list; Ctrl+C there copies
    // the row found.
    PostKey(field, VK_ESCAPE);
    WaitFor([&] { return !IsWindowVisible(field) && FocusOf(thread) == list; }, 5000);
    Check(!IsWindowVisible(field) && !IsWindowVisible(note), "Esc hides the find bar");
    Check(FocusOf(thread) == list, "and gives the list the focus");
    Check(SelectedRow(list) == 3, "the row found stays selected");
    SetForegroundWindow(window);
    WaitFor([&] { return GetForegroundWindow() == window; }, 5000);
    TypeKeys({VK_CONTROL, 'C'});
    const std::wstring copied = L"2024-05-01 10:00:04.000| second: four\r\n";
    WaitFor([&] { return ClipboardText() == copied; }, 5000);
    Check(ClipboardText() == copied, "Ctrl+C copies the row (\"" + Narrow(ClipboardText()) + "\")");

    // The program that opened "Combined.txt" (Wine's notepad, where it is
    // the one associated with ".txt") is closed again.
    if (HWND opened = TopWindowOf(0, L"Notepad")) {
        Check(IsIconic(opened), "the program that opened \"Combined.txt\" runs minimised");
        PostMessageW(opened, WM_CLOSE, 0, 0);
    } else {
        std::printf("note: no Notepad window was found to close; top-level windows:");
        EnumWindows(
            [](HWND each, LPARAM) -> BOOL {
                if (IsWindowVisible(each)) std::printf(" %s", Narrow(ClassOf(each)).c_str());
                return TRUE;
            },
            0);
        std::printf("\n");
    }

    PostMessageW(window, WM_CLOSE, 0, 0);
    bool ended = WaitForSingleObject(started.hProcess, 30000) == WAIT_OBJECT_0;
    DWORD status = 99;
    GetExitCodeProcess(started.hProcess, &status);
    Check(ended && status == 0, "WM_CLOSE ends the program with status 0 (status " + std::to_string(status) + ")");
    if (!ended) TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hProcess);
    Check(!STATUS::IsRunning("Plaitor"), "the status registry has Plaitor not running");

    Platform::InstallBackend(nullptr);
    OleUninitialize();
    std::printf("%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
