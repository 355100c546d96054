// Merging dropped log files: the drop handlers of the window's list and text
// box, and the steps of a merge.
//
// A merge reads every dropped file into entries (a line that holds a "|" and
// no "|  " starts an entry; every other line continues the entry before it),
// orders the entries by their key (the text in front of the first "|"),
// writes them to "Combined.txt" in the run directory and hands that file to
// the desktop. The entries are the rows of the list control; the controls
// are reached through platform/ui.h, so a merge runs without a window too.
//
// Everything runs on the caller's thread. Reading and writing yield to the
// message loop once per line and entry; when a yield ends the program (a
// close), the merge stops where it is and writes nothing more.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Window {

// What a drop brings: the full paths of the dropped files, in drop order.
// Other kinds of dropped data (text) leave it empty.
struct DropData {
    std::vector<std::string> files;
};

// Status captions, letter for letter.
inline constexpr const char* CaptionIdle = "Drag and drop in log files, please...";
inline constexpr const char* CaptionReceiving = "Recieving files...";
inline constexpr const char* CaptionAdding = "Adding file: ";
inline constexpr const char* CaptionReconstructing = "Reconstructing series of events...";
inline constexpr const char* CaptionStoring = "Storing to file...";
inline constexpr const char* CaptionReconfiguring = "Reconfiguring control...";

// Name of the merged file in the run directory.
inline constexpr const char* CombinedName = "Combined.txt";

// Where StoreToFile writes; empty text means the run directory followed by
// "\Combined.txt". The command line sets it for its -o option.
extern std::string CombinedOverride;
// Whether StoreToFile hands the written file to the desktop (true unless
// the command line says --no-open).
extern bool OpenCombined;

// The drop handler of the text box: runs a whole merge.
void TextBox_OLEDragDrop(const DropData& data);
// The drop handler of the list: passes the drop on to the text box's.
void ListBox_OLEDragDrop(const DropData& data);

// Reads one file into the entry list.
void AddLogFile(const std::string& path);
// Orders the entry list by entry key with the exchange loop (every ordered
// pair of rows, a swap whenever row i's key is less than row j's). Its order
// of equal keys is what users of the tool have always seen.
void ReconstructSeries();
// Writes the entry list to the output file, then runs "Start " + that path.
void StoreToFile();
// Copies the entry list into the text box (no path of the program calls it).
void ShowCombined();

// True when a line starts an entry: it holds a "|" and no "|  ".
bool StartsEntry(std::string_view line);
// The text in front of the first "|" (the whole text when it has none).
std::string_view EntryKey(std::string_view entry);

// The path StoreToFile writes to.
std::string CombinedPath();

}  // namespace Window
