// MemoryUi: the window and its controls held as plain values.
//
// Serves the command line (a merge without a window) and the tests. It
// records message boxes, counts yields and lets a test run code at a yield
// (a resize or a close in the middle of a merge).
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "platform/ui.h"

namespace Platform {

class MemoryUi : public Ui {
public:
    MemoryUi();

    struct Box {
        std::string text;
        std::string title;
    };
    const std::vector<Box>& MessageBoxes() const { return boxes_; }
    std::int64_t YieldCount() const { return yields_; }
    std::int64_t SelectedRow() const { return selected_; }
    bool WindowShown() const { return shown_; }
    // Called at every DoEvents.
    void OnYield(std::function<void()> hook) { onYield_ = std::move(hook); }
    // Every caption the status label showed, in order.
    const std::vector<std::string>& LabelHistory() const { return labelHistory_; }
    // Sets the outer size as a user's resize would (no event is raised).
    void SetOuterSize(std::int32_t width, std::int32_t height);
    // The rows a user selected (ListSelection gives those below the count,
    // ascending as given).
    void SelectRows(std::vector<std::int64_t> rows) { selection_ = std::move(rows); }
    // What the file dialogs choose from now on (empty: a cancel), and the
    // titles of those shown.
    void ChooseNext(std::vector<std::string> files) { chosen_ = std::move(files); }
    const std::vector<std::string>& DialogTitles() const { return dialogTitles_; }
    const std::string& Clipboard() const { return clipboard_; }
    // The find bar's field as a user types it; its note; the highlight.
    void TypeFindText(std::string text) { findText_ = std::move(text); }
    const std::string& FindBarNote() const { return findNote_; }
    const std::string& Highlight() const { return highlight_; }
    bool HighlightMatchesCase() const { return highlightCase_; }
    // The list shows RowsInSight rows from its top row; a user's scroll.
    static constexpr std::int64_t RowsInSight = 10;
    std::int64_t TopRow() const { return top_; }
    void ScrollTo(std::int64_t top) { top_ = top; }
    // How often the source was told to have grown.
    std::int64_t Grown() const { return grown_; }
    // The timer: its period (0: not running), and one tick as its time
    // would run it (false: no timer).
    int TimerInterval() const { return timerInterval_; }
    bool FireTimer();

    std::int32_t GetGeometry(Control control, Edge edge) override;
    bool SetGeometry(Control control, Edge edge, std::int32_t twips) override;
    int GetWindowState() override;
    bool SetWindowState(int state) override;
    void ShowWindow() override;
    void SetCaption(Control control, const std::string& text) override;
    std::string GetCaption(Control control) override;
    void SetToolTip(Control control, const std::string& text) override;
    std::string GetToolTip(Control control) override;
    void SetVisible(Control control, bool visible) override;
    bool IsVisible(Control control) override;
    void ListClear() override;
    void ListAppend(const std::string& text) override;
    std::int64_t ListCount() override;
    std::string ListRow(std::int64_t index) override;
    bool ListReplace(std::int64_t index, const std::string& text) override;
    bool ListSelect(std::int64_t index) override;
    void ListAssign(std::shared_ptr<const RowSource> rows) override;
    std::shared_ptr<const RowSource> ListSource() override;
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
    void MessageBox(const std::string& text, const std::string& title) override;
    std::vector<std::int64_t> ListSelection() override;
    std::vector<std::string> ChooseFiles(const std::string& title) override;
    void SetClipboardText(const std::string& text) override;
    void DoEvents() override;
    void EndProgram() override;
    bool ProgramEnded() override;

private:
    struct Geometry {
        std::int32_t left = 0, top = 0, width = 0, height = 0;
    };
    // Rows given by ListAssign become plain rows once a row is changed.
    void Materialise();

    std::map<Control, Geometry> geometry_;
    std::map<Control, std::string> captions_;
    std::map<Control, std::string> toolTips_;
    std::map<Control, bool> visible_;
    std::vector<std::string> rows_;
    std::shared_ptr<const RowSource> source_;
    std::string text_;
    int state_ = StateNormal;
    bool shown_ = false;
    bool ended_ = false;
    std::int64_t selected_ = -1;
    std::int64_t top_ = 0, grown_ = 0;
    int timerInterval_ = 0;
    std::function<void()> timer_;
    std::int64_t yields_ = 0;
    std::vector<Box> boxes_;
    std::vector<std::int64_t> selection_;
    std::vector<std::string> chosen_, dialogTitles_;
    std::string clipboard_;
    bool findBar_ = false;
    std::string findText_, findNote_, highlight_;
    bool highlightCase_ = false;
    std::vector<std::string> labelHistory_;
    std::function<void()> onYield_;
};

}  // namespace Platform
