// The window's part of a merge: the drop handlers of the list and the text
// box, and the window's merge procedures.
//
// A drop runs the merge engine (merge/merge.h) on the dropped files and
// writes "Combined.txt" in the run directory. While it runs, the window
// shows its steps, letter for letter as ever: "Recieving files...", then
// "Adding file: " and the path for each file, "Reconstructing series of
// events...", "Storing to file..."; at a yield (about every 10 ms of work)
// the step's caption followed by a blank and its percentage ("Storing to
// file... 45%"). The list is shown (the text box hidden) while reading and
// ordering, and shows the entries through a model: in reading order after
// each file, in merged order after the ordering. At a yield the message
// loop runs; when it ends the program (a close), the merge stops where it
// is and writes nothing more. A merge written to the end is handed to the
// desktop ("Start " and its path); then the status caption goes back to
// "Drag and drop in log files, please...".
//
// What the last drop's merge had to tell is kept in MergeMessages for the
// message box of Window::Drop. The controls are reached through
// platform/ui.h, so a merge runs without a window too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "merge/merge.h"
#include "platform/ui.h"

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

// The key of the settings file whose value "time" makes a drop merge in
// time order (Merge::Order::Time); any other value, or none, keeps the
// classic order.
inline constexpr const char* MergeOrderKey = "Merge order";

// Name of the merged file in the run directory.
inline constexpr const char* CombinedName = "Combined.txt";

// What the last drop's merge had to tell, failures and notes, in order.
extern std::vector<Merge::Message> MergeMessages;

// What the last drop's merge did, for the window to tell.
struct MergeOutcome {
    std::size_t files = 0;      // dropped
    std::uint64_t entries = 0;  // merged
    bool written = false;       // the output is in place
    bool stopped = false;       // the program ended during the merge
    std::string output;         // the output's path
    bool timeOrder = false;     // merged in time order
    std::vector<Merge::InputReport> inputs;
};
extern MergeOutcome LastMerge;

// What the status caption's tooltip says after a merge written: "3,412
// entries from 3 files → PATH" (the host's form of the path, a home folder
// shown as "~").
std::string MergeSummary(const MergeOutcome& outcome);
// A count with its thousands apart: "3,412".
std::string Thousands(std::uint64_t value);
// A path as the user knows it: the host's form, a home folder as "~".
std::string ShownPath(const std::string& path);

// The rows the list shows for a merge: its entries (in reading order while
// it reads, in merged order after it), then the entries that following its
// files added (window_follow.h). Rows are only added at the end.
class ListedRows final : public Platform::RowSource {
public:
    explicit ListedRows(Merge::Rows rows) : rows_(std::move(rows)) {}
    std::int64_t Count() const override;
    std::string Row(std::int64_t index) const override;
    // The merge's inputs are the dropped files, in drop order.
    std::int64_t FileOf(std::int64_t index) const override;
    std::int64_t LineOf(std::int64_t index) const override;
    // An entry added at the end: its text (its lines joined by CR LF, no
    // line end after the last), its input and the line it starts on.
    void Add(std::string text, std::size_t input, std::uint64_t line);

private:
    struct Added {
        std::string text;
        std::int64_t input;
        std::int64_t line;
    };
    Merge::Rows rows_;
    std::vector<Added> added_;
};
// The rows the list was last given by a merge (null: none yet).
std::shared_ptr<ListedRows> MergeRowsListed();

// The drop handler of the text box: runs a whole merge.
void TextBox_OLEDragDrop(const DropData& data);
// The drop handler of the list: passes the drop on to the text box's.
void ListBox_OLEDragDrop(const DropData& data);

// The window's procedures, one step each, on the entries the list shows.
// Reads one file into the entry list (a list that was cleared starts a new
// one).
void AddLogFile(const std::string& path);
// Orders the entry list by entry key, in the order of the exchange loop.
void ReconstructSeries();
// Writes the entry list to "Combined.txt" in the run directory, then runs
// "Start " + that path (not when the writing failed or was cut short by a
// close).
void StoreToFile();
// Copies the entry list into the text box (no path of the program calls it).
void ShowCombined();

// The run directory followed by "\Combined.txt": where a drop writes.
std::string CombinedPath();

}  // namespace Window
