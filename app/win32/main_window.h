// The program's window in plain Win32: the Ui of platform/ui.h mapped onto a
// native window and its controls. It holds no logic of its own: start-up,
// layout, drops and shutdown are the Window module's (app/window.h); this
// class forwards the window's events to it and carries out its calls.
//
// Twips map to pixels through the screen's DPI (1440 twips per inch; the
// program is DPI aware for the system DPI). The window's width and height
// are its outer size. The list is a virtual list view (owner data, one
// column, no header), so that a million rows cost no more than ten; each row
// shows on one line, its inner line ends as pilcrows. The text box is a
// multi-line edit control with both scroll bars; the status caption a static
// control that sizes itself to its text.
//
// Drops. The list and the text box are OLE drop targets (the window's own
// surface and the status caption are not). They take any dropped data as a
// copy (never a move, so that Explorer keeps its files); the files among it
// (CF_HDROP) become the drop's paths, and data without files is a drop
// without files. The merge runs from the message loop right after the drop
// returns, so the dropping program does not wait for it. While a merge is
// pending or under way, and before loading has finished, drops are refused.
// Rows of the list are dragged out as text, and so is the text box's
// selection (pressed inside the selection and dragged).
//
// The context menu. A right click on the list or the window's surface
// around it (or the menu key there) opens a popup menu built afresh from
// Window::ContextMenu(); the chosen command goes to Window::Run. The text box
// keeps the edit control's own menu. Ctrl+O anywhere in the window and
// Ctrl+C in the list run the commands of those keys; in the text box Ctrl+C
// stays the edit control's copy of its selection. The file dialog of
// "Open log files" is the system's open dialog (several files at once), its
// paths converted as a drop's are; the clipboard takes the rows as UTF-16
// text (CF_UNICODETEXT).
//
// Closing. The close button (WM_CLOSE) runs Form_Unload, which ends the
// program: a merge under way stops at its next yield, and the message loop
// ends. A close that comes before Form_Load has finished waits until it has.
//
// Window states: a state set while the window is hidden is the state it is
// shown in; a window that loading left hidden (the minimised state) is then
// shown minimised.
//
// What the list shows besides its rows. The list draws its rows itself
// (custom draw, the visible rows only): a narrow band at the left of each
// row in the colour of the file it came from, then its text, the places
// that hold the highlighted text on a marker colour. A tooltip of the
// list's own tells the colours' legend over the band and the row's file,
// line and text over the rest of a row. A thin overview strip at the right
// of the list's place shows where each file's rows lie, a file's colour
// per pixel row; a click there goes to the rows of that height. The find
// bar ("Find:", a field and a note) takes a strip at the bottom of the
// list's place while it is shown, above the status caption where the list
// reaches down to it; it belongs to the list and hides with it. The list's
// place as the core sets and reads it stays the whole area; the strip and
// the bar are cut from it.
//
// Keys: Ctrl+F anywhere shows the find bar; F3 and Shift+F3 go to the next
// and the previous row holding the field's text; in the field Enter and
// Shift+Enter do the same and Esc closes the bar.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/win32_api.h"
#include "window_menu.h"
#include "window_merge.h"

#include <ole2.h>

namespace PlaitorWin32 {

// The window class of the main window, and the control ids of its children.
inline constexpr const wchar_t* WindowClassName = L"PlaitorMainWindow";
inline constexpr int ListBoxId = 101;
inline constexpr int TextBoxId = 102;
inline constexpr int LabelId = 103;
inline constexpr int FindFieldId = 104;
inline constexpr int FindNoteId = 105;
inline constexpr int OverviewId = 106;
inline constexpr int FindLabelId = 107;
// The window's timer (Platform::StartTimer).
inline constexpr UINT_PTR TimerId = 1;
inline constexpr const wchar_t* OverviewClassName = L"PlaitorOverview";

// The colour behind the places of a row that hold the highlighted text, and
// of their text.
inline constexpr COLORREF MarkBackColour = RGB(255, 222, 64);
inline constexpr COLORREF MarkTextColour = RGB(0, 0, 0);

// The id of a command's item in the context menu, and the command of an id
// (none for any other id, 0 included: the menu was dismissed).
inline constexpr UINT FirstCommandId = 0x5000;
UINT MenuIdOf(Window::Command command);
std::optional<Window::Command> CommandOfMenuId(UINT id);

// A popup menu of the items, in order: a command with its text (and "\t" and
// its shortcut), grayed when disabled, checked when checkable and checked;
// an item without a command a grayed line of its text, or a separator when
// it has no text. "&" shows as itself. The caller destroys the menu.
HMENU BuildContextMenu(const std::vector<Window::MenuItem>& items);

// The full paths that the open dialog chose, from its buffer (explorer
// style, several files): one full path, or a folder followed by names, each
// ended by a NUL and the whole by another. In the form of dropped paths.
std::vector<std::string> ChosenPaths(const wchar_t* buffer);

// A piece of a row as the list shows it, and whether it is a place that
// holds the highlighted text.
struct ShownPiece {
    std::wstring text;
    bool marked = false;

