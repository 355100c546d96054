// Forwarding of the window calls to the installed Ui, and MemoryUi.
#include <algorithm>
#include <utility>

#include "platform/platform.h"
#include "platform/ui_memory.h"

namespace Platform {
namespace {

// A function-local static, so the fallback MemoryUi is built on first use and is shared by every
// call made while no Ui is installed.
MemoryUi& DefaultUi() {
    static MemoryUi ui;
    return ui;
}

// Not owned: InstallUi only stores the pointer, so the installed Ui must outlive every call made
// through CurrentUi, and installing nullptr goes back to the default MemoryUi.
Ui* installedUi = nullptr;

}  // namespace

void InstallUi(Ui* ui) { installedUi = ui; }
// Every free function below resolves its target here on each call, so a Ui installed later takes
// over the calls made after it, while whatever the default MemoryUi recorded stays in it.
Ui& CurrentUi() { return installedUi ? *installedUi : DefaultUi(); }

std::int32_t GetGeometry(Control control, Edge edge) { return CurrentUi().GetGeometry(control, edge); }
bool SetGeometry(Control control, Edge edge, std::int32_t twips) {
    return CurrentUi().SetGeometry(control, edge, twips);
}
int GetWindowState() { return CurrentUi().GetWindowState(); }
bool SetWindowState(int state) { return CurrentUi().SetWindowState(state); }
void ShowWindow() { CurrentUi().ShowWindow(); }
void SetCaption(Control control, const std::string& text) { CurrentUi().SetCaption(control, text); }
std::string GetCaption(Control control) { return CurrentUi().GetCaption(control); }
void SetToolTip(Control control, const std::string& text) { CurrentUi().SetToolTip(control, text); }
std::string GetToolTip(Control control) { return CurrentUi().GetToolTip(control); }
void SetVisible(Control control, bool visible) { CurrentUi().SetVisible(control, visible); }
bool IsVisible(Control control) { return CurrentUi().IsVisible(control); }
void ListClear() { CurrentUi().ListClear(); }
void ListAppend(const std::string& text) { CurrentUi().ListAppend(text); }
std::int64_t ListCount() { return CurrentUi().ListCount(); }
std::string ListRow(std::int64_t index) { return CurrentUi().ListRow(index); }
bool ListReplace(std::int64_t index, const std::string& text) { return CurrentUi().ListReplace(index, text); }
bool ListSelect(std::int64_t index) { return CurrentUi().ListSelect(index); }
void ListAssign(std::shared_ptr<const RowSource> rows) { CurrentUi().ListAssign(std::move(rows)); }
std::shared_ptr<const RowSource> ListSource() { return CurrentUi().ListSource(); }
void SetListHighlight(const std::string& text, bool matchCase) { CurrentUi().SetListHighlight(text, matchCase); }
void ListSourceGrew() { CurrentUi().ListSourceGrew(); }
bool ListShowsEnd() { return CurrentUi().ListShowsEnd(); }
void ListScrollToEnd() { CurrentUi().ListScrollToEnd(); }
void StartTimer(int milliseconds, std::function<void()> tick) { CurrentUi().StartTimer(milliseconds, std::move(tick)); }
void StopTimer() { CurrentUi().StopTimer(); }
void SetFindBarVisible(bool visible) { CurrentUi().SetFindBarVisible(visible); }
bool FindBarVisible() { return CurrentUi().FindBarVisible(); }
std::string FindBarText() { return CurrentUi().FindBarText(); }
void SetFindBarNote(const std::string& text) { CurrentUi().SetFindBarNote(text); }
std::string TextBoxGet() { return CurrentUi().TextBoxGet(); }
void TextBoxSet(const std::string& text) { CurrentUi().TextBoxSet(text); }
void MessageBox(const std::string& text, const std::string& title) { CurrentUi().MessageBox(text, title); }
std::vector<std::int64_t> ListSelection() { return CurrentUi().ListSelection(); }
std::vector<std::string> ChooseFiles(const std::string& title) { return CurrentUi().ChooseFiles(title); }
void SetClipboardText(const std::string& text) { CurrentUi().SetClipboardText(text); }
void DoEvents() { CurrentUi().DoEvents(); }
void EndProgram() { CurrentUi().EndProgram(); }
bool ProgramEnded() { return CurrentUi().ProgramEnded(); }

// ---------------------------------------------------------------- MemoryUi

MemoryUi::MemoryUi() = default;

// Only the window's width and height change; its left and top keep their values.
void MemoryUi::SetOuterSize(std::int32_t width, std::int32_t height) {
    geometry_[Control::Window].width = width;
    geometry_[Control::Window].height = height;
}

// The final return 0 is reached only for an Edge value outside the four named cases.
std::int32_t MemoryUi::GetGeometry(Control control, Edge edge) {
    const Geometry& g = geometry_[control];
    switch (edge) {
        case Edge::Left:
            return g.left;
        case Edge::Top:
            return g.top;
        case Edge::Width:
            return g.width;
        case Edge::Height:
            return g.height;
    }
    return 0;
}

// Left and top accept any value, negatives included; width and height refuse a negative value and
// keep the old one, so SetGeometry(Control::Window, Edge::Width, -1) returns false.
bool MemoryUi::SetGeometry(Control control, Edge edge, std::int32_t twips) {
    Geometry& g = geometry_[control];
    switch (edge) {
        case Edge::Left:
            g.left = twips;
            return true;
        case Edge::Top:
            g.top = twips;
            return true;
        case Edge::Width:
            if (twips < 0) return false;
            g.width = twips;
            return true;
        case Edge::Height:
            if (twips < 0) return false;
            g.height = twips;
            return true;
    }
    return false;
}

int MemoryUi::GetWindowState() { return state_; }

// Only states from StateNormal to StateMaximised, both included, are taken; any other value
// returns false and leaves state_ as it was.
bool MemoryUi::SetWindowState(int state) {
    if (state < StateNormal || state > StateMaximised) return false;
    state_ = state;
    return true;
}

void MemoryUi::ShowWindow() { shown_ = true; }

// Each caption given to the Label is also appended to labelHistory_, even one equal to the current
// caption, so the history holds every value in call order.
void MemoryUi::SetCaption(Control control, const std::string& text) {
    captions_[control] = text;
    if (control == Control::Label) labelHistory_.push_back(text);
}

std::string MemoryUi::GetCaption(Control control) { return captions_[control]; }

void MemoryUi::SetToolTip(Control control, const std::string& text) { toolTips_[control] = text; }

std::string MemoryUi::GetToolTip(Control control) { return toolTips_[control]; }

void MemoryUi::SetVisible(Control control, bool visible) { visible_[control] = visible; }
bool MemoryUi::IsVisible(Control control) { return visible_[control]; }

// Copies every row of the assigned source into rows_ and drops the source, so that single rows can
// then be appended or replaced; with no source assigned it does nothing and rows_ stays as it is.
void MemoryUi::Materialise() {
    if (!source_) return;
    std::int64_t n = source_->Count();
    rows_.clear();
    rows_.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) rows_.push_back(source_->Row(i));
    source_.reset();
}

