// Following the merged files from the window: the list's "Follow" item.
// While it is checked, the files of the merge the list shows are watched
// after the merge: each new entry is appended to "Combined.txt" as
// `plaitor merge --follow` appends it, and added to the end of the list,
// which stays scrolled to its end when it showed the end. A timer of the
// window takes a step about every FollowTick milliseconds; a drop, the
// item unchecked or the window closing ends the following, writing every
// entry complete by then.
#pragma once

#include <string>
#include <vector>

#include "merge/merge.h"

namespace Window {

inline constexpr const char* FollowItem = "Follow";
inline constexpr int FollowTick = 100;  // milliseconds between steps

// Whether the "Follow" item is checked.
bool FollowChosen();
// The "Follow" item: checked, the merge the list shows (when it was
// written) is followed from now on, and every merge a drop writes later;
// unchecked, the following ends.
void ChooseFollow(bool follow);
// True while files are followed.
bool Following();

// A merge the window wrote (its request and what it read of each input):
// followed when the item is checked.
void FollowMerge(const Merge::Request& request, const std::vector<Merge::InputReport>& inputs);
// Ends the following, writing every complete entry; the item stays as it is.
void StopFollowing();

// One step of the following, as the timer runs it.
void FollowStep();

// Puts the module variables back to their start values. For tests.
void ResetFollowState();

}  // namespace Window