    bool operator==(const ShownPiece&) const = default;
};

// A row as the list shows it on one line (inner line ends as pilcrows, tabs
// as four blanks, its first couple of thousand bytes), cut into pieces at
// the places that hold `highlight` (none when it is empty), found as
// Window::FindIn finds them. Adjacent pieces differ in being marked; an
// empty row gives none.
std::vector<ShownPiece> ShownPieces(const std::string& row, const std::string& highlight, bool matchCase);

class MainWindow : public Platform::Ui {
public:
    MainWindow();
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // False when the window could not be created (no desktop).
    bool Created() const { return window_ != nullptr; }
    HWND Handle() const { return window_; }

    // Runs Form_Load; then brings up a window that loading left hidden, and
    // carries out a close that came during loading.
    void Load();
    // Runs the message loop until the program ends; returns the exit status.
    int Run();

    // Whether the controls take a drag or drop now.
    bool AcceptsDrops() const;
    // A drop taken by a control: its merge runs from the message loop.
    void QueueDrop(Platform::Control control, std::vector<std::string> files);

    // Platform::Ui
    std::int32_t GetGeometry(Platform::Control control, Platform::Edge edge) override;
    bool SetGeometry(Platform::Control control, Platform::Edge edge, std::int32_t twips) override;
    int GetWindowState() override;
    bool SetWindowState(int state) override;
    void ShowWindow() override;
    void SetCaption(Platform::Control control, const std::string& text) override;
    std::string GetCaption(Platform::Control control) override;
    void SetToolTip(Platform::Control control, const std::string& text) override;
    std::string GetToolTip(Platform::Control control) override;
    void SetVisible(Platform::Control control, bool visible) override;
    bool IsVisible(Platform::Control control) override;
    void ListClear() override;
    void ListAppend(const std::string& text) override;
    std::int64_t ListCount() override;
    std::string ListRow(std::int64_t index) override;
    bool ListReplace(std::int64_t index, const std::string& text) override;
    bool ListSelect(std::int64_t index) override;
    void ListAssign(std::shared_ptr<const Platform::RowSource> rows) override;
    std::shared_ptr<const Platform::RowSource> ListSource() override;
    void SetListHighlight(const std::string& text, bool matchCase) override;
    void ListSourceGrew() override;
    bool ListShowsEnd() override;
    void ListScrollToEnd() override;
    void StartTimer(int milliseconds, std::function<void()> tick) override;
    void StopTimer() override;
    void SetFindBarVisible(bool visible) override;
    bool FindBarVisible() override;
    std::string FindBarText() override;
    void SetFindBarNote(const std::string& text) override;
    std::string TextBoxGet() override;
    void TextBoxSet(const std::string& text) override;
    std::vector<std::int64_t> ListSelection() override;
    void MessageBox(const std::string& text, const std::string& title) override;
    std::vector<std::string> ChooseFiles(const std::string& title) override;
    void SetClipboardText(const std::string& text) override;
    void DoEvents() override;
    void EndProgram() override;
    bool ProgramEnded() override;

