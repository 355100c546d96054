// The window, its controls, message boxes and the message loop.
//
// The window's logic (start-up, layout, drops, the merge) lives in the core
// and reaches the controls only through these free functions. They forward
// to the installed Ui: MemoryUi (ui_memory.h) holds the controls as plain
// values and serves the command line and the tests; a GUI adapter maps them
// onto real widgets. Geometry is in twips (1/1440 inch).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

enum class Control { Window, ListBox, TextBox, Label };
enum class Edge { Left, Top, Width, Height };

// Window states as stored and restored.
constexpr int StateNormal = 0;
constexpr int StateMinimised = 1;
constexpr int StateMaximised = 2;

// A read-only sequence of rows that the list can show without copying them
// into itself (a merge of millions of entries).
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual std::int64_t Count() const = 0;
    virtual std::string Row(std::int64_t index) const = 0;
    // Where a row came from, when the source knows: the number of the file
    // among those merged (from 0; -1: not known) and the number, from 1, of
    // the row's first line in that file (0: not known).
    virtual std::int64_t FileOf(std::int64_t /*index*/) const { return -1; }
    virtual std::int64_t LineOf(std::int64_t /*index*/) const { return 0; }
};

class Ui {
public:
    virtual ~Ui() = default;

    // Geometry in twips. Setting a negative width or height fails.
    virtual std::int32_t GetGeometry(Control control, Edge edge) = 0;
    virtual bool SetGeometry(Control control, Edge edge, std::int32_t twips) = 0;

    // Window state 0, 1 or 2; setting any other value fails.
    virtual int GetWindowState() = 0;
    virtual bool SetWindowState(int state) = 0;
    virtual void ShowWindow() = 0;

    // The window's caption or the status caption's (Label) text.
    virtual void SetCaption(Control control, const std::string& text) = 0;
    virtual std::string GetCaption(Control control) = 0;
    // The text shown while the pointer rests on a control (empty: none).
    virtual void SetToolTip(Control control, const std::string& text) = 0;
    virtual std::string GetToolTip(Control control) = 0;

    virtual void SetVisible(Control control, bool visible) = 0;
    virtual bool IsVisible(Control control) = 0;

    // The list of texts, rows indexed from 0.
    virtual void ListClear() = 0;
    virtual void ListAppend(const std::string& text) = 0;
    virtual std::int64_t ListCount() = 0;
    virtual std::string ListRow(std::int64_t index) = 0;
    virtual bool ListReplace(std::int64_t index, const std::string& text) = 0;
    // Selects that row alone and scrolls it into sight.
    virtual bool ListSelect(std::int64_t index) = 0;
    // Replaces every row by the rows of the source.
    virtual void ListAssign(std::shared_ptr<const RowSource> rows) = 0;
    // The source whose rows the list shows: the one last assigned, while no
    // row was added or changed since; null otherwise.
    virtual std::shared_ptr<const RowSource> ListSource() = 0;
    // What the rows highlight: every place that holds `text` (empty:
    // nothing), ASCII letters matched in either case unless `matchCase`.
    virtual void SetListHighlight(const std::string& text, bool matchCase) = 0;
    // The source last assigned has more rows now, added at its end (those
    // before it are as they were): the list shows them too, its selection
    // and the rows in sight as they were.
    virtual void ListSourceGrew() = 0;
    // Whether the list's last row is in sight (an empty list: true).
    virtual bool ListShowsEnd() = 0;
    // Scrolls the last row into sight; the selection stays.
    virtual void ListScrollToEnd() = 0;

    // The window's one timer: `tick` runs on the window's thread about
    // every `milliseconds` (when the message loop turns) until StopTimer;
    // starting it again replaces it.
    virtual void StartTimer(int milliseconds, std::function<void()> tick) = 0;
    virtual void StopTimer() = 0;

    // The find bar under the list: a text field and a note beside it,
    // hidden at start. Showing it puts the focus in the field with its text
    // selected; hiding it gives the focus back to the list.
    virtual void SetFindBarVisible(bool visible) = 0;
    virtual bool FindBarVisible() = 0;
    virtual std::string FindBarText() = 0;
    virtual void SetFindBarNote(const std::string& text) = 0;

    // The multi-line text box.
    virtual std::string TextBoxGet() = 0;
    virtual void TextBoxSet(const std::string& text) = 0;

    // The rows of the list the user selected, ascending (empty: none).
    virtual std::vector<std::int64_t> ListSelection() = 0;

    // A modal box with a warning icon, an OK button and a title.
    virtual void MessageBox(const std::string& text, const std::string& title) = 0;

    // A modal dialog that chooses existing files, several at once, with
    // `title`; their paths in the core's form (as a drop gives them), empty
    // when the user cancels.
    virtual std::vector<std::string> ChooseFiles(const std::string& title) = 0;

    // Puts text on the clipboard (the host's line ends as given).
    virtual void SetClipboardText(const std::string& text) = 0;

    // One pass over pending window events.
    virtual void DoEvents() = 0;

    // Ends the program at once; a Ui that cannot end the process records it.
    virtual void EndProgram() = 0;
    virtual bool ProgramEnded() = 0;
};

// Installs the Ui (the caller keeps ownership). Without one, a MemoryUi
// owned by the platform layer serves.
void InstallUi(Ui* ui);
Ui& CurrentUi();

std::int32_t GetGeometry(Control control, Edge edge);
bool SetGeometry(Control control, Edge edge, std::int32_t twips);
int GetWindowState();
bool SetWindowState(int state);
void ShowWindow();
void SetCaption(Control control, const std::string& text);
std::string GetCaption(Control control);
void SetToolTip(Control control, const std::string& text);
std::string GetToolTip(Control control);
void SetVisible(Control control, bool visible);
bool IsVisible(Control control);
void ListClear();
void ListAppend(const std::string& text);
std::int64_t ListCount();
std::string ListRow(std::int64_t index);
bool ListReplace(std::int64_t index, const std::string& text);
bool ListSelect(std::int64_t index);
void ListAssign(std::shared_ptr<const RowSource> rows);
std::shared_ptr<const RowSource> ListSource();
void SetListHighlight(const std::string& text, bool matchCase);
void ListSourceGrew();
bool ListShowsEnd();
void ListScrollToEnd();
void StartTimer(int milliseconds, std::function<void()> tick);
void StopTimer();
void SetFindBarVisible(bool visible);
bool FindBarVisible();
std::string FindBarText();
void SetFindBarNote(const std::string& text);
std::string TextBoxGet();
void TextBoxSet(const std::string& text);
std::vector<std::int64_t> ListSelection();
std::vector<std::string> ChooseFiles(const std::string& title);
void SetClipboardText(const std::string& text);

}  // namespace Platform
