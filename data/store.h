// The shared machinery of the databank operations: the I/O log, reading
// databank lines, locks, the swap protocol, the checked writes and the
// record of failed writes.
//
// Inside the Data module only. Every operation that writes a databank goes
// through these, so that writers of this program never lose each other's
// updates and a databank path always holds a complete file:
//
//   - A writer of this program holds the databank's lock (DatabankLock,
//     an operating-system lock on the resolved path) exclusively for its
//     whole read-modify-write; readers hold it shared while they read. The
//     lock is per path and per process: an operation that writes through
//     others (RemoveSerial through Set) takes it once, and the inner ones
//     find it held by their own process.
//   - While it writes, the writer also holds the databank's swap file
//     (SwapClaim), which the family's other programs honour: it waits
//     while a file of the swap name exists, and then puts it there
//     exclusively with a line that marks it as this program's. A marked swap file of
//     this databank found by a writer that holds the lock was left by a
//     writer that is gone (it would hold the lock otherwise) and is removed
//     at once; other swap files wait out the 7-second rule. Something at
//     the swap name that is not a file is never a reason to write without
//     exclusion: when it does not go, the write fails.
//   - A rewrite (RewriteDatabank) writes the new content to a new file
//     beside the databank (a unique name, created exclusively, with the
//     databank's access rights), checks every write, flushes it to disk,
//     closes it, and only then puts it in the databank's place in one
//     atomic step. An append (AppendDatabankLine) is cut back when it fails.
//     Every failure leaves the databank as it was, logs the reason and is
//     recorded for TakeWriteFailure (data.h).
//
// Thread-safety: one thread, like the rest of the module.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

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

// The lines that Set's standard method copies: not blank, and, for a key
// line, with a key and a value and another key than `key` (trimmed).
bool KeptByStandardRewrite(std::string_view line, std::string_view key);

// ---------------------------------------------------------- failed writes

// Logs "Database NAME ==>> cannot write [PATH]: REASON" and records the
// failure for TakeWriteFailure, unless one is recorded already.
void NoteWriteFailure(const std::string& name, const std::string& path, const std::string& reason);
// How many write failures NoteWriteFailure has heard since the process
// began (taken or not): a caller compares it before and after a write to
// learn whether that write failed.
std::uint64_t WriteFailuresNoted();

// Forgets every lock this process holds and any recorded failure (a new
// process, for ResetModuleState).
void ResetStoreState();

// ------------------------------------------------------------------ locks

// Holds the databank's lock for as long as it lives. The first holder in
// this process takes the operating-system lock; a holder inside another one
// of the same path only counts. A shared holder inside an exclusive one is
// fine; an exclusive one inside a shared one is refused (Held false): the
// operations release their shared lock before they write.
class DatabankLock {
public:
    DatabankLock(const std::string& path, Platform::LockKind kind);
    ~DatabankLock();
    DatabankLock(const DatabankLock&) = delete;
    DatabankLock& operator=(const DatabankLock&) = delete;

