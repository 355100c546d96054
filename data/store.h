// The shared machinery of the databank operations: the I/O log, reading
// databank lines, the swap protocol and the crash-safe rewrite.
//
// Inside the Data module only. Every operation that writes a databank goes
// through these, so that writers of this program never lose each other's
// updates and a databank path always holds a complete file:
//
//   - A writer claims the databank's swap file first (ClaimSwap): it waits
//     while a file of the swap name exists, as the family's swap protocol
//     asks, and then creates it exclusively. The swap file is only a marker:
//     it never holds data, so deleting one that was left behind loses
//     nothing. This program's appends and in-place writes claim it too, so
//     they never land in a file that a rewrite is about to replace.
//   - A rewrite (RewriteDatabank) writes the new content to a file beside
//     the databank, pushes it to disk, checks that the databank has not
//     changed since it was read (and reads it again if it has) and then puts
//     the new file in the databank's place in one atomic step.
//
// Thread-safety: one thread, like the rest of the module.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Data {

// The text without spaces at both ends, as a view into it: the comparisons
// of keys, values and cache fields run for every line and every slot, and
// make no copies.
std::string_view TrimmedView(std::string_view text);

// True when `part` occurs in `text` without regard to case. Empty text
// contains nothing, not even empty text; any other text contains empty text.
bool ContainsNoCase(std::string_view text, std::string_view part);

// Writes the message to "Database_IO.log" when IOLogEnabled is true.
void LogIO(const std::string& message);

// Reads the next line of a databank opened for reading: a line ends at CR
// LF, CR or a lone LF. False at the end of the file.
bool ReadDatabankLine(int fileNumber, std::string& line);

// The line as written to a databank by the rewrite: with CR LF.
bool WriteDatabankLine(int fileNumber, const std::string& line);

// ------------------------------------------------------------ swap files

// DataTempDir + "\DSP." + folder + "." + file + ".TMP" for a databank name:
// folder is the name of the folder that holds the databank ("Root" for
// "C:\FileLoc", for a name without "\" and when empty), file the databank's
// own file name as the file system reports it for the name as given (empty
// when no such file exists).
std::string SwapName(const std::string& name);

// The state of a wait for a swap file, kept across the passes of one claim.
struct SwapWait {
    bool Found = false;       // a swap file was found in this wait
    float Start = 0;          // clock value when the standing file was found
    float LastMessage = 0;    // clock value of the last "Waiting..." line
    std::string MarkerStamp;  // stamp of the swap file found, to tell a new one
};

// Waits while a file of the swap name exists: logs "Waiting..." about once
// a second, and deletes a swap file that has stood for more than 7 seconds
// (logging TIMEOUT whether or not the log is on). The time is measured from
// when this wait first found the file standing there; a swap file that was
// deleted and made anew by another writer in the meantime is a new file
// and its 7 seconds start again. A wait across midnight ends the standing
// at once (the clock restarts at 0).
void WaitWhileSwapExists(const std::string& swap, SwapWait& wait);

// "Database [name] ==>> allocated swap [swap]", when the log is on.
void LogAllocatedSwap(const std::string& name, const std::string& swap);

struct SwapClaim {
    std::string Swap;   // the swap file name
    bool Held = false;  // this writer created the swap file and must delete it
};

// Waits for the databank's swap file to be free and creates it exclusively.
// When another writer takes the name between the test and the creation,
// the wait starts again. When the databank appears or disappears meanwhile
// (its swap name changes) the claim is made again under the new name. When
// the swap file cannot be created at all (a temporary folder that does not
// exist), the writer goes on without it: Held is false.
SwapClaim ClaimSwap(const std::string& name);

// Deletes the swap file when the claim holds it.
void ReleaseSwap(const SwapClaim& claim);

// ---------------------------------------------------------------- rewrite

struct RewriteResult {
    // File number of the new content, opened for writing (0 when the
    // databank did not exist, so that nothing was copied).
    int NewFileNumber = 0;
    // File number of the old content, opened for reading (0 likewise).
    int OldFileNumber = 0;
};

// Rewrites a databank, for a writer that holds its swap file: every line of
// the databank for which `keep` is true is copied unchanged, followed by CR
// LF, and `lastLine` (when not empty) is added at the end. The new content
// goes to the databank path followed by ".new", is flushed, and then
// replaces the databank in one atomic step, unless the databank changed
// while it was read (another program wrote to it), in which case it is read
// again. A missing databank is created with `lastLine` alone, or not at all
// when `lastLine` is empty.
// When the new file cannot be written or cannot be put in place (a
// databank held open by another program), the databank keeps its content
// and `lastLine` is appended behind it.
RewriteResult RewriteDatabank(const std::string& path, const std::function<bool(const std::string&)>& keep,
                              const std::string& lastLine);

// Appends one line and CR LF to a databank. A databank that does not exist
// is created with the line in one step: a reader never sees it empty.
void AppendDatabankLine(const std::string& path, const std::string& line);

}  // namespace Data
