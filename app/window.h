// The main window: its design, start-up, layout and shutdown, and the drop
// that starts a merge.
//
// The window and its three controls are reached only through platform/ui.h,
// so everything here runs on the in-memory controls of the tests as well as
// on the real window. A GUI adapter creates the window, calls ApplyDesign
// and Form_Load once, Form_Resize when the window is first shown and at every
// change of its size or state, Form_Unload when the window is closed, and
// Drop when data is dropped on the list or the text box.
//
// Geometry is in twips (1/1440 inch). Everything runs on the window's thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui.h"
#include "window_merge.h"

namespace Window {

// The program's name in the status registry.
inline constexpr const char* AppName = "Plaitor";
// The window's caption, also published as the "ID" fact.
inline constexpr const char* AppId = "QIRO Plaitor utility v100";
// The "Author" fact.
inline constexpr const char* AuthorCredit = "The Plaitor project contributors";

// The master databank key that names the settings file, the settings file's
// default name in the run directory, and its key for the window state.
inline constexpr const char* SettingsKey = "Plaitor settings";
inline constexpr const char* SettingsFileName = "Plaitor.cfg";
inline constexpr const char* WindowStateKey = "Window state";

// The window and its controls as designed: left, top, width, height.
struct Placement {
    std::int32_t left, top, width, height;
};
inline constexpr std::int32_t DesignWidth = 4185;  // outer size, frame included
inline constexpr std::int32_t DesignHeight = 3135;
inline constexpr Placement ListBoxDesign{120, 120, 3975, 2460};
inline constexpr Placement TextBoxDesign{120, 120, 3975, 2655};
inline constexpr Placement LabelDesign{120, 2880, 2445, 195};

// The settings file's path, fixed by Form_Load for the whole run.
extern std::string SettingsPath;

// Puts the window and its controls into their design state: the window's
// outer size, every control's place, the list hidden and empty, the text
// box shown and empty, the status caption "Drag and drop in log files,
// please...". The adapter calls it once, before Form_Load.
void ApplyDesign();

// Start-up: rotates the three logs, brings up the File, Data and STATUS
// modules, registers the program with its facts, finds the settings file,
// restores the window state, sets the caption, and shows the window and
// yields once unless the restored state is minimised (the adapter then
// brings the window up minimised itself).
void Form_Load();

// Stores the window state in the settings file and lays the controls out
// for the window's outer size. A step that would give a control a negative
// width or height fails and is skipped; the later steps still run.
void Form_Resize();

// Withdraws the program from the status registry and ends it at once.
void Form_Unload();

// A drop on one of the window's controls. Only the list and the text box
// accept drops; their handlers run a whole merge (window_merge.h).
//
// A drop that arrives while a merge is under way (the merge yields to the
// message loop at every line and entry, so a drop can come in the middle of
// one) is refused and nothing happens: the merge under way reads, orders
// and writes exactly what was dropped for it. A drop while a find runs
// (window_view.h), or after the program has ended, is refused too. Returns
// whether the drop was taken.
//
// When the merge failed (the output could not be written, an input was too
// large or changed while it was read), one message box shows every
// failure's text, as the command line prints it ("plaitor: cannot write
// PATH: reason"), with the window's caption as its title.
bool Drop(Platform::Control control, const DropData& data);

// True from the start of a merge that Drop began until its end.
bool MergeRunning();

// Puts the module variables back to their start values (a new process, as
// far as this module knows). For tests.
void ResetModuleState();

}  // namespace Window
