// Merging dropped log files: the drop handlers of the window's list and text
// box, and the steps of a merge.
//
// A merge reads every dropped file into entries (a line that holds a "|" and
// no "|  " starts an entry; every other line continues the entry before it),
// orders the entries by their key (the text in front of the first "|"),
// writes them to "Combined.txt" in the run directory and hands that file to
// the desktop. The controls are reached through platform/ui.h, so a merge
// runs without a window too.
//
// How the work is done. Each file is mapped into memory where the platform
// can (Platform::MapFile), else read whole; an entry is a place in those
// bytes (no text per line). The order is the one the exchange loop of the
// first version gave, entries of equal keys included, computed in
// O(n log n) (merge_order.h; the loop itself stays as the reference in
// merge_literal.h). The output is written in large blocks, every line of an
// entry ending with CR LF. The list control shows the entries through a
// model (Platform::ListAssign): in reading order after each file, in merged
// order after the ordering. Sizes, offsets and counts are 64-bit; the
// ordering works with 32-bit entry numbers below 2^32 - 1 entries and with
// 64-bit ones above. An input that is the output file itself (a dropped
// "Combined.txt") is copied into memory before the output is replaced.
//
// Threads, yielding and progress. Everything runs on the caller's thread,
// except that large work is shared with one helper thread at a time: a file
// of 8 MB or more is split into lines by two threads (a half each), and in
// merges of 100,000 entries or more the ordering and the gathering of the
// output's bytes are shared too. The helper calls no platform operation and
// only reads the entries, as the list's model does at a yield. Reading,
// ordering and writing yield to the message loop about every 20 ms of work
// (by the platform's clock), not per line. At such a yield the status
// caption shows the step's caption, letter for letter as ever, followed by
// a blank and the step's percentage ("Storing to file... 45%"); a step that
// ends within its first 20 ms shows its caption alone. MergeProgressHook,
// when set, hears the same progress. When a yield ends the program (a
// close), the merge stops where it is and writes nothing more.
//
// Output. "Combined.txt", or the path the command line names, is written
// to a new file beside it (Platform::OpenNewBeside), flushed, closed and put
// in place of the old one (Platform::ReplaceFile), every result checked: on
// any failure, and on a close during the writing, the old file stays as it
// was and the new one is deleted; the file is then not handed to the
// desktop. An output that is something other than a file or a folder (a
// FIFO, a device), and the standard output of the command line, are written
// directly, each write checked.
//
// What a merge has to tell (failures and notes) is kept in MergeMessages:
// an output that cannot be written, an input too large to merge in memory
// (the merge then stops before writing, the output untouched), an input
// that changed while it was read (a file cut shorter, emptied, removed,
// replaced or rewritten: what was read is merged, a mapped page the file
// lost reads as nothing of the file), and notes on what the reading rules
// left out or joined. The command line prints them; the window shows the
// failures in a message box (Window::Drop).
//
// A merge keeps its files and entries to itself, so a drop handled while
// another merge yields cannot harm it (the window refuses such drops: see
// Window::Drop); the list and "Combined.txt" would show whichever merge
// finished last.
#pragma once

#include <cstdint>
#include <functional>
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
// Whether StoreToFile writes to the standard output the process was given
// (the command line's "-o -") rather than to a file.
extern bool CombinedToStandardOutput;

// What a merge has to tell about one file.
enum class Told {
    CannotWrite,   // failure: the output cannot be written
    TooLarge,      // failure: an input does not fit in memory
    Changed,       // failure: an input changed while it was read
    LinesLeftOut,  // note: lines before the first entry of the drop
    NoEntry,       // note: a file none of whose lines starts an entry
    LfOnly,        // note: a file with LF line ends only
};
struct MergeMessage {
    Told kind;
    std::string path;        // the file it is about; empty: standard output
    std::string reason;      // CannotWrite: why, in the host's words
    std::uint64_t lines = 0;  // LinesLeftOut, NoEntry: how many lines
    bool joined = false;      // NoEntry: joined to the entry before them
    bool bar = false;         // NoEntry: some line holds a "|" (and "|  ")
};
// True for a failure (the command line exits 1, the window shows a box).
bool IsFailure(const MergeMessage& message);
// The text the user reads, with `shown` for the file's path:
// "plaitor: cannot write PATH: reason", "plaitor: PATH changed while it was
// read", "plaitor: PATH: 3 lines before the first entry left out", ...
std::string MessageText(const MergeMessage& message, const std::string& shown);
// What the last merge to finish had to tell, failures and notes, in order.
extern std::vector<MergeMessage> MergeMessages;

// The step of a merge that a progress report is about.
enum class MergeStep { Reading, Ordering, Writing };

struct MergeProgress {
    MergeStep step;
    double stepDone;  // share of the step done, 0..1 (reading: of this file)
    double done;      // share of the whole merge done, 0..1 (a guess)
    std::string caption;  // the step's caption, as the status caption shows it
};

// Called at every yield of a merge, just before the message loop runs
// (empty: none). The command line draws its progress bar from it.
extern std::function<void(const MergeProgress&)> MergeProgressHook;

// The drop handler of the text box: runs a whole merge.
void TextBox_OLEDragDrop(const DropData& data);
// The drop handler of the list: passes the drop on to the text box's.
void ListBox_OLEDragDrop(const DropData& data);

// Reads one file into the entry list.
void AddLogFile(const std::string& path);
// Orders the entry list by entry key, in the order of the exchange loop.
void ReconstructSeries();
// Writes the entry list to the output file, then runs "Start " + that path
// (not when the writing failed or was cut short by a close).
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
