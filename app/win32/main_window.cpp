/*
 * Implements the Win32 window that the core in Window:: drives through Platform's Ui: the core
 * calls its methods to place controls in twips, set captions, fill the list, run timers and reach
 * the clipboard, and the window turns Win32 messages back into Window:: calls (Form_Load,
 * Form_Resize, Form_Unload, Drop, Run, FindTextChanged, OverviewClick). The list is an owner-data
 * list view: rows live either in the owned vector rows_ or in a shared RowSource, and the list
 * view only knows their count; it asks for text through LVN_GETDISPINFOW, and DrawRow draws each
 * visible row through ShownPieces. File drops arrive on two OLE DropTargets, are posted to the
 * window as DropMessage and reach Window::Drop from the message loop. The order is: construct,
 * Platform::InstallUi, Load, then Run until EndProgram or WM_QUIT; the destructor uninstalls the
 * Ui and unhooks every subclass and drop target before it destroys the window.
 */
#include "win32/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/win32.h"
#include "win32/ole_data.h"
#include "window.h"
#include "window_view.h"

namespace PlaitorWin32 {

using Platform::Control;
using Platform::Edge;

namespace {

// Drop handing is posted rather than merged inside DropTarget::Drop, so the OLE call returns
// before the merge runs; the PendingDrop travels as a raw pointer and the handler takes ownership
// of it.
constexpr UINT DropMessage = WM_APP + 1;  // wParam: the control; lParam: a PendingDrop
// Resource id of the program's icon, loaded at both the large and the small system icon size.
constexpr int IconResource = 1;

// The open dialog's buffer, in UTF-16 units: room for some hundred files.
constexpr DWORD ChosenLength = 65536;
// How often, and how many milliseconds apart, the clipboard is asked for
// while another program holds it.
constexpr int ClipboardTries = 10;
// With ClipboardTries, SetClipboardText waits at most about 10 × 20 = 200 ms for the clipboard
// before it gives up.
constexpr DWORD ClipboardWait = 20;

// Longest text shown for one row; a drag carries the whole row.
constexpr std::size_t ShownLength = 2000;
// The most rows a list view can be told about.
constexpr std::int64_t MaximumShownRows = 100000000;

// Sizes in pixels at 96 DPI: a row's colour band, the room between it and
// the row's text, the overview strip's width, the room above the find bar,
// the find field's widest, the room between the bar's parts, and the widest
// a tooltip grows before it wraps.
constexpr int BandWidth = 5;
// BandWidth plus TextIndent is where a row's text starts: 9 pixels in at 96 DPI; RowAt uses the
// same sum to tell the band's part of the row from the text's.
constexpr int TextIndent = 4;
constexpr int StripWidth = 8;
constexpr int FindBarGap = 4;
constexpr int FindFieldWidth = 280;
constexpr int FindNoteGap = 8;
// Passed through Scaled: at 144 DPI the tooltip wraps at 640 × 144 / 96 = 960 pixels.
constexpr int ToolTipWidth = 640;
// The list's tooltip: its one tool, and how long it stays (ms).
constexpr UINT_PTR ListToolId = 1;
// TTDT_AUTOPOP in milliseconds: a shown tip stays 30 seconds unless the pointer leaves its part.
constexpr int ToolTipStays = 30000;

// An inner line end as the list shows it.
constexpr wchar_t Pilcrow[] = L" \u00b6 ";

// One drop waiting in the message queue: made by QueueDrop, its address posted as lParam, and
// freed by the DropMessage handler whether or not the drop is merged.
struct PendingDrop {
    Window::DropData data;
};

// Left and Width scale with the horizontal DPI, Top and Height with the vertical one.
bool Horizontal(Edge edge) { return edge == Edge::Left || edge == Edge::Width; }

// One line on screen: inner line ends become a pilcrow.
std::wstring OneLine(const std::string& bytes) {
    // The pieces are asked for with no highlight, so all come unmarked and joined they give the
    // row as drawn: cut to ShownLength, tabs as four spaces, line ends as a pilcrow.
    std::wstring shown;
    for (const ShownPiece& piece : ShownPieces(bytes, {}, false)) shown += piece.text;
    return shown;
}

// The core's colours are 0xRRGGBB while a COLORREF keeps red in its low byte: 0x336699 becomes
// RGB(0x33, 0x66, 0x99).
COLORREF ColourOf(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// An opaque ExtTextOutW with no text paints the box in the background colour without making a
// brush; the background colour stays set to colour afterwards.
void Fill(HDC context, const RECT& box, COLORREF colour) {
    SetBkColor(context, colour);
    ExtTextOutW(context, 0, 0, ETO_OPAQUE, &box, nullptr, 0, nullptr);
}

// The overview is asked for at about the screen's height and scaled to the
// strip's, so that resizing asks the rows nothing.
int OverviewResolution() { return std::clamp(GetSystemMetrics(SM_CYVIRTUALSCREEN), 256, 4096); }

// GetKeyState's high bit is set while the key is down, which makes the SHORT negative.
bool Held(int key) { return GetKeyState(key) < 0; }

// For the edit control: every line end as CR LF.
std::wstring Displayed(const std::string& bytes) {
    // A CR LF pair, a lone CR and a lone LF each become one CR LF, so "a\rb\nc\r\nd" shows as four
    // lines; the reserve allows for one added CR in every sixteen characters.
    std::wstring text = Platform::WideText(bytes);
    std::wstring shown;
    shown.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
            shown += L"\r\n";
        } else {
            shown += c;
        }
    }
    return shown;
}

std::wstring WindowText(HWND window) {
    // The buffer holds the text and its terminating zero; it is cut back to what GetWindowTextW
    // reports copying, which gives an empty string when nothing was copied.
    int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

// A menu shows "&" as the mark of the next letter; "&&" shows "&".
std::wstring MenuText(const std::string& text) {
    // Each "&" is doubled so that "Save & close" shows its ampersand and underlines no letter.
    std::wstring wide = Platform::WideText(text), shown;
    for (wchar_t c : wide) {
        if (c == L'&') shown += L'&';
        shown += c;
    }
    return shown;
}

// Ctrl held (without Alt: Ctrl and Alt together type characters on some
// keyboards).
bool ControlHeld() { return GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0; }

// A name the dialog gives as a full path of its own (a drive or a share).
bool FullPath(const std::wstring& name) {
    // "C:..." (a drive) or "\\server\..." (a share); other names are taken as relative to the
    // dialog's folder.
    return (name.size() >= 2 && name[1] == L':') || (name.size() >= 2 && name[0] == L'\\' && name[1] == L'\\');
}

// COM interfaces have no virtual destructor; the object deletes itself
// through its own class when its last reference goes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An OLE drop target for one control: it asks the window whether drops are
// taken now and hands a drop to it.
class DropTarget final : public ComObject<IDropTarget, IID_IDropTarget> {
public:
    // The window is not owned; Detach clears it so a target that OLE still holds refuses drops
    // after the window is gone.
    DropTarget(MainWindow* window, Control control) : window_(window), control_(control) {}

    // Both entering and moving answer from AcceptsDrops at that moment, so the pointer shows the
    // drop as refused while a merge runs or a drop is queued.
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override { return Answer(effect); }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override { return Answer(effect); }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    // The effect is worked out again at release, so a drop that became unwelcome since the last
    // DragOver is refused and no files are queued.
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        Answer(effect);
        if (*effect != DROPEFFECT_NONE) window_->QueueDrop(control_, DroppedFiles(data));
        return S_OK;
    }

    // The window is gone: refuse everything from now on.
    void Detach() { window_ = nullptr; }

private:
    // A copy where the source allows one (a link else), never a move.
    HRESULT Answer(DWORD* effect) {
        // OLE passes in effect the effects the source allows and reads back the one chosen.
        if (!effect) return E_INVALIDARG;
        DWORD allowed = *effect;
        // Copy is preferred, link is the fallback, and move is never offered, so the source never
        // deletes the dropped files.
        if (!window_ || !window_->AcceptsDrops())
            *effect = DROPEFFECT_NONE;
        else if (allowed & DROPEFFECT_COPY)
            *effect = DROPEFFECT_COPY;
        else if (allowed & DROPEFFECT_LINK)
            *effect = DROPEFFECT_LINK;
        else
            *effect = DROPEFFECT_NONE;
        return S_OK;
    }

    // Null once the window's destructor has detached this target.
    MainWindow* window_;
    Control control_;
};

#pragma GCC diagnostic pop

// The system's message font, the one dialogs use; when it cannot be read, Segoe UI at 9 points: at
// 96 DPI lfHeight is -MulDiv(9, 96, 72) = -12, a negative height asking for the character height
// in pixels.
HFONT MessageFont(int dpiY) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return CreateFontIndirectW(&metrics.lfMessageFont);
    LOGFONTW font{};
    font.lfHeight = -MulDiv(9, dpiY, 72);
    lstrcpyW(font.lfFaceName, L"Segoe UI");
    return CreateFontIndirectW(&font);
}