void MemoryUi::ListClear() {
    source_.reset();
    rows_.clear();
    selected_ = -1;
    top_ = 0;
}

// Materialise runs first, so appending to a list backed by a source turns all its rows into owned
// copies before the new row is added.
void MemoryUi::ListAppend(const std::string& text) {
    Materialise();
    rows_.push_back(text);
}

// While a source is assigned, the count is read from it on each call, so a source that grows is
// followed without copying anything.
std::int64_t MemoryUi::ListCount() { return source_ ? source_->Count() : static_cast<std::int64_t>(rows_.size()); }

// An index out of range yields an empty string rather than a failure.
std::string MemoryUi::ListRow(std::int64_t index) {
    if (index < 0 || index >= ListCount()) return {};
    return source_ ? source_->Row(index) : rows_[static_cast<std::size_t>(index)];
}

// The range is checked against the source's count before Materialise, so a bad index returns false
// and leaves an assigned source in place.
bool MemoryUi::ListReplace(std::int64_t index, const std::string& text) {
    if (index < 0 || index >= ListCount()) return false;
    Materialise();
    rows_[static_cast<std::size_t>(index)] = text;
    return true;
}

// Scrolls just enough to keep the row in sight: with top_ at 0, selecting row RowsInSight sets
// top_ to 1 so the row is the last one shown, and selecting a row above top_ makes it the first.
bool MemoryUi::ListSelect(std::int64_t index) {
    if (index < 0 || index >= ListCount()) return false;
    selected_ = index;
    selection_ = {index};
    if (index < top_) top_ = index;
    if (index >= top_ + RowsInSight) top_ = index - RowsInSight + 1;
    return true;
}