    // What the rows highlight now, as last set.
    const std::string& ListHighlight() const { return highlight_; }
    bool ListHighlightMatchesCase() const { return highlightCase_; }
    // The tooltip the list shows with the pointer at that point of its
    // client area: the colours' legend over a row's band, the row's tooltip
    // over the rest of it, nothing past the rows.
    std::string ListToolTipAt(POINT client);
    // The overview strip as the core last gave it (empty: not shown), each
    // entry the files of one stretch of rows, top to bottom.
    const std::vector<std::uint64_t>& Overview() const { return overview_; }

private:
    // Place of a control in twips: left, top, width, height.
    struct Twips {
        std::int32_t value[4] = {};
    };

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK TextBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR subclass,
                                             DWORD_PTR self);
    static LRESULT CALLBACK ListProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR subclass,
                                          DWORD_PTR self);
    static LRESULT CALLBACK FindFieldProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                               UINT_PTR subclass, DWORD_PTR self);
    static LRESULT CALLBACK OverviewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleOverview(HWND strip, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Notify(NMHDR* header);
    bool DragSelectionOut(HWND textBox, LPARAM point);
    // A key pressed in `from` (Ctrl and a letter, F3): true when it is one
    // of the window's commands, which then ran.
    bool KeyCommand(HWND from, WPARAM key);
    void ShowContextMenu(HWND from, LPARAM at);

    HWND ChildOf(Platform::Control control) const;
    int ToPixels(std::int32_t twips, Platform::Edge edge) const;
    std::int32_t ToTwips(int pixels, Platform::Edge edge) const;
    void PlaceChild(Platform::Control control);
    void FitLabel();
    void FitListColumn();
    // Places the list, the overview strip and the find bar in the list's
    // place.
    void LayoutList();
    int FindBarPixels() const;
    // The width of a static control's text in the caption's font.
    int TextWidth(HWND control) const;
    // Shows or hides the find bar's controls.
    void ShowFindBar(bool visible);
    // Asks the core for the overview strip of the rows the list holds now;
    // lays the list out again when the strip comes or goes.
    void RefreshOverview();
    void PaintOverview(HDC context, const RECT& area) const;
    void OverviewClicked(int y);
    // Draws a row of the list in its box: band, text, marks, selection.
    void DrawRow(HDC context, std::int64_t row);
    // The row under a point of the list's client area (-1: none), whether
    // the point lies on its colour band, and the part of the row (the band
    // or the rest) it lies in.
    std::int64_t RowAt(POINT client, bool* onBand, RECT* part);
    std::string ToolTipOf(std::int64_t row, bool onBand);
    // The pointer moved in the list: the tooltip follows the row and part.
    void TrackListToolTip(POINT client);
    // The rows under the pointer may have changed (scrolled, new rows).
    void ForgetListToolTip();
    int Scaled(int pixelsAt96, bool horizontal) const;
    bool ForwardsResize() const;
    void Materialise();
    void ShowRowCount();
    void DragOut(const std::string& text);

    HWND window_ = nullptr;
    HWND list_ = nullptr;
    HWND text_ = nullptr;
    HWND label_ = nullptr;
    HWND findLabel_ = nullptr;
    HWND findField_ = nullptr;
    HWND findNote_ = nullptr;
    HWND overviewStrip_ = nullptr;
    HWND listTip_ = nullptr;  // the list's tooltip (legend, row's file and line)
    HFONT fixedFont_ = nullptr;
    HFONT labelFont_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    IDropTarget* listTarget_ = nullptr;
    IDropTarget* textTarget_ = nullptr;
    int dpiX_ = 96;
    int dpiY_ = 96;

    std::map<Platform::Control, Twips> places_;
    std::map<Platform::Control, std::string> captions_;
    std::map<Platform::Control, std::string> toolTips_;
    HWND toolTip_ = nullptr;  // the tooltip window of the controls, made when first needed
    std::vector<std::string> rows_;
    std::shared_ptr<const Platform::RowSource> source_;
    std::function<void()> tick_;  // the timer's
    std::wstring shownRow_;       // the text a list row shows, while the list draws it
    std::string highlight_;
    bool highlightCase_ = false;
    bool findBarShown_ = false;
    std::vector<std::uint64_t> overview_;
    // The row and the part of it (band or not) whose tooltip the list's
    // tooltip tells now, and that text while it shows.
    std::int64_t tipRow_ = -1;
    bool tipOnBand_ = false;
    std::wstring tipText_;
    // The text last given to the text box and what the control made of it,
    // so that reading it back gives the same bytes while nobody edited it.
    std::string textBytes_;
    std::wstring textShown_;

    int pendingState_ = Platform::StateNormal;
    bool loadStarted_ = false;
    bool loaded_ = false;
    bool closePending_ = false;
    bool dropPending_ = false;
    bool ended_ = false;
};

}  // namespace PlaitorWin32