// 10 points of Consolas, at 96 DPI -MulDiv(10, 96, 72) = -13 pixels; FIXED_PITCH and FF_MODERN let
// font mapping pick another fixed-pitch face when Consolas is absent.
HFONT FixedFont(int dpiY) {
    LOGFONTW font{};
    font.lfHeight = -MulDiv(10, dpiY, 72);
    font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    lstrcpyW(font.lfFaceName, L"Consolas");
    return CreateFontIndirectW(&font);
}

}  // namespace

// ---------------------------------------------------------- shown rows

std::vector<ShownPiece> ShownPieces(const std::string& row, const std::string& highlight, bool matchCase) {
    // The first bytes, not cutting a UTF-8 sequence.
    std::size_t length = row.size();
    // Only a row longer than ShownLength is cut; row[length] is then still inside the row.
    if (length > ShownLength) {
        length = ShownLength;
        // Up to three steps back while the byte at the cut is a UTF-8 continuation byte
        // (10xxxxxx): a three-byte character at bytes 1999 to 2001 moves the cut from 2000 to
        // 1999, so the whole character is dropped rather than split.
        for (int back = 0; back < 3 && length > 0 && (static_cast<unsigned char>(row[length]) & 0xC0) == 0x80; ++back)
            --length;
    }
    const std::string_view bytes(row.data(), length);

    // The text with a mark per character: the places found, decoded piece by
    // piece. Where the pieces decode otherwise than the whole row (a row
    // that is not UTF-8 and a piece that is), the row shows unmarked.
    std::wstring text;
    // One flag per UTF-16 unit of text, true where the unit lies inside a place found.
    std::vector<bool> marked;
    // Each byte range is decoded on its own and its units get the same flag.
    auto add = [&](std::size_t from, std::size_t to, bool mark) {
        if (from >= to) return;
        std::wstring piece = Platform::WideText(std::string(bytes.substr(from, to - from)));
        text += piece;
        marked.insert(marked.end(), piece.size(), mark);
    };
    // The bytes already added to text.
    std::size_t done = 0;
    if (!highlight.empty()) {
        // Each match adds the unmatched bytes before it and then the match; if FindIn reports "ab"
        // in "abcab" at 0 and then at 3, the pieces are "ab" marked, "c", "ab" marked. The next
        // search starts where the last match ended, so matches never overlap.
        for (std::size_t at = Window::FindIn(bytes, highlight, matchCase, 0); at != std::string_view::npos;
             at = Window::FindIn(bytes, highlight, matchCase, done)) {
            add(done, at, false);
            // done is kept inside the view, so the following add and the next search never start
            // past its end.
            done = std::min(at + highlight.size(), bytes.size());
            add(at, done, true);
        }
    }
    add(done, bytes.size(), false);
    // done is above zero only when something was marked; without a match text is already the
    // decoding of the whole view.
    if (done > 0) {
        std::wstring whole = Platform::WideText(std::string(bytes));
        if (whole != text) {
            text = std::move(whole);
            marked.assign(text.size(), false);
        }
    }

    std::vector<ShownPiece> pieces;
    // Neighbouring characters with the same mark join one piece, so DrawRow makes one measurement
    // and one ExtTextOutW per run rather than per character.
    auto put = [&](std::wstring_view shown, bool mark) {
        if (pieces.empty() || pieces.back().marked != mark) pieces.push_back({{}, mark});
        pieces.back().text += shown;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const bool mark = marked[i];
        // A CR LF pair makes one pilcrow, marked as its CR is; a lone CR or LF makes one each.
        if (c == L'\r' || c == L'\n') {
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
            put(Pilcrow, mark);
        } else if (c == L'\t') {
            put(L"    ", mark);
        } else {
            put(std::wstring_view(&c, 1), mark);
        }
    }
    return pieces;
}

// ---------------------------------------------------------- context menu

UINT MenuIdOf(Window::Command command) { return FirstCommandId + static_cast<UINT>(command); }

// Only the commands listed here map back from an id; any other id, such as one no item has, gives
// nullopt and nothing runs.
std::optional<Window::Command> CommandOfMenuId(UINT id) {
    for (Window::Command command :
         {Window::Command::OpenLogs, Window::Command::OpenCombined, Window::Command::ShowCombinedFolder,
          Window::Command::Copy, Window::Command::OrderByTime, Window::Command::Find, Window::Command::FindNext,
          Window::Command::FindPrevious, Window::Command::CloseFind, Window::Command::Follow})
        if (MenuIdOf(command) == id) return command;
    return std::nullopt;
}

// The caller owns the menu and destroys it; null when the menu or any item cannot be made, the
// part already built being destroyed.
HMENU BuildContextMenu(const std::vector<Window::MenuItem>& items) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    for (const Window::MenuItem& item : items) {
        BOOL added;
        // An item with a command is a real entry; its shortcut follows a tab, which menus show
        // right-aligned.
        if (item.command) {
            std::wstring text = MenuText(item.text);
            if (!item.shortcut.empty()) text += L"\t" + MenuText(item.shortcut);
            UINT flags = MF_STRING;
            if (!item.enabled) flags |= MF_GRAYED;
            if (item.checkable && item.checked) flags |= MF_CHECKED;
            added = AppendMenuW(menu, flags, MenuIdOf(*item.command), text.c_str());
        } else if (!item.text.empty()) {
            added = AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, MenuText(item.text).c_str());
        } else {
            added = AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        }
        if (!added) {
            DestroyMenu(menu);
            return nullptr;
        }
    }
    return menu;
}

// ----------------------------------------------------------- file dialog

std::vector<std::string> ChosenPaths(const wchar_t* buffer) {
    // Empty when the buffer is null or holds nothing; otherwise one path per chosen file.
    std::vector<std::string> paths;
    if (!buffer || !*buffer) return paths;
    std::wstring first = buffer;
    // With one file the dialog writes "C:\logs\a.log\0\0", so the string after the first is empty;
    // with several it writes the folder and then each name, "C:\logs\0a.log\0b.log\0\0".
    const wchar_t* name = buffer + first.size() + 1;
    if (!*name) {
        paths.push_back(PathText(first));
        return paths;
    }
    // A folder, then the names in it.
    std::wstring folder = first;
    // A root such as "C:\" already ends in a separator; other folders get one before the names are
    // joined.
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    for (; *name; name += std::wcslen(name) + 1) {
        std::wstring chosen = name;
        // A name that is a full path is kept as it is rather than joined to the folder.
        paths.push_back(PathText(FullPath(chosen) ? chosen : folder + chosen));
    }
    return paths;
}

// ---------------------------------------------------------------- creation

