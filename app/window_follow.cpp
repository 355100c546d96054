#include "window_follow.h"

#include <memory>
#include <optional>
#include <utility>

#include "merge/follow.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "window.h"
#include "window_merge.h"
#include "window_view.h"

namespace Window {

namespace {

bool chosen = false;
// The last merge written, for the item checked after it.
std::optional<Merge::Request> followable;
Merge::Result followableRead;
std::unique_ptr<Merge::Follower> follower;

// The entries written: added to the list (when it still shows the merge's
// rows), the list kept at its end when it showed the end.
void Show(const std::vector<Merge::FollowedEntry>& entries) {
    if (entries.empty()) return;
    LastMerge.entries += entries.size();
    Platform::SetToolTip(Platform::Control::Label, MergeSummary(LastMerge));
    const std::shared_ptr<ListedRows> rows = MergeRowsListed();
    if (!rows || Platform::ListSource() != rows) return;
    const bool atEnd = Platform::ListShowsEnd();
    for (const Merge::FollowedEntry& entry : entries) {
        // A row is the entry's lines joined by CR LF, without the last line end.
        std::string text = entry.text;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        rows->Add(std::move(text), entry.input, entry.line);
    }
    Platform::ListSourceGrew();
    if (atEnd) Platform::ListScrollToEnd();
}

// A failure to write ends the following; the window tells it as a merge's
// failure is told.
void ShowFailure(const Merge::Follower& ended) {
    std::string text;
    for (const Merge::Message& message : ended.Outcome().messages) {
        if (!text.empty()) text += "\r\n";
        text += Merge::MessageText(message, message.path);
    }
    if (!text.empty()) Platform::MessageBox(text, AppId);
}

void Start() {
    if (follower || !followable) return;
    Merge::FollowOptions options;
    follower = std::make_unique<Merge::Follower>(*followable, followableRead, options);
    if (follower->Failed()) {
        ShowFailure(*follower);
        follower.reset();
        return;
    }
    Platform::StartTimer(FollowTick, FollowStep);
}

}  // namespace

bool FollowChosen() { return chosen; }
bool Following() { return follower != nullptr; }

void ChooseFollow(bool follow) {
    chosen = follow;
    if (chosen)
        Start();
    else
        StopFollowing();
}

void FollowMerge(const Merge::Request& request, const std::vector<Merge::InputReport>& inputs) {
    StopFollowing();
    followable = request;
    followable->progress = nullptr;
    followableRead = Merge::Result{};
    followableRead.inputs = inputs;
    if (chosen) Start();
}

void StopFollowing() {
    if (!follower) return;
    Platform::StopTimer();
    std::unique_ptr<Merge::Follower> ended = std::move(follower);
    Show(ended->Finish());
    // Followed again later, the files are read on from here.
    followableRead.inputs = ended->ReadSoFar();
    if (ended->Failed()) ShowFailure(*ended);
}

void FollowStep() {
    // A merge or a search turns the message loop in its steps: the rows
    // wait for it to end.
    if (!follower || MergeRunning() || Finding() || Platform::ProgramEnded()) return;
    Show(follower->Step());
    if (follower->Failed()) StopFollowing();  // tells the failure
}

void ResetFollowState() {
    follower.reset();
    chosen = false;
    followable.reset();
    followableRead = Merge::Result{};
}

}  // namespace Window
