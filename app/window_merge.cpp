/*
 * Runs a merge for a drop and shows its progress and rows in the window. TextBox_OLEDragDrop
 * builds a Merge::Request from the dropped files with ShowProgress as its callback. It then
 * records the result in LastMerge and MergeMessages, which Drop and the menu read afterwards.
 * ListedRows puts the merge's rows and the rows appended later by following behind one index. The
 * shared pointer `listed` is what the platform list is given, so the follow module can tell
 * whether the list still shows this merge. A separate session, `current`, backs the step-by-step
 * procedures AddLogFile, ReconstructSeries and StoreToFile, and every drop discards it.
 */
#include "window_merge.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "data/data.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "window.h"
#include "window_follow.h"
#include "window_view.h"

namespace Window {

using Platform::Control;

std::vector<Merge::Message> MergeMessages;
MergeOutcome LastMerge;

namespace {

// The rows handed to the list. They are replaced at each InputRead or Ordered event and dropped at
// the start of every drop.
std::shared_ptr<ListedRows> listed;

void ShowList() {
    Platform::SetVisible(Control::ListBox, true);
    Platform::SetVisible(Control::TextBox, false);
}

// Only the reading step's caption names a file, the one being read.
std::string StepCaption(const Merge::Progress& progress) {
    switch (progress.step) {
        case Merge::Step::Reading:
            return CaptionAdding + std::string(progress.path);
        case Merge::Step::Ordering:
            return CaptionReconstructing;
        case Merge::Step::Writing:
            return CaptionStoring;
    }
    return {};
}

// What the window does while a merge runs: the step's caption when it
// starts, the list when there are rows to show, and at a yield the caption
// with the step's percentage and the message loop. The merge goes on as
// long as the program has not ended.
bool ShowProgress(const Merge::Progress& progress) {
    switch (progress.event) {
        case Merge::Event::StepStarted:
            Platform::SetCaption(Control::Label, StepCaption(progress));
            // The writing step leaves whichever control is shown as it is.
            if (progress.step != Merge::Step::Writing) ShowList();
            break;
        case Merge::Event::InputRead:
        case Merge::Event::Ordered:
            // A new ListedRows is made at each of these events, so the list's source changes each
            // time.
            listed = std::make_shared<ListedRows>(*progress.rows);
            Platform::ListAssign(listed);
            break;
        case Merge::Event::Yield: {
            // The value is truncated, not rounded: a stepDone of 0.456 shows 45%.
            const int percent = static_cast<int>(progress.stepDone * 100);
            Platform::SetCaption(Control::Label, StepCaption(progress) + " " + std::to_string(percent) + "%");
            Platform::DoEvents();
            break;
        }
    }
    return !Platform::ProgramEnded();
}

// Opens minimised and without focus, unlike the menu's Open command, which uses normal focus.
void OpenCombined(const std::string& path) { Platform::Shell("Start " + path, Platform::StyleMinimisedNoFocus); }

// The entries of the window's procedures (AddLogFile and the steps after
// it). A drop starts them anew.
std::shared_ptr<Merge::Session> current;

Merge::Session& Current() {
    // Created on first use, so a procedure called after a drop starts a fresh session.
    if (!current) current = std::make_shared<Merge::Session>(ShowProgress);
    return *current;
}

}  // namespace

std::int64_t ListedRows::Count() const { return static_cast<std::int64_t>(rows_.Count() + added_.size()); }

std::string ListedRows::Row(std::int64_t index) const {
    if (index < 0) return {};
    const auto row = static_cast<std::uint64_t>(index);
    if (row < rows_.Count()) return rows_.Row(row);
    // An index past both parts gives an empty row. With 10 merged rows and 2 added, index 11 is
    // added_[1] and index 12 is "".
    return row - rows_.Count() < added_.size() ? added_[row - rows_.Count()].text : std::string();
}

std::int64_t ListedRows::FileOf(std::int64_t index) const {
    // Returns -1 for an index out of range and for a merged row with no input.
    if (index < 0 || index >= Count()) return -1;
    const auto row = static_cast<std::uint64_t>(index);
    if (row >= rows_.Count()) return added_[row - rows_.Count()].input;
    const std::size_t input = rows_.InputOf(row);
    return input == Merge::Rows::NoInput ? -1 : static_cast<std::int64_t>(input);
}

std::int64_t ListedRows::LineOf(std::int64_t index) const {
    // Returns 0 for an index out of range.
    if (index < 0 || index >= Count()) return 0;
    const auto row = static_cast<std::uint64_t>(index);
    if (row >= rows_.Count()) return added_[row - rows_.Count()].line;
    return static_cast<std::int64_t>(rows_.LineOf(row));
}

void ListedRows::Add(std::string text, std::size_t input, std::uint64_t line) {
    added_.push_back({std::move(text), static_cast<std::int64_t>(input), static_cast<std::int64_t>(line)});
}

std::shared_ptr<ListedRows> MergeRowsListed() { return listed; }

std::string CombinedPath() { return Platform::RunDirectory() + "\\" + CombinedName; }

// Inserts a comma wherever the remaining digit count is a multiple of three: 1234567 gives
// "1,234,567", and 999 gets none.
std::string Thousands(std::uint64_t value) {
    std::string digits = std::to_string(value), text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string ShownPath(const std::string& path) {
    std::string where = Platform::HostPath(path);
    const std::string home = Platform::GetEnv("HOME");
    // HOME is replaced only when a '/' follows it, so a HOME of /home/a leaves /home/ab/x
    // unchanged. A HOME of "/" is never replaced.
    if (!home.empty() && home != "/" && where.size() > home.size() && where.compare(0, home.size(), home) == 0 &&
        where[home.size()] == '/')
        where.replace(0, home.size(), "~");
    return where;
}

// The singular is used only for exactly 1, so 0 reads "0 entries".
std::string MergeSummary(const MergeOutcome& outcome) {
    return Thousands(outcome.entries) + (outcome.entries == 1 ? " entry" : " entries") + " from " +
           Thousands(outcome.files) + (outcome.files == 1 ? " file" : " files") + " \u2192 " +
           ShownPath(outcome.output);
}

void TextBox_OLEDragDrop(const DropData& data) {
    // The files followed until now are let go of: the new merge's are.
    StopFollowing();
    Platform::SetCaption(Control::Label, CaptionReceiving);
    Platform::ListClear();
    // Both are reset so that following cannot add to the old rows and the procedures start anew.
    listed.reset();
    current.reset();
    ListedFiles = data.files;
    Merge::Request request;
    request.inputs = data.files;
    request.output = {Merge::OutputKind::File, CombinedPath()};
    // Uses the same test as the menu's check mark, and is read at each drop.
    if (!SettingsPath.empty() && Data::Query(SettingsPath, MergeOrderKey) == "time") request.order = Merge::Order::Time;
    request.progress = ShowProgress;
    Merge::Result result = Merge::Run(request);
    // Entries too large to merge: the list lets go of them.
    if (std::any_of(result.messages.begin(), result.messages.end(),
                    [](const Merge::Message& m) { return m.kind == Merge::Told::TooLarge; }))
        Platform::ListClear();
    // Output that was stopped partway is not opened.
    if (result.output.written && !result.stopped) OpenCombined(result.output.path);
    LastMerge = {data.files.size(), result.rows.Count(), result.output.written,
                 result.stopped,    request.output.path, request.order == Merge::Order::Time,
                 result.inputs};
    MergeMessages = std::move(result.messages);
    // After the program has ended, the window is left as it is and no following starts.
    if (Platform::ProgramEnded()) return;
    Platform::SetToolTip(Control::Label, LastMerge.written && !LastMerge.stopped ? MergeSummary(LastMerge) : "");
    Platform::SetCaption(Control::Label, CaptionIdle);
    // FollowMerge keeps the request, and follows it at once only if the item is checked.
    if (LastMerge.written && !LastMerge.stopped) FollowMerge(request, result.inputs);
}

// A drop on either control runs the same merge.
void ListBox_OLEDragDrop(const DropData& data) { TextBox_OLEDragDrop(data); }

void AddLogFile(const std::string& path) {
    // Entries that the list no longer shows (it was cleared) are gone.
    if (current && current->EntryCount() > 0 && Platform::ListCount() == 0) current.reset();
    Current().Read(path);
}

void ReconstructSeries() { Current().Arrange(); }

void StoreToFile() {
    Merge::Session& session = Current();
    session.Write({Merge::OutputKind::File, CombinedPath()});
    // Report is read after Write so that a written, unstopped file can be opened.
    const Merge::Result result = session.Report();
    if (result.output.written && !result.stopped) OpenCombined(result.output.path);
}

void ShowCombined() {
    Platform::SetCaption(Control::Label, CaptionReconfiguring);
    Platform::TextBoxSet("");
    std::int64_t n = Platform::ListCount();
    // Yields after every row. If the program ends midway, the list stays shown and the text box
    // stays hidden.
    for (std::int64_t i = 0; i < n; ++i) {
        Platform::TextBoxSet(Platform::TextBoxGet() + Platform::ListRow(i) + "\r\n");
        Platform::DoEvents();
        if (Platform::ProgramEnded()) return;
    }
    Platform::SetVisible(Control::ListBox, false);
    Platform::SetVisible(Control::TextBox, true);
}

}  // namespace Window