    // False when the lock could not be had (Reason says why).
    bool Held() const { return held_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string path_;
    bool held_ = false;
    std::string reason_;
};

// ------------------------------------------------------------ swap files

// DataTempDir + "\DSP." + folder + "." + file + ".TMP" for a databank path
// (resolved, so that every process of this program makes the same name
// whatever its working directory): folder is the name of the folder that
// holds the databank ("Root" for "C:\FileLoc", for a path without "\" and
// when empty), file the databank's own file name as the file system reports
// it (empty when no such file exists).
std::string SwapName(const std::string& path);

// The state of a wait for a swap file, kept across the passes of one claim.
struct SwapWait {
    bool Found = false;       // something was found at the swap name in this wait
    float Start = 0;          // clock value when the standing one was found
    float LastMessage = 0;    // clock value of the last "Waiting..." line
    std::string MarkerStamp;  // stamp of the swap file found, to tell a new one
};

// How a wait for a swap name ended.
enum class SwapWaitEnd {
    Free,      // nothing at the swap name
    NotAFile,  // something that is not a file stood there for 7 seconds and did
               // not go
};

// Waits while something is at the swap name: logs "Waiting..." about once a
// second, and deletes what has stood there for more than 7 seconds (logging
// TIMEOUT whether or not the log is on). The time is measured from when
// this wait first found it; a swap file that was deleted and made anew by
// another writer in the meantime is a new file and its 7 seconds start
// again. A wait across midnight ends the standing at once (the clock
// restarts at 0). A file that cannot be deleted is tried again until it
// goes; something that is not a file ends the wait once it could not be
// deleted. With `ownPath` (a writer that holds the databank's lock), a
// swap file marked by this program for that path is removed at once.
SwapWaitEnd WaitWhileSwapExists(const std::string& swap, SwapWait& wait, const std::string& ownPath = {});

// "Database [name] ==>> allocated swap [swap]", when the log is on.
void LogAllocatedSwap(const std::string& name, const std::string& swap);

// The databank's swap file, claimed for one write by a writer that holds
// the databank's lock. Released by Release, or when it goes out of scope
// normally; a process stopped while it holds one (a kill) leaves the file.
class SwapClaim {
public:
    // Waits for the swap name to be free and puts the marked file there
    // (written beside the name, then renamed to it, which fails when a file
    // of the name exists: it never stands there unmarked). When the databank
    // appears or disappears meanwhile (its swap name changes) the claim is
    // made again under the new name. A marked swap file of this databank
    // left under the name of the other state (a writer that died just
    // after it made or deleted the databank) is removed. When no file can
    // be made there at all (a temporary folder that does not exist), the
    // writer goes on without it: Held is false, Ok true.
    SwapClaim(const std::string& name, const std::string& path);
    // Releases the claim unless an exception is on its way (a process that
    // the tests' machine stopped); the deletion may then throw like any
    // other step of the write.
    ~SwapClaim() noexcept(false);
    SwapClaim(const SwapClaim&) = delete;
    SwapClaim& operator=(const SwapClaim&) = delete;

    const std::string& Swap() const { return swap_; }
    // Records in the swap file (flushed) the new file that the write is
    // about to fill, so that a writer that finds the swap file left behind
    // also deletes that file.
    void NoteNewFile(const std::string& newPath);
    // False when the write must not go on (Reason says why).
    bool Ok() const { return ok_; }
    const std::string& Reason() const { return reason_; }
    void Release();

private:
    std::string swap_;
    bool held_ = false;
    bool ok_ = true;
    std::string reason_;
    int exceptions_ = 0;
};

// -------------------------------------------------------- checked writes

struct RewriteResult {
    // File number of the new content, opened for writing (0 when the
    // databank did not exist, so that nothing was copied).
    int NewFileNumber = 0;
    // File number of the old content, opened for reading (0 likewise).
    int OldFileNumber = 0;
    // False when the databank was left as it was because a step failed.
    bool Ok = true;
    std::string Reason;
};

// Rewrites a databank, for a writer that holds its lock and swap file: each
// line of the databank is handed to `keep`, which may change it and says
// whether it stays; the lines that stay are copied, each followed by CR LF,
// and `lastLine` (when not empty) is added at the end. The new content goes
// to a new file beside the databank, is flushed and closed, each step
// checked, and then replaces the databank in one atomic step, unless the
// databank changed while it was read (another program wrote to it), in
// which case it is read again. A missing databank is created with
// `lastLine` alone, or not at all when `lastLine` is empty. When a step
// fails the databank keeps its content, the new file is deleted and the
// result says why. The claim, when given, records each new file.
RewriteResult RewriteDatabank(const std::string& path, const std::function<bool(std::string&)>& keep,
                              const std::string& lastLine, SwapClaim* claim = nullptr);

// Appends one line and CR LF to a databank, for a writer that holds its
// lock and swap file; when the databank's last line has no line end, CR LF
// goes first. A databank that does not exist is created with the line in
// one step: a reader never sees it empty. A failed append is cut back to
// the old length. Empty text, or why it failed.
std::string AppendDatabankLine(const std::string& path, const std::string& line, SwapClaim* claim = nullptr);

}  // namespace Data
