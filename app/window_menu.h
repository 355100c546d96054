// The list's context menu, and the keys that do the same: what the window
// offers besides a drop. The adapters build their menu from ContextMenu()
// each time it opens and hand the chosen command, or the command of a key,
// to Run; the logic stays here, against platform/ui.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Window {

enum class Command {
    OpenLogs,            // "Open log files..." (Ctrl+O): a file dialog, then a merge as a drop would
    OpenCombined,        // Open "Combined.txt" with the desktop's program
    ShowCombinedFolder,  // Show "Combined.txt" in its folder
    Copy,                // "Copy" (Ctrl+C): the selected rows, each with its line end
    OrderByTime,         // "Order by time stamps": the settings file's "Merge order" for the next drop
    Find,                // "Find..." (Ctrl+F): the find bar
    FindNext,            // Enter or F3 in the find bar, F3 in the list
    FindPrevious,        // Shift+F3
    CloseFind,           // Esc in the find bar
    Follow,              // "Follow": the merged files followed as they grow (window_follow.h)
};

struct MenuItem {
    std::optional<Command> command;  // none: a line that only tells, or a separator (no text)
    std::string text;
    std::string shortcut;  // "Ctrl+O"; empty: none
    bool checkable = false;
    bool checked = false;
    bool enabled = true;
};

// The menu as things stand: the commands (those that cannot run now
// disabled), then, after a merge, a line with what it gave.
std::vector<MenuItem> ContextMenu();

// Runs a command; false when it cannot now (a merge is running, nothing is
// selected, no settings file is in use).
bool Run(Command command);

// The command of Ctrl and a letter (upper case), if any.
std::optional<Command> CommandOfKey(char letter);

}  // namespace Window