MainWindow::MainWindow() {
    // The DPI is read once from the screen; every twip and pixel conversion afterwards uses these
    // two values.
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HDC screen = GetDC(nullptr);
    if (screen) {
        // At least 1 so that ToTwips never divides by zero.
        dpiX_ = std::max(GetDeviceCaps(screen, LOGPIXELSX), 1);
        dpiY_ = std::max(GetDeviceCaps(screen, LOGPIXELSY), 1);
        ReleaseDC(nullptr, screen);
    }
    // Both icons are loaded at the system's sizes for the class and destroyed by the destructor.
    bigIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IconResource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IconResource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = bigIcon_;
    windowClass.hIconSm = smallIcon_;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = WindowClassName;
    // The class ties the window created below to WindowProcedure.
    RegisterClassExW(&windowClass);

    // this goes in as the creation parameter; WindowProcedure stores it at WM_NCCREATE. Until
    // CreateWindowExW returns, window_ is null and WindowProcedure sends every message to
    // DefWindowProcW.
    window_ = CreateWindowExW(0, WindowClassName, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    // Without the main window no child, font or drop target is made.
    if (!window_) return;

    fixedFont_ = FixedFont(dpiY_);
    labelFont_ = MessageFont(dpiY_);

    // LVS_OWNERDATA: the list view holds no rows, only a count set by LVM_SETITEMCOUNT; it is made
    // without WS_VISIBLE, so it shows only when the core makes it visible.
    list_ = CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
        WS_CHILD | WS_TABSTOP | WS_VSCROLL | LVS_REPORT | LVS_OWNERDATA | LVS_NOCOLUMNHEADER | LVS_SHOWSELALWAYS, 0, 0,
        0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ListBoxId)), instance, nullptr);
    if (list_) {
        SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER,
                     LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH;
        // A placeholder width; FitListColumn sets the column to the list's width at each layout.
        column.cx = 100;
        SendMessageW(list_, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
        SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(fixedFont_), FALSE);
    }

    text_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE |
                                ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL,
                            0, 0, 0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(TextBoxId)), instance,
                            nullptr);
    if (text_) {
        // EM_SETLIMITTEXT raises the edit control's small default limit to about two billion
        // characters, so long text set by TextBoxSet is not cut.
        SendMessageW(text_, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
        SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(fixedFont_), FALSE);
        // Subclass id 1 with this as reference data, which TextBoxProcedure casts back.
        SetWindowSubclass(text_, TextBoxProcedure, 1, reinterpret_cast<DWORD_PTR>(this));
    }

    label_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, window_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(LabelId)), instance, nullptr);
    if (label_) SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_), FALSE);

    // The find bar, hidden until asked for: "Find:", the field, the note.
    findLabel_ =
        CreateWindowExW(0, L"STATIC", L"Find:", WS_CHILD | SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(FindLabelId)), instance, nullptr);
    if (findLabel_) SendMessageW(findLabel_, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_), FALSE);
    findField_ =
        CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(FindFieldId)), instance, nullptr);
    if (findField_) {
        SendMessageW(findField_, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_), FALSE);
        SendMessageW(findField_, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"Find in the rows"));
        // FindFieldProcedure serves Enter, Esc and the window's shortcut keys in the field.
        SetWindowSubclass(findField_, FindFieldProcedure, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    findNote_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, 0, 0, 0, 0,
                                window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(FindNoteId)), instance, nullptr);
    if (findNote_) SendMessageW(findNote_, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_), FALSE);

    // The overview strip, shown while the rows' files are known.
    WNDCLASSEXW stripClass{};
    stripClass.cbSize = sizeof stripClass;
    stripClass.lpfnWndProc = OverviewProcedure;
    stripClass.hInstance = instance;
    stripClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND));
    stripClass.lpszClassName = OverviewClassName;
    RegisterClassExW(&stripClass);
    // No WS_VISIBLE: LayoutList shows the strip only while there is an overview; this reaches
    // OverviewProcedure as the creation parameter.
    overviewStrip_ = CreateWindowExW(0, OverviewClassName, L"", WS_CHILD, 0, 0, 0, 0, window_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(OverviewId)), instance, this);

    // The list's tooltip: one tool over the part of the row under the
    // pointer, its text asked for when it shows.
    if (list_) {
        // ListProcedure watches the pointer for the tooltip and answers the tip's request for
        // text.
        SetWindowSubclass(list_, ListProcedure, 1, reinterpret_cast<DWORD_PTR>(this));
        // The tip is owned by the main window and topmost so that it shows above the list.
        listTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                                   instance, nullptr);
    }
    if (listTip_) {
        SendMessageW(listTip_, TTM_SETMAXTIPWIDTH, 0, Scaled(ToolTipWidth, true));
        SendMessageW(listTip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, ToolTipStays);
        TOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        // TTF_SUBCLASS lets the tooltip see the list's mouse messages itself; the tool's rectangle
        // starts empty and TrackListToolTip gives it the part under the pointer.
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = list_;
        tool.uId = ListToolId;
        // The text is asked for with TTN_GETDISPINFOW, sent to the tool's window, the list, where
        // ListProcedure answers it.
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(listTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }

    // Only the list and the text box take drops.
    auto* listTarget = new DropTarget(this, Control::ListBox);
    auto* textTarget = new DropTarget(this, Control::TextBox);
    listTarget_ = listTarget;
    textTarget_ = textTarget;
    if (list_) RegisterDragDrop(list_, listTarget_);
    if (text_) RegisterDragDrop(text_, textTarget_);
}

// Unhooks in an order that keeps callbacks off a dying object: the core first, then drops and
// subclasses, then the window procedures' pointer, and only then the window itself.
MainWindow::~MainWindow() {
    if (&Platform::CurrentUi() == this) Platform::InstallUi(nullptr);
    if (list_) {
        RevokeDragDrop(list_);
        RemoveWindowSubclass(list_, ListProcedure, 1);
    }
    if (findField_) RemoveWindowSubclass(findField_, FindFieldProcedure, 1);
    // A zero pointer makes OverviewProcedure pass every later message to DefWindowProcW.
    if (overviewStrip_) SetWindowLongPtrW(overviewStrip_, GWLP_USERDATA, 0);
    if (text_) {
        RevokeDragDrop(text_);
        RemoveWindowSubclass(text_, TextBoxProcedure, 1);
    }
    for (IDropTarget* target : {listTarget_, textTarget_}) {
        if (!target) continue;
        // Detached before release, so a target that OLE still holds refuses anything after this
        // point.
        static_cast<DropTarget*>(target)->Detach();
        target->Release();
    }
    if (window_) {
        // With the pointer cleared, the messages DestroyWindow sends reach DefWindowProcW and not
        // Handle; destroying the main window destroys its children too.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    // The fonts go only after the controls that were drawing with them are destroyed.
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(fixedFont_), static_cast<HGDIOBJ>(labelFont_)})
        if (object) DeleteObject(object);
    for (HICON icon : {bigIcon_, smallIcon_})
        if (icon) DestroyIcon(icon);
}

// loadStarted_ is set before Form_Load so resizes during the load reach the core once the window
// is visible; loaded_ after it, which lets keys, menus, drops and the find field work. A load that
// ended the program shows nothing, and a close asked for during the load is posted again now.
void MainWindow::Load() {
    loadStarted_ = true;
    Window::Form_Load();
    loaded_ = true;
    if (ended_) return;
    if (!IsWindowVisible(window_)) ShowWindow();
    if (closePending_) PostMessageW(window_, WM_CLOSE, 0, 0);
}

// GetMessageW gives 0 for WM_QUIT, whose wParam becomes the exit status, and -1 on failure, which
// returns 1; the loop also stops once EndProgram has set ended_.
int MainWindow::Run() {
    MSG message{};
    while (!ended_) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) return got == 0 ? static_cast<int>(message.wParam) : 1;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

// ---------------------------------------------------------------- events

bool MainWindow::ForwardsResize() const { return loadStarted_ && !ended_ && IsWindowVisible(window_); }

// WM_NCCREATE is the first message that carries the creation parameter; messages before it find no
// pointer and go to DefWindowProcW.
LRESULT CALLBACK MainWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->window_) return DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_WINDOWPOSCHANGED: {
            // The default handling runs first, so the window has its new place and size before
            // Form_Resize reads them.
            LRESULT result = DefWindowProcW(window_, message, wParam, lParam);
            // Being shown counts as a resize, and so does every change of
            // size or state.
            auto* place = reinterpret_cast<WINDOWPOS*>(lParam);
            // Shown or resized while the load has started, the program has not ended and the
            // window is visible; moves alone are not forwarded.
            if (ForwardsResize() && ((place->flags & SWP_SHOWWINDOW) || !(place->flags & SWP_NOSIZE)))
                Window::Form_Resize();
            return result;
        }
        // WM_CLOSE never reaches DefWindowProcW, so closing never destroys the window by itself:
        // Form_Unload decides. A close before Load has finished is remembered and reposted by
        // Load; after the end it is ignored.
        case WM_CLOSE:
            if (ended_) return 0;
            if (!loaded_) {
                closePending_ = true;
                return 0;
            }
            Window::Form_Unload();
            return 0;
        case WM_NOTIFY:
            return Notify(reinterpret_cast<NMHDR*>(lParam));
        case WM_CONTEXTMENU: {
            // The list, the window's surface and the status caption share
            // the menu; the text box has its own.
            auto from = reinterpret_cast<HWND>(wParam);
            if (from == list_ || from == window_ || from == label_) {
                ShowContextMenu(from, lParam);
                return 0;
            }
            break;
        }
        case WM_KEYDOWN:
            if (KeyCommand(window_, wParam)) return 0;
            break;
        case WM_TIMER:
            if (wParam == TimerId) {
                // The tick may stop or replace the timer.
                const std::function<void()> running = tick_;
                if (running && !ended_) running();
                return 0;
            }
            break;
        case DropMessage: {
            // The handler owns the PendingDrop from here, so it is freed even when the program has
            // ended and the drop is not merged.
            std::unique_ptr<PendingDrop> drop(reinterpret_cast<PendingDrop*>(lParam));
            // Cleared before the merge; while Window::Drop runs, AcceptsDrops still refuses
            // through MergeRunning.
            dropPending_ = false;
            if (!ended_) Window::Drop(static_cast<Control>(wParam), drop->data);
            return 0;
        }
        case WM_COMMAND:
            // What is typed in the find field highlights at once.
            if (reinterpret_cast<HWND>(lParam) == findField_ && findField_ && HIWORD(wParam) == EN_CHANGE) {
                if (loaded_ && !ended_) Window::FindTextChanged();
                return 0;
            }
            break;
        case WM_CTLCOLORSTATIC:
            // The caption and the find bar's two static parts are painted in the button face
            // colours of the window's background.
            if (reinterpret_cast<HWND>(lParam) == label_ || reinterpret_cast<HWND>(lParam) == findNote_ ||
                reinterpret_cast<HWND>(lParam) == findLabel_) {
                HDC context = reinterpret_cast<HDC>(wParam);
                SetBkColor(context, GetSysColor(COLOR_BTNFACE));
                SetTextColor(context, GetSysColor(COLOR_BTNTEXT));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT MainWindow::Notify(NMHDR* header) {
    // Only the list's notifications are handled here; the list tooltip's requests go to the list,
    // where ListProcedure answers them.
    if (!header || header->hwndFrom != list_) return 0;
    switch (header->code) {
        case LVN_GETDISPINFOW: {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
            if (info->item.mask & LVIF_TEXT) {
                // The text lives in the member shownRow_, since the list view reads pszText after
                // this handler returns; each request replaces the last.
                shownRow_ = OneLine(ListRow(info->item.iItem));
                info->item.pszText = shownRow_.data();
            }
            return 0;
        }
        case NM_CUSTOMDRAW: {
            // The rows are drawn here, the visible ones only.
            auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
            // Asking for item notifications at the prepaint stage brings one CDDS_ITEMPREPAINT per
            // row being painted.
            if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
            if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                DrawRow(draw->nmcd.hdc, static_cast<std::int64_t>(draw->nmcd.dwItemSpec));
                // CDRF_SKIPDEFAULT: DrawRow has drawn the whole row and the list view draws
                // nothing over it.
                return CDRF_SKIPDEFAULT;
            }
            return CDRF_DODEFAULT;
        }
        case LVN_ODFINDITEMW:
            // Typing in the list looks for no row (0 would be the first).
            return -1;
        case LVN_KEYDOWN:
            KeyCommand(list_, reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey);
            return 0;
        case LVN_BEGINDRAG: {
            auto* info = reinterpret_cast<NMLISTVIEW*>(header);
            // A drag of a row carries its whole text, not the ShownLength cut drawn on screen.
            if (info->iItem >= 0) DragOut(ListRow(info->iItem));
            return 0;
        }
        default:
            return 0;
    }
}