// Only counts the calls in grown_; ListCount already follows the source.
void MemoryUi::ListSourceGrew() { ++grown_; }
// True when the last row falls within the RowsInSight rows from top_ on, so an empty list, or one
// no longer than RowsInSight, always shows its end.
bool MemoryUi::ListShowsEnd() { return ListCount() <= top_ + RowsInSight; }
// Clamped at 0, so a list shorter than RowsInSight keeps top_ at 0.
void MemoryUi::ListScrollToEnd() { top_ = std::max<std::int64_t>(0, ListCount() - RowsInSight); }

// Only stores the interval and the callback; here the tick runs only when FireTimer is called.
void MemoryUi::StartTimer(int milliseconds, std::function<void()> tick) {
    timerInterval_ = milliseconds;
    timer_ = std::move(tick);
}

void MemoryUi::StopTimer() {
    timerInterval_ = 0;
    timer_ = nullptr;
}

bool MemoryUi::FireTimer() {
    if (!timer_) return false;
    // The tick may stop or replace the timer.
    std::function<void()> tick = timer_;
    // The tick runs from a local copy, so a StopTimer or StartTimer inside it resets or replaces
    // timer_ without destroying the callable while it is still running.
    tick();
    return true;
}

std::shared_ptr<const RowSource> MemoryUi::ListSource() { return source_; }

void MemoryUi::SetListHighlight(const std::string& text, bool matchCase) {
    highlight_ = text;
    highlightCase_ = matchCase;
}

void MemoryUi::SetFindBarVisible(bool visible) { findBar_ = visible; }
bool MemoryUi::FindBarVisible() { return findBar_; }
std::string MemoryUi::FindBarText() { return findText_; }
void MemoryUi::SetFindBarNote(const std::string& text) { findNote_ = text; }

// Owned rows, the selected index and the scroll position are cleared before the source is taken;
// rows are then read from the source until an edit calls Materialise.
void MemoryUi::ListAssign(std::shared_ptr<const RowSource> rows) {
    rows_.clear();
    selected_ = -1;
    top_ = 0;
    source_ = std::move(rows);
}

std::string MemoryUi::TextBoxGet() { return text_; }
void MemoryUi::TextBoxSet(const std::string& text) { text_ = text; }

// Each box is recorded with its title, in call order, instead of being shown.
void MemoryUi::MessageBox(const std::string& text, const std::string& title) { boxes_.push_back({text, title}); }

// selection_ can still hold an index from before a ListClear or a shorter ListAssign, so only rows
// below the current ListCount are returned.
std::vector<std::int64_t> MemoryUi::ListSelection() {
    std::vector<std::int64_t> rows;
    for (std::int64_t row : selection_)
        if (row >= 0 && row < ListCount()) rows.push_back(row);
    return rows;
}

// Records each title and returns the same chosen_ list on every call.
std::vector<std::string> MemoryUi::ChooseFiles(const std::string& title) {
    dialogTitles_.push_back(title);
    return chosen_;
}

void MemoryUi::SetClipboardText(const std::string& text) { clipboard_ = text; }

// Counts each yield and runs onYield_ when one is set, which lets a caller act in the middle of a
// loop that yields.
void MemoryUi::DoEvents() {
    ++yields_;
    if (onYield_) onYield_();
}

// Only sets the flag that ProgramEnded reports; nothing else stops here.
void MemoryUi::EndProgram() { ended_ = true; }
bool MemoryUi::ProgramEnded() { return ended_; }

}  // namespace Platform
