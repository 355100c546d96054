/*
 * Builds the list's context menu from the current state and runs the commands that the menu and
 * the Ctrl keys name. ContextMenu works out each item's enabled and checked state afresh at every
 * call, from whether a merge or a find is running, the settings file's merge order, the follow
 * choice and whether the combined file exists. Run tests its own conditions again before it acts,
 * because a key reaches it without going through the menu. Opening log files goes through Drop, so
 * it is refused in the same cases as a drop.
 */
#include "window_menu.h"

#include "data/data.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "window.h"
#include "window_follow.h"
#include "window_view.h"

namespace Window {

namespace {

// Only the exact stored value "time" counts. With no settings path, nothing is queried and the
// answer is false.
bool TimeOrderChosen() { return !SettingsPath.empty() && Data::Query(SettingsPath, MergeOrderKey) == "time"; }

}  // namespace

std::vector<MenuItem> ContextMenu() {
    // Commands that start new work need both a merge and a find to be idle. Copy does not depend
    // on this.
    const bool idle = !MergeRunning() && !Finding();
    const bool combined = Platform::FileExists(CombinedPath());
    // An item with no command and empty text is a separator.
    std::vector<MenuItem> items = {
        {Command::OpenLogs, "Open log files...", "Ctrl+O", false, false, idle},
        {Command::OpenCombined, std::string("Open \"") + CombinedName + "\"", "", false, false, idle && combined},
        {Command::ShowCombinedFolder, std::string("Show \"") + CombinedName + "\" in its folder", "", false, false,
         idle && combined},
        {{}, "", "", false, false, false},
        {Command::Copy, "Copy", "Ctrl+C", false, false, !Platform::ListSelection().empty()},
        {Command::Find, "Find...", "Ctrl+F", false, false, idle && Platform::ListCount() > 0},
        {{}, "", "", false, false, false},
        {Command::OrderByTime, "Order by time stamps", "", true, TimeOrderChosen(), !SettingsPath.empty()},
        {Command::Follow, FollowItem, "", true, FollowChosen(), !MergeRunning()},
    };
    // The summary line appears only when the last merge wrote its output and was not stopped. This
    // is the same condition under which the label's tool tip shows the summary.
    if (LastMerge.written && !LastMerge.stopped) {
        items.push_back({{}, "", "", false, false, false});
        items.push_back({{}, MergeSummary(LastMerge), "", false, false, false});
    }
    return items;
}

bool Run(Command command) {
    switch (command) {
        case Command::OpenLogs: {
            if (MergeRunning()) return false;
            const std::vector<std::string> files = Platform::ChooseFiles("Open log files");
            // A cancelled dialog returns an empty list. The command still counts as run, and no
            // merge starts.
            if (files.empty()) return true;
            // The result is Drop's own, so a running find or an ended program refuses it here too.
            return Drop(Platform::Control::ListBox, {files});
        }
        case Command::OpenCombined:
            if (MergeRunning() || !Platform::FileExists(CombinedPath())) return false;
            Platform::Shell("Start " + CombinedPath(), Platform::StyleNormalFocus);
            return true;
        case Command::ShowCombinedFolder:
            if (MergeRunning() || !Platform::FileExists(CombinedPath())) return false;
            Platform::Shell("Start " + Platform::RunDirectory(), Platform::StyleNormalFocus);
            return true;
        case Command::Copy: {
            const std::vector<std::int64_t> rows = Platform::ListSelection();
            if (rows.empty()) return false;
            std::string text;
            // Every row gets CR LF, the last one included: the rows "a" and "b" give "a\r\nb\r\n".
            for (std::int64_t row : rows) text += Platform::ListRow(row) + "\r\n";
            Platform::SetClipboardText(text);
            return true;
        }
        case Command::OrderByTime:
            if (SettingsPath.empty()) return false;
            // Toggles between "exact" and "time". Any other stored value counts as not "time", so
            // the first toggle writes "time".
            Data::Set(SettingsPath, MergeOrderKey, TimeOrderChosen() ? "exact" : "time");
            return true;
        case Command::Find:
            // The bar belongs to the list: not before the list is shown.
            if (MergeRunning() || !Platform::IsVisible(Platform::Control::ListBox)) return false;
            return ShowFindBar();
        case Command::FindNext:
        case Command::FindPrevious:
            // The same call serves both directions: true searches forward, false backward.
            return FindNext(command == Command::FindNext);
        case Command::CloseFind:
            CloseFindBar();
            return true;
        case Command::Follow:
            if (MergeRunning()) return false;
            ChooseFollow(!FollowChosen());
            return true;
    }
    // Reached only by a value outside the enum.
    return false;
}

std::optional<Command> CommandOfKey(char letter) {
    switch (letter) {
        case 'O':
            return Command::OpenLogs;
        case 'C':
            return Command::Copy;
        case 'F':
            return Command::Find;
        default:
            return std::nullopt;
    }
}

}  // namespace Window