LRESULT CALLBACK MainWindow::TextBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                              DWORD_PTR self) {
    auto* owner = reinterpret_cast<MainWindow*>(self);
    // A press that starts a drag of the selection is consumed; any other press goes on to the edit
    // control.
    if (message == WM_LBUTTONDOWN && owner->DragSelectionOut(window, lParam)) return 0;
    if (message == WM_KEYDOWN && owner->KeyCommand(window, wParam)) return 0;
    // The characters of Ctrl+O and Ctrl+F, which the keys above have served.
    if (message == WM_CHAR && (wParam == 0x0F || wParam == 0x06)) return 0;
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK MainWindow::ListProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                           DWORD_PTR self) {
    auto* owner = reinterpret_cast<MainWindow*>(self);
    switch (message) {
        case WM_MOUSEMOVE:
            // Each move checks whether the pointer has reached another row or part, which
            // re-places the tool.
            owner->TrackListToolTip({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            break;
        case WM_VSCROLL:
        case WM_MOUSEWHEEL: {
            // Other rows come under the pointer.
            LRESULT result = DefSubclassProc(window, message, wParam, lParam);
            owner->ForgetListToolTip();
            return result;
        }
        case WM_NOTIFY: {
            // The list's tooltip asks for the text of the row under the
            // pointer as it shows.
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            // Any other notification, or another sender's, goes on to the list.
            if (info->hdr.hwndFrom != owner->listTip_ || info->hdr.code != TTN_GETDISPINFOW) break;
            owner->tipText_ = Platform::WideText(owner->ToolTipOf(owner->tipRow_, owner->tipOnBand_));
            info->lpszText = owner->tipText_.data();
            // An empty szText and a null hinst make the tooltip use lpszText, which points into
            // the member tipText_ so the text outlives this call.
            info->szText[0] = L'\0';
            info->hinst = nullptr;
            return 0;
        }
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// Enter and Shift+Enter search on, Esc closes the bar; the window's keys
// work here as in the list.
LRESULT CALLBACK MainWindow::FindFieldProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                                DWORD_PTR self) {
    auto* owner = reinterpret_cast<MainWindow*>(self);
    if (message == WM_KEYDOWN) {
        if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
            if (owner->loaded_ && !owner->ended_) {
                // Esc closes the bar, Shift+Enter finds the previous match and Enter the next one.
                Window::Run(wParam == VK_ESCAPE ? Window::Command::CloseFind
                            : Held(VK_SHIFT)    ? Window::Command::FindPrevious
                                                : Window::Command::FindNext);
            }
            // The key is consumed even before the load has finished or after the end, so the field
            // never handles Enter or Esc itself.
            return 0;
        }
        if (owner->KeyCommand(window, wParam)) return 0;
    }
    // The characters of the keys served above (a single-line field beeps at
    // them).
    if (message == WM_CHAR &&
        (wParam == L'\r' || wParam == L'\n' || wParam == 0x1B || wParam == 0x0F || wParam == 0x06))
        return 0;
    return DefSubclassProc(window, message, wParam, lParam);
}

// Ctrl+O and Ctrl+F anywhere; Ctrl+C in the list only, the text box and the
// find field copying their own selection; F3 and Shift+F3 anywhere. A
// command that cannot run now (a merge is under way) does nothing.
bool MainWindow::KeyCommand(HWND from, WPARAM key) {
    // Before the load has finished or after the end, every key goes on to the control as usual.
    if (ended_ || !loaded_) return false;
    std::optional<Window::Command> command;
    // F3 counts only without Ctrl and Alt; Shift turns it into the previous match.
    if (key == VK_F3 && !Held(VK_CONTROL) && !Held(VK_MENU))
        command = Held(VK_SHIFT) ? Window::Command::FindPrevious : Window::Command::FindNext;
    else if (ControlHeld() && (key == 'O' || key == 'F' || (key == 'C' && from == list_)))
        command = Window::CommandOfKey(static_cast<char>(key));
    if (!command) return false;
    Window::Run(*command);
    return true;
}

// The menu at the pointer, or at the top left of the control when the
// keyboard asked for it.
void MainWindow::ShowContextMenu(HWND from, LPARAM at) {
    if (ended_ || !loaded_) return;
    POINT where{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    // A menu asked for from the keyboard comes with -1, -1 as its position, so it opens at the
    // control's top left corner.
    if (where.x == -1 && where.y == -1) {
        where = {0, 0};
        ClientToScreen(from, &where);
    }
    HMENU menu = BuildContextMenu(Window::ContextMenu());
    if (!menu) return;
    // TPM_RETURNCMD returns the chosen id, 0 when the menu is dismissed, instead of posting
    // WM_COMMAND.
    UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN,
                                                   where.x, where.y, 0, window_, nullptr));
    DestroyMenu(menu);
    // The menu is destroyed before the command runs, and the command runs only for an id that
    // CommandOfMenuId knows.
    if (std::optional<Window::Command> command = CommandOfMenuId(chosen)) Window::Run(*command);
}

// A press inside the text box's selection that becomes a drag carries the
// selected text out. The position of a character is known to the edit
// control for the first 65,536 characters of its text.
bool MainWindow::DragSelectionOut(HWND textBox, LPARAM point) {
    DWORD start = 0, end = 0;
    SendMessageW(textBox, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // Without a selection, or with a press outside it, the press goes on to the edit control.
    if (start == end) return false;
    LRESULT at = SendMessageW(textBox, EM_CHARFROMPOS, 0, point);
    // EM_CHARFROMPOS gives the character index in its low word, which is why only the first 65,536
    // characters are known.
    DWORD index = LOWORD(at);
    if (index < start || index >= end) return false;
    POINT screen{GET_X_LPARAM(point), GET_Y_LPARAM(point)};
    ClientToScreen(textBox, &screen);
    // DragDetect returns false when the button is released before the pointer has moved far
    // enough, and the press then goes on to the edit control.
    if (!DragDetect(textBox, screen)) return false;
    std::wstring text = WindowText(textBox);
    // The selection is taken only while it lies within the text read back.
    if (end > text.size()) return false;
    DragOut(Platform::NarrowText(text.substr(start, end - start)));
    return true;
}

// DoDragDrop runs its own loop until the drop is made or cancelled; only a copy is offered, and
// both objects are released once it returns.
void MainWindow::DragOut(const std::string& text) {
    IDataObject* data = MakeTextData(text);
    IDropSource* source = MakeDropSource();
    DWORD effect = DROPEFFECT_NONE;
    DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
    source->Release();
    data->Release();
}

// ----------------------------------------------------------------- drops

bool MainWindow::AcceptsDrops() const { return loaded_ && !ended_ && !dropPending_ && !Window::MergeRunning(); }

// The drop is posted rather than merged here; if the post fails, the unique_ptr frees the data and
// no drop is pending.
void MainWindow::QueueDrop(Control control, std::vector<std::string> files) {
    auto drop = std::make_unique<PendingDrop>();
    drop->data.files = std::move(files);
    if (PostMessageW(window_, DropMessage, static_cast<WPARAM>(control), reinterpret_cast<LPARAM>(drop.get()))) {
        drop.release();
        // dropPending_ makes AcceptsDrops refuse further drops until the DropMessage has been
        // handled.
        dropPending_ = true;
    }
}

// -------------------------------------------------------------- geometry

HWND MainWindow::ChildOf(Control control) const {
    // Only these four controls can be reached through Control; the find bar's parts and the
    // overview strip are not.
    switch (control) {
        case Control::Window:
            return window_;
        case Control::ListBox:
            return list_;
        case Control::TextBox:
            return text_;
        case Control::Label:
            return label_;
    }
    return nullptr;
}

int MainWindow::ToPixels(std::int32_t twips, Edge edge) const {
    // 1440 twips to the inch: at 96 DPI a pixel is 15 twips, so 1500 twips is 100 pixels. The
    // result is kept within half the int range, so adding two such values stays inside int.
    double pixels = std::round(static_cast<double>(twips) * (Horizontal(edge) ? dpiX_ : dpiY_) / 1440.0);
    return static_cast<int>(std::clamp(pixels, static_cast<double>(INT_MIN / 2), static_cast<double>(INT_MAX / 2)));
}

std::int32_t MainWindow::ToTwips(int pixels, Edge edge) const {
    // The inverse of ToPixels: 100 pixels at 120 DPI is 100 × 1440 / 120 = 1200 twips.
    return static_cast<std::int32_t>(
        std::lround(static_cast<double>(pixels) * 1440.0 / (Horizontal(edge) ? dpiX_ : dpiY_)));
}

// The list is laid out by LayoutList, since its place is shared with the overview strip and the
// find bar.
void MainWindow::PlaceChild(Control control) {
    HWND child = ChildOf(control);
    if (!child) return;
    if (control == Control::ListBox) {
        LayoutList();
        return;
    }
    // places_ holds the place the core last set in twips; a control never set gets an entry of
    // zeros.
    const Twips& place = places_[control];
    int width = ToPixels(place.value[2], Edge::Width), height = ToPixels(place.value[3], Edge::Height);
    // The caption keeps the size FitLabel gave it; only its position comes from its place.
    if (control == Control::Label) {
        RECT now{};
        GetWindowRect(child, &now);
        width = now.right - now.left;
        height = now.bottom - now.top;
    }
    MoveWindow(child, ToPixels(place.value[0], Edge::Left), ToPixels(place.value[1], Edge::Top), width, height, TRUE);
    // The find bar stays above the status caption.
    if (control == Control::Label && findBarShown_) LayoutList();
}

// MulDiv rounds: a band of 5 pixels at 144 DPI is 7.5, which becomes 8.
int MainWindow::Scaled(int pixelsAt96, bool horizontal) const {
    return MulDiv(pixelsAt96, horizontal ? dpiX_ : dpiY_, 96);
}

// The find bar's height: the gap above it, a line of the label font, the field's two edge borders
// and 4 pixels; at 96 DPI with a 15-pixel font and 2-pixel edges that is 4 + 15 + 4 + 4 = 27.
// Without a device context a 16-pixel line is assumed.
int MainWindow::FindBarPixels() const {
    int text = Scaled(16, false);
    if (HDC context = GetDC(findField_)) {
        HGDIOBJ old = SelectObject(context, labelFont_);
        TEXTMETRICW metrics{};
        if (GetTextMetricsW(context, &metrics)) text = metrics.tmHeight;
        SelectObject(context, old);
        ReleaseDC(findField_, context);
    }
    return Scaled(FindBarGap, false) + text + 2 * GetSystemMetrics(SM_CYEDGE) + Scaled(4, false);
}

// The list's place holds the list; while the find bar is shown, the bar
// takes a strip at the bottom of it (that strip kept inside the window);
// while the overview strip is shown, it takes the right edge beside the
// list.
void MainWindow::LayoutList() {
    // A negative width or height from the core is taken as zero.
    if (!list_) return;
    const Twips& place = places_[Control::ListBox];
    const int left = ToPixels(place.value[0], Edge::Left), top = ToPixels(place.value[1], Edge::Top);
    const int width = std::max(ToPixels(place.value[2], Edge::Width), 0);
    int height = std::max(ToPixels(place.value[3], Edge::Height), 0);
    int bar = 0;
    if (findBarShown_) {
        // Above the status caption where the list reaches down to it.
        int bottom = top + height;
        RECT client{}, caption{};
        GetClientRect(window_, &client);
        if (client.bottom > top) bottom = std::min(bottom, static_cast<int>(client.bottom));
        if (label_ && IsWindowVisible(label_) && GetWindowRect(label_, &caption)) {
            // The caption's screen rectangle is mapped into the window's client coordinates to
            // compare it with the list's place.
            MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&caption), 2);
            if (caption.top > top && caption.top < bottom) bottom = caption.top;
        }
        height = bottom - top;
        // The bar never takes more than the height available, so listHeight never goes below zero.
        bar = std::min(FindBarPixels(), height);
    }
    const int listHeight = height - bar;
    // The strip needs both an overview and a visible list.
    const bool stripShown = !overview_.empty() && IsVisible(Control::ListBox);
    const int strip = stripShown ? std::min(Scaled(StripWidth, true), width) : 0;
    MoveWindow(list_, left, top, width - strip, listHeight, TRUE);
    if (overviewStrip_) {
        MoveWindow(overviewStrip_, left + width - strip, top, strip, listHeight, TRUE);
        ::ShowWindow(overviewStrip_, stripShown ? SW_SHOWNA : SW_HIDE);
        InvalidateRect(overviewStrip_, nullptr, FALSE);
    }
    if (findLabel_ && findField_ && findNote_) {
        // A hidden bar has a height of 0, so its gap and all three parts also get a height of 0.
        const int gap = std::min(Scaled(FindBarGap, false), bar), barTop = top + listHeight + gap;
        const int room = Scaled(FindNoteGap, true);
        const int labelWidth = std::min(TextWidth(findLabel_), width);
        const int fieldLeft = left + labelWidth + room;
        // The field takes half the room right of the label, up to 280 pixels at 96 DPI: with a
        // width of 800, a 30-pixel label and 8 pixels of room it starts at 38, half of 762 is 381,
        // capped at 280, and the note starts at 326 with the remaining 474.
        const int fieldWidth = std::clamp((left + width - fieldLeft) / 2, 0, Scaled(FindFieldWidth, true));
        const int noteLeft = fieldLeft + fieldWidth + room;
        MoveWindow(findLabel_, left, barTop, labelWidth, bar - gap, TRUE);
        MoveWindow(findField_, fieldLeft, barTop, fieldWidth, bar - gap, TRUE);
        MoveWindow(findNote_, noteLeft, barTop, std::max(left + width - noteLeft, 0), bar - gap, TRUE);
    }
    // The single column follows the list's new width, and the tooltip is placed again since other
    // rows now lie under the pointer.
    FitListColumn();
    ForgetListToolTip();
}

// Measured in the label font, the font the find bar's label is drawn in; 0 without a device
// context.
int MainWindow::TextWidth(HWND control) const {
    std::wstring text = WindowText(control);
    SIZE size{};
    if (HDC context = GetDC(control)) {
        HGDIOBJ old = SelectObject(context, labelFont_);
        GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(context, old);
        ReleaseDC(control, context);
    }
    return size.cx;
}

// The status caption sizes itself to its text.
void MainWindow::FitLabel() {
    if (!label_) return;
    HDC context = GetDC(label_);
    HGDIOBJ old = SelectObject(context, labelFont_);
    std::wstring text = WindowText(label_);
    RECT box{0, 0, 0, 0};
    // DT_CALCRECT only measures; an empty caption is measured as one space, so it keeps a line's
    // height while its width becomes 0.
    DrawTextW(context, text.empty() ? L" " : text.c_str(), -1, &box, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(context, old);
    ReleaseDC(label_, context);
    // SWP_NOMOVE keeps the position PlaceChild gave the caption; only its size changes.
    SetWindowPos(label_, nullptr, 0, 0, text.empty() ? 0 : box.right - box.left, box.bottom - box.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(label_, nullptr, TRUE);
}

void MainWindow::FitListColumn() {
    RECT client{};
    GetClientRect(list_, &client);
    // The one column is as wide as the list's client area, which leaves no horizontal scroll bar.
    SendMessageW(list_, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(std::max<LONG>(client.right - client.left, 0), 0));
}

std::int32_t MainWindow::GetGeometry(Control control, Edge edge) {
    // The window's outer rectangle in screen pixels, turned into twips.
    if (control == Control::Window) {
        RECT outer{};
        GetWindowRect(window_, &outer);
        switch (edge) {
            case Edge::Left:
                return ToTwips(outer.left, edge);
            case Edge::Top:
                return ToTwips(outer.top, edge);
            case Edge::Width:
                return ToTwips(outer.right - outer.left, edge);
            case Edge::Height:
                return ToTwips(outer.bottom - outer.top, edge);
        }
        return 0;
    }
    // The caption's size is its actual size, which FitLabel sets, not the size stored in its
    // place.
    if (control == Control::Label && (edge == Edge::Width || edge == Edge::Height)) {
        RECT box{};
        GetWindowRect(label_, &box);
        return ToTwips(edge == Edge::Width ? box.right - box.left : box.bottom - box.top, edge);
    }
    auto found = places_.find(control);
    // Every other control gives back the twips last set, not its size on screen; the edge's number
    // indexes value in the same order PlaceChild reads it.
    return found == places_.end() ? 0 : found->second.value[static_cast<int>(edge)];
}

bool MainWindow::SetGeometry(Control control, Edge edge, std::int32_t twips) {
    // A negative width or height is refused; a negative position is allowed.
    if ((edge == Edge::Width || edge == Edge::Height) && twips < 0) return false;
    if (control == Control::Window) {
        RECT outer{};
        GetWindowRect(window_, &outer);
        int pixels = ToPixels(twips, edge);
        int left = outer.left, top = outer.top, width = outer.right - outer.left, height = outer.bottom - outer.top;
        switch (edge) {
            case Edge::Left:
                left = pixels;
                break;
            case Edge::Top:
                top = pixels;
                break;
            case Edge::Width:
                width = pixels;
                break;
            case Edge::Height:
                height = pixels;
                break;
        }
        UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
        // A change of position keeps the size, and a change of size keeps the position.
        flags |= (edge == Edge::Left || edge == Edge::Top) ? SWP_NOSIZE : SWP_NOMOVE;
        SetWindowPos(window_, nullptr, left, top, width, height, flags);
        return true;
    }
    // The value is stored first and the control then laid out from the stored place.
    places_[control].value[static_cast<int>(edge)] = twips;
    PlaceChild(control);
    return true;
}

// ------------------------------------------------------ state and captions

int MainWindow::GetWindowState() {
    // While the window is hidden, the state that ShowWindow will use when it shows it.
    if (!IsWindowVisible(window_)) return pendingState_;
    if (IsIconic(window_)) return Platform::StateMinimised;
    if (IsZoomed(window_)) return Platform::StateMaximised;
    return Platform::StateNormal;
}

bool MainWindow::SetWindowState(int state) {
    // A state outside the range is refused; a hidden window only remembers the state for its
    // showing.
    if (state < Platform::StateNormal || state > Platform::StateMaximised) return false;
    if (!IsWindowVisible(window_)) {
        pendingState_ = state;
        return true;
    }
    // The table is in the order normal, minimised, maximised and is indexed by the state.
    const int commands[] = {SW_RESTORE, SW_MINIMIZE, SW_MAXIMIZE};
    ::ShowWindow(window_, commands[state]);
    return true;
}

void MainWindow::ShowWindow() {
    // Showing again does nothing; a hidden window shows in the state that SetWindowState left
    // pending.
    if (IsWindowVisible(window_)) return;
    const int commands[] = {SW_SHOWNORMAL, SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED};
    ::ShowWindow(window_, commands[pendingState_]);
    UpdateWindow(window_);
}

void MainWindow::SetCaption(Control control, const std::string& text) {
    // Every caption is stored so that GetCaption returns exactly what was set; only the window and
    // the status caption also show theirs.
    captions_[control] = text;
    if (control == Control::Window) {
        SetWindowTextW(window_, Platform::WideText(text).c_str());
    } else if (control == Control::Label) {
        SetWindowTextW(label_, Platform::WideText(text).c_str());
        FitLabel();
    }
}

std::string MainWindow::GetCaption(Control control) { return captions_[control]; }

void MainWindow::SetToolTip(Control control, const std::string& text) {
    // The text is stored for GetToolTip even when the control does not exist.
    toolTips_[control] = text;
    HWND child = control == Control::Window ? window_ : ChildOf(control);
    if (!child) return;
    // One tooltip for all controls, made at the first text set.
    if (!toolTip_) {
        toolTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        if (!toolTip_) return;
    }
    // A static control tells the tooltip of the pointer only with SS_NOTIFY.
    if (child == label_) SetWindowLongPtrW(label_, GWL_STYLE, GetWindowLongPtrW(label_, GWL_STYLE) | SS_NOTIFY);
    std::wstring wide = Platform::WideText(text);
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;  // understood by every version of the common controls
    // TTF_IDISHWND: the tool is the whole control, named by its handle, and TTF_SUBCLASS lets the
    // tip watch the pointer over it.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(child);
    tool.lpszText = wide.data();
    // The old tool is deleted first, so a new text replaces the old one and an empty text leaves
    // no tip.
    SendMessageW(toolTip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (!text.empty()) SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

std::string MainWindow::GetToolTip(Control control) { return toolTips_[control]; }

void MainWindow::SetVisible(Control control, bool visible) {
    if (control == Control::Window) {
        if (visible)
            ShowWindow();
        else
            ::ShowWindow(window_, SW_HIDE);
        return;
    }
    // Hiding the list also hides the find bar, and LayoutList then shows or hides the overview
    // strip with the list.
    if (HWND child = ChildOf(control)) ::ShowWindow(child, visible ? SW_SHOW : SW_HIDE);
    // The overview strip shows with the list; the find bar belongs to it.
    if (control == Control::ListBox) {
        if (!visible && findBarShown_) ShowFindBar(false);
        LayoutList();
    }
}

bool MainWindow::IsVisible(Control control) {
    HWND child = ChildOf(control);
    if (!child) return false;
    if (control == Control::Window) return IsWindowVisible(child);
    // A child's own WS_VISIBLE bit is read, so a control counts as visible even while the window
    // is hidden.
    return (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) != 0;
}

// ------------------------------------------------------------------ list

void MainWindow::Materialise() {
    // Copies the shared source's rows into rows_ before rows are appended or replaced. The Refresh
    // guard calls RefreshOverview on every way out once the source is there; with source_ gone the
    // overview is emptied and the rows lose their file bands.
    if (!source_) return;
    struct Refresh {
        MainWindow* window;
        ~Refresh() { window->RefreshOverview(); }
    } refresh{this};
    std::int64_t count = source_->Count();
    std::vector<std::string> rows;
    // The reserve takes the source's count, so the copy allocates once.
    rows.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) rows.push_back(source_->Row(i));
    rows_ = std::move(rows);
    source_.reset();
}

void MainWindow::ShowRowCount() {
    // The list view is told of at most 100 million rows; rows past that cannot be shown, selected
    // or scrolled to. LVSICF_NOSCROLL keeps the scroll position.
    std::int64_t count = std::min(ListCount(), MaximumShownRows);
    SendMessageW(list_, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), LVSICF_NOSCROLL);
    InvalidateRect(list_, nullptr, FALSE);
    ForgetListToolTip();
}

void MainWindow::ListClear() {
    rows_.clear();
    // shrink_to_fit gives back the vector's memory, not only its rows.
    rows_.shrink_to_fit();
    source_.reset();
    ShowRowCount();
    RefreshOverview();
}

void MainWindow::ListAppend(const std::string& text) {
    // Appending to a source first turns it into owned rows.
    Materialise();
    rows_.push_back(text);
    std::int64_t count = std::min(ListCount(), MaximumShownRows);
    // LVSICF_NOINVALIDATEALL: only the new row is drawn, and the rows in sight stay as they are.
    SendMessageW(list_, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
}

std::int64_t MainWindow::ListCount() { return source_ ? source_->Count() : static_cast<std::int64_t>(rows_.size()); }

std::string MainWindow::ListRow(std::int64_t index) {
    // A row outside the list gives an empty string.
    if (index < 0 || index >= ListCount()) return {};
    return source_ ? source_->Row(index) : rows_[static_cast<std::size_t>(index)];
}

bool MainWindow::ListReplace(std::int64_t index, const std::string& text) {
    if (index < 0 || index >= ListCount()) return false;
    Materialise();
    rows_[static_cast<std::size_t>(index)] = text;
    // Only that row is redrawn, and only when it lies within the rows the list view knows of.
    if (index < MaximumShownRows)
        SendMessageW(list_, LVM_REDRAWITEMS, static_cast<WPARAM>(index), static_cast<LPARAM>(index));
    return true;
}

bool MainWindow::ListSelect(std::int64_t index) {
    if (index < 0 || index >= ListCount() || index >= MaximumShownRows) return false;
    // The row becomes the only one selected.
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED;
    // Item -1 stands for every row, so this clears the whole selection first.
    SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    // Shift and a click select from here on.
    SendMessageW(list_, LVM_SETSELECTIONMARK, 0, static_cast<LPARAM>(index));
    // The row is scrolled into sight only as far as it needs to be.
    SendMessageW(list_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
    return true;
}

void MainWindow::ListAssign(std::shared_ptr<const Platform::RowSource> rows) {
    // The source is shared with the caller, not copied; the owned rows are dropped with their
    // memory.
    rows_.clear();
    rows_.shrink_to_fit();
    source_ = std::move(rows);
    ShowRowCount();
    RefreshOverview();
}

std::shared_ptr<const Platform::RowSource> MainWindow::ListSource() { return source_; }

void MainWindow::ListSourceGrew() {
    if (!source_) return;
    // The source is already larger; only the list view's count is raised and the overview redone.
    const std::int64_t count = std::min(ListCount(), MaximumShownRows);
    // The rows in sight and the selection stay as they are.
    SendMessageW(list_, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    RefreshOverview();
}

bool MainWindow::ListShowsEnd() {
    const std::int64_t count = std::min(ListCount(), MaximumShownRows);
    // An empty list counts as showing its end; with 90 rows above the top, 10 to a page and 100
    // rows, the end is in sight.
    if (count == 0) return true;
    const LRESULT top = SendMessageW(list_, LVM_GETTOPINDEX, 0, 0);
    const LRESULT page = SendMessageW(list_, LVM_GETCOUNTPERPAGE, 0, 0);
    return top + page >= count;
}

void MainWindow::ListScrollToEnd() {
    const std::int64_t count = std::min(ListCount(), MaximumShownRows);
    if (count > 0) SendMessageW(list_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(count - 1), FALSE);
}

void MainWindow::StartTimer(int milliseconds, std::function<void()> tick) {
    tick_ = std::move(tick);
    // At least 1 ms; SetTimer with the same id replaces the running timer, so a window runs one
    // timer at a time.
    SetTimer(window_, TimerId, static_cast<UINT>(std::max(milliseconds, 1)), nullptr);
}

void MainWindow::StopTimer() {
    KillTimer(window_, TimerId);
    tick_ = nullptr;
}

void MainWindow::SetListHighlight(const std::string& text, bool matchCase) {
    // An unchanged highlight repaints nothing.
    if (text == highlight_ && matchCase == highlightCase_) return;
    highlight_ = text;
    highlightCase_ = matchCase;
    InvalidateRect(list_, nullptr, FALSE);
}

// ------------------------------------------------------------ drawn rows

void MainWindow::DrawRow(HDC context, std::int64_t row) {
    RECT box{};
    // LVM_GETITEMRECT reads which rectangle to give from left, here the row's whole bounds; a row
    // it cannot measure is not drawn.
    box.left = LVIR_BOUNDS;
    if (!SendMessageW(list_, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&box))) return;
    const UINT state = static_cast<UINT>(
        SendMessageW(list_, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED | LVIS_FOCUSED));
    // The selection shows in the active colours while the focus is in the
    // list or in the find field that selects the rows found.
    const HWND focus = GetFocus();
    const bool active = focus == list_ || (focus && focus == findField_);
    const bool selected = (state & LVIS_SELECTED) != 0;
    // Unselected rows take the window colours; selected rows take the highlight colours while the
    // list or the find field has the focus, and the button face colours otherwise.
    const COLORREF back = GetSysColor(!selected ? COLOR_WINDOW : active ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
    const COLORREF fore = GetSysColor(!selected ? COLOR_WINDOWTEXT : active ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
    Fill(context, box, back);

    const int band = Scaled(BandWidth, true);
    // Only rows read through a source and tied to a known file get a coloured band; owned rows
    // start with an empty band.
    const std::int64_t file = source_ ? source_->FileOf(row) : -1;
    if (file >= 0) Fill(context, {box.left, box.top, box.left + band, box.bottom}, ColourOf(Window::FileColour(file)));

    HGDIOBJ oldFont = SelectObject(context, fixedFont_);
    const int oldMode = SetBkMode(context, OPAQUE);
    const COLORREF oldText = GetTextColor(context);
    TEXTMETRICW metrics{};
    GetTextMetricsW(context, &metrics);
    // The text is centred in the row's height.
    const int y = box.top + (box.bottom - box.top - metrics.tmHeight) / 2;
    // Text starts after the band and the indent, so a row without a band keeps the same text
    // position.
    const RECT clip{box.left + band + Scaled(TextIndent, true), box.top, box.right, box.bottom};
    int x = clip.left;
    for (const ShownPiece& piece : ShownPieces(ListRow(row), highlight_, highlightCase_)) {
        // Pieces are measured one after another and drawing stops at the first that would start
        // past the right edge.
        if (x >= clip.right) break;
        SIZE size{};
        const int length = static_cast<int>(piece.text.size());
        GetTextExtentPoint32W(context, piece.text.c_str(), length, &size);
        // The cell ends at the right edge, where ETO_CLIPPED cuts the piece.
        const RECT cell{x, clip.top, std::min<LONG>(x + size.cx, clip.right), clip.bottom};
        SetBkColor(context, piece.marked ? MarkBackColour : back);
        SetTextColor(context, piece.marked ? MarkTextColour : fore);
        // ETO_OPAQUE fills each piece's cell with its own background, which shows the marked runs.
        ExtTextOutW(context, x, y, ETO_CLIPPED | ETO_OPAQUE, &cell, piece.text.c_str(), static_cast<UINT>(length),
                    nullptr);
        x += size.cx;
    }
    // A focus rectangle only on the focused row, while the list has the focus and keyboard cues
    // are not hidden.
    if ((state & LVIS_FOCUSED) && focus == list_ && !(SendMessageW(list_, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
        SetTextColor(context, RGB(0, 0, 0));
        SetBkColor(context, RGB(255, 255, 255));
        DrawFocusRect(context, &box);
    }
    // The list view's device context gets back the colour, mode and font it came with.
    SetTextColor(context, oldText);
    SetBkMode(context, oldMode);
    SelectObject(context, oldFont);
}

// ------------------------------------------------------------- tooltips

std::int64_t MainWindow::RowAt(POINT client, bool* onBand, RECT* part) {
    *onBand = false;
    *part = {};
    // The out values are reset first, so a miss leaves no rectangle.
    LVHITTESTINFO hit{};
    hit.pt = client;
    const LRESULT row = SendMessageW(list_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    // Outside every row, or on a row the list no longer has, the result is -1.
    if (row < 0 || row >= ListCount()) return -1;
    RECT box{};
    box.left = LVIR_BOUNDS;
    if (!SendMessageW(list_, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&box))) return -1;
    // The band, and the room before the text, tell the legend.
    const LONG edge = box.left + Scaled(BandWidth + TextIndent, true);
    const bool known = source_ && source_->FileOf(row) >= 0;
    *onBand = known && client.x < edge;
    *part = box;
    // A row tied to a file is split at that edge: on the band the part ends there, on the text it
    // starts there; a row without a file is one part.
    if (known) (*onBand ? part->right : part->left) = edge;
    return row;
}

std::string MainWindow::ToolTipOf(std::int64_t row, bool onBand) {
    // Row -1 has no tip; on the band the files' legend is shown, or the row's own tip when the
    // legend is empty.
    if (row < 0) return {};
    if (onBand) {
        std::string legend = Window::FileLegend();
        if (!legend.empty()) return legend;
    }
    return Window::RowToolTip(row);
}

// Gives the tip for a point without moving the list's tool.
std::string MainWindow::ListToolTipAt(POINT client) {
    bool onBand = false;
    RECT part{};
    std::int64_t row = RowAt(client, &onBand, &part);
    return ToolTipOf(row, onBand);
}

void MainWindow::TrackListToolTip(POINT client) {
    if (!listTip_) return;
    bool onBand = false;
    RECT part{};
    const std::int64_t row = RowAt(client, &onBand, &part);
    // Moves within the same row and part change nothing, so a tip being shown is not hidden.
    if (row == tipRow_ && onBand == tipOnBand_) return;
    // Another row or part: the tip shown goes, and the tool covers the
    // new part, whose text the tip asks for when it shows.
    tipRow_ = row;
    tipOnBand_ = onBand;
    // TTM_POP hides the tip of the old part before the tool is moved.
    SendMessageW(listTip_, TTM_POP, 0, 0);
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = list_;
    tool.uId = ListToolId;
    tool.rect = part;
    // Only the tool's rectangle changes; the text is still asked for when the tip shows.
    SendMessageW(listTip_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void MainWindow::ForgetListToolTip() {
    if (!listTip_ || !list_) return;
    // -2 equals no result of RowAt, which gives -1 or a row, so the next check always places the
    // tool.
    tipRow_ = -2;  // no row: the next move of the pointer places the tool
    POINT at{};
    GetCursorPos(&at);
    ScreenToClient(list_, &at);
    RECT client{};
    GetClientRect(list_, &client);
    // The tool is placed again at once only while the pointer is over the list.
    if (PtInRect(&client, at)) TrackListToolTip(at);
}

// ------------------------------------------------------- overview strip

void MainWindow::RefreshOverview() {
    const bool wasShown = !overview_.empty();
    overview_.clear();
    // The core reads the rows through the installed Ui.
    if (&Platform::CurrentUi() == this && source_) overview_ = Window::Overview(OverviewResolution());
    // The strip appearing or going changes the list's width, so the layout is redone; otherwise
    // the strip is only repainted.
    if (wasShown != !overview_.empty())
        LayoutList();
    else if (overviewStrip_)
        InvalidateRect(overviewStrip_, nullptr, FALSE);
}

// Each pixel row of the strip in the colours of the files whose rows lie
// there, side by side; the strip's background where no file is known.
void MainWindow::PaintOverview(HDC context, const RECT& area) const {
    const int width = area.right - area.left, height = area.bottom - area.top;
    const std::size_t samples = overview_.size();
    if (width <= 0 || height <= 0) return;
    auto filesAt = [&](int y) {
        if (samples == 0) return std::uint64_t{0};
        // Pixel row y covers the samples from y × samples / height up to (y + 1) × samples /
        // height, at least one: 4096 samples on 512 pixels give samples 80 to 87 for y = 10. Each
        // sample is a mask with one bit per file, ORed over the range.
        const auto from = static_cast<std::size_t>(static_cast<std::int64_t>(y) * samples / height);
        const auto to =
            std::max(from + 1, static_cast<std::size_t>(static_cast<std::int64_t>(y + 1) * samples / height));
        std::uint64_t files = 0;
        for (std::size_t i = from; i < to && i < samples; ++i) files |= overview_[i];
        return files;
    };
    for (int y = 0; y < height;) {
        const std::uint64_t files = filesAt(y);
        int end = y + 1;
        while (end < height && filesAt(end) == files) ++end;
        const int count = std::popcount(files);
        // No file there: the run is filled with the strip's background colour.
        if (count == 0)
            Fill(context, {area.left, area.top + y, area.right, area.top + end}, GetSysColor(COLOR_BTNFACE));
        int k = 0;
        // rest &= rest - 1 clears the lowest bit, and countr_zero gives that bit's file number
        // before it is cleared.
        for (std::uint64_t rest = files; rest; rest &= rest - 1, ++k) {
            const int file = std::countr_zero(rest);
            // The k-th of count files gets an equal share of the width: on 8 pixels three files
            // take 0 to 2, 2 to 5 and 5 to 8.
            const RECT part{area.left + width * k / count, area.top + y, area.left + width * (k + 1) / count,
                            area.top + end};
            Fill(context, part, ColourOf(Window::FileColour(file)));
        }
        y = end;
    }
}

void MainWindow::OverviewClicked(int y) {
    if (!loaded_ || ended_ || !overviewStrip_) return;
    RECT area{};
    GetClientRect(overviewStrip_, &area);
    // The strip's height goes with the y, so the core maps the press to rows in the same scale the
    // strip was drawn in.
    Window::OverviewClick(y, area.bottom - area.top);
}

LRESULT CALLBACK MainWindow::OverviewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // A null pointer, before WM_NCCREATE or after the destructor, leaves the message to
    // DefWindowProcW.
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    return self->HandleOverview(window, message, wParam, lParam);
}

LRESULT MainWindow::HandleOverview(HWND strip, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            // The background is not erased, since WM_PAINT covers the whole strip.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            HDC context = BeginPaint(strip, &paint);
            RECT area{};
            GetClientRect(strip, &area);
            PaintOverview(context, area);
            EndPaint(strip, &paint);
            return 0;
        }
        // WM_PRINTCLIENT draws into the device context given in wParam with the same painting.
        case WM_PRINTCLIENT: {
            RECT area{};
            GetClientRect(strip, &area);
            PaintOverview(reinterpret_cast<HDC>(wParam), area);
            return 0;
        }
        case WM_LBUTTONDOWN:
            // A press goes to its rows, and a drag follows; the list takes
            // the focus unless the find field has it.
            SetCapture(strip);
            if (GetFocus() != findField_ && IsWindowVisible(list_)) SetFocus(list_);
            OverviewClicked(GET_Y_LPARAM(lParam));
            return 0;
        case WM_MOUSEMOVE:
            // Only while captured with the left button down; each move selects the rows at the new
            // height.
            if (GetCapture() == strip && (wParam & MK_LBUTTON)) OverviewClicked(GET_Y_LPARAM(lParam));
            return 0;
        case WM_LBUTTONUP:
            if (GetCapture() == strip) ReleaseCapture();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(strip, message, wParam, lParam);
}

// -------------------------------------------------------------- find bar

void MainWindow::ShowFindBar(bool visible) {
    // Only shows or hides the three parts and keeps the flag; callers lay out the list afterwards.
    findBarShown_ = visible;
    for (HWND part : {findLabel_, findField_, findNote_})
        if (part) ::ShowWindow(part, visible ? SW_SHOW : SW_HIDE);
}

void MainWindow::SetFindBarVisible(bool visible) {
    if (!findLabel_ || !findField_ || !findNote_) return;
    // The bar belongs to the list: not without it.
    if (visible && !IsVisible(Control::ListBox)) return;
    ShowFindBar(visible);
    LayoutList();
    if (visible) {
        SetFocus(findField_);
        // The field gets the focus with its whole text selected, so typing replaces the last
        // search.
        SendMessageW(findField_, EM_SETSEL, 0, -1);
    } else if (IsWindowVisible(list_)) {
        // Closing the bar gives the focus back to the list when the list is visible.
        SetFocus(list_);
    }
}

bool MainWindow::FindBarVisible() { return findBarShown_; }

// In UTF-8, as the rows are shown when they are valid UTF-8.
std::string MainWindow::FindBarText() {
    if (!findField_) return {};
    const std::wstring text = WindowText(findField_);
    const int length = static_cast<int>(text.size());
    // First the size of the UTF-8 text, then the conversion into a string of that size; an empty
    // field gives an empty string.
    std::string bytes(
        static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr)),
        '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                        nullptr);
    return bytes;
}

void MainWindow::SetFindBarNote(const std::string& text) {
    if (!findNote_) return;
    std::wstring wide = Platform::WideText(text);
    // An unchanged note is neither set nor repainted.
    if (wide == WindowText(findNote_)) return;
    SetWindowTextW(findNote_, wide.c_str());
    // The note is drawn at once: a long search turns the message loop only
    // now and then.
    InvalidateRect(findNote_, nullptr, TRUE);
    // UpdateWindow paints the note now, without waiting for the message loop.
    UpdateWindow(findNote_);
}

std::vector<std::int64_t> MainWindow::ListSelection() {
    std::vector<std::int64_t> rows;
    if (!list_) return rows;
    // LVM_GETNEXTITEM from -1 starts at the first row and from a row goes past it; -1 means no
    // further selected row.
    for (LRESULT row = SendMessageW(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); row >= 0;
         row = SendMessageW(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED)) {
        // Rows past the list's own count are left out.
        if (row >= ListCount()) break;
        rows.push_back(row);
    }
    return rows;
}

// -------------------------------------------------------------- text box

std::string MainWindow::TextBoxGet() {
    std::wstring now = WindowText(text_);
    // While the control still shows what TextBoxSet put there, the bytes set come back as they
    // were: "a\nb" is shown as "a\r\nb" and read back as "a\nb". After an edit, the control's text
    // is converted.
    if (now == textShown_) return textBytes_;
    return Platform::NarrowText(now);
}

void MainWindow::TextBoxSet(const std::string& text) {
    textBytes_ = text;
    SetWindowTextW(text_, Displayed(text).c_str());
    // The shown text is read back from the control, so the comparison in TextBoxGet uses what the
    // control holds.
    textShown_ = WindowText(text_);
}

// ----------------------------------------------------- boxes and the loop

void MainWindow::MessageBox(const std::string& text, const std::string& title) {
    // The box is owned by the window only while it is visible; MB_SETFOREGROUND brings it to the
    // front.
    HWND owner = window_ && IsWindowVisible(window_) ? window_ : nullptr;
    MessageBoxW(owner, Platform::WideText(text).c_str(), Platform::WideText(title).c_str(),
                MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

std::vector<std::string> MainWindow::ChooseFiles(const std::string& title) {
    // A zeroed buffer: the dialog starts with no file name, and every name it writes is followed
    // by zeros.
    std::vector<wchar_t> buffer(ChosenLength, L'\0');
    std::wstring caption = Platform::WideText(title);
    static constexpr wchar_t filters[] =
        L"Log files (*.log;*.log.*;*.txt;*.gz)\0*.log;*.log.*;*.txt;*.gz\0All files (*.*)\0*.*\0";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_ && IsWindowVisible(window_) ? window_ : nullptr;
    dialog.lpstrFilter = filters;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = ChosenLength;
    dialog.lpstrTitle = caption.c_str();
    // OFN_EXPLORER with OFN_ALLOWMULTISELECT gives the zero-separated folder-then-names form that
    // ChosenPaths reads.
    dialog.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    // A cancel, or a choice too long for the buffer, chooses nothing.
    if (!GetOpenFileNameW(&dialog)) return {};
    // The last unit is forced to zero, so the walk in ChosenPaths ends inside the buffer.
    buffer.back() = L'\0';
    return ChosenPaths(buffer.data());
}

void MainWindow::SetClipboardText(const std::string& text) {
    std::wstring wide = Platform::WideText(text);
    // The size includes the terminating zero, which CF_UNICODETEXT needs.
    std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory) return;
    void* at = GlobalLock(memory);
    if (!at) {
        GlobalFree(memory);
        return;
    }
    std::memcpy(at, wide.c_str(), bytes);
    GlobalUnlock(memory);
    // Another program may hold the clipboard for a moment.
    bool open = false;
    // Up to ten tries, with a 20 ms sleep after each failed one.
    for (int i = 0; i < ClipboardTries && !(open = OpenClipboard(window_) != 0); ++i) Sleep(ClipboardWait);
    if (!open) {
        GlobalFree(memory);
        return;
    }
    // Once set, the memory is the clipboard's.
    if (!EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    CloseClipboard();
}

void MainWindow::DoEvents() {
    MSG message{};
    // One pass: what is pending now, not what keeps arriving meanwhile.
    for (int budget = 10000; budget > 0 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); --budget) {
        // WM_QUIT is posted again and the pass stops, so Run's GetMessageW still sees it and ends
        // the loop with the same status.
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void MainWindow::EndProgram() {
    // Only the first call acts: the window is hidden at once and a WM_QUIT ends Run's loop.
    if (ended_) return;
    ended_ = true;
    if (window_) ::ShowWindow(window_, SW_HIDE);
    PostQuitMessage(0);
}

// True from the first EndProgram on; RunWindow checks it to skip the message loop when the load
// has ended the program.
bool MainWindow::ProgramEnded() { return ended_; }

}  // namespace PlaitorWin32
