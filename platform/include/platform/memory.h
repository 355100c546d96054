// The memory backend: an in-memory machine for tests.
//
// Files and folders live in a map keyed by path without regard to case (as
// on the family's home platform); each file keeps the name it was created
// with, its bytes and its last-write time (the clock's time at each change).
// The clock, date, time zone, environment, run directory and executable are
// what the test sets; time moves only when the test advances it, when Sleep is
// called, or by a fixed step at every clock reading (for loops that poll
// the clock without pause). Started commands are recorded, not run.
//
// Fault injection: every operation that changes a file (create, open for
// writing, each write, sync, close of a written file, rename, replace,
// delete, exclusive create) is numbered from 1. StopAtOperation(k) throws
// Stopped just before the k-th such operation, leaving the files as they are
// at that moment: a process killed there. Tests catch Stopped, call
// SimulateProcessDeath() and go on as another process would. Besides the
// stop: FailNth makes chosen operations fail with a reason, SetSpaceLeft
// plays a full disk, and SimulatePowerLoss drops every byte no Sync made
// durable.
//
// Failures. Every ordinary failure sets the reason that LastError() reads,
// in the words of a POSIX host: "No such file or directory", "File exists",
// "Is a directory", "Not a directory", "Permission denied" (a held file, a
// missing access bit), "No space left on device", "Bad file descriptor" (a
// file not open in a mode that allows the call, or of a dead process),
// "Invalid argument".
//
// Paths. A path's folder is the text in front of its last "\"; a file or
// folder can be created only where its folder exists. A path without "\" (a
// bare relative name) and a path whose folder is empty ("\x") need no folder.
// Drive roots ("C:") and shares ("\\server\share") exist once something below
// them has been created. A fresh machine has its run directory.
//
// Open files behave as on a host whose handles follow the file rather than
// the name: a handle reads and writes the file it opened, also after that
// file was renamed; a file that is replaced or deleted while open keeps its
// old bytes for the handle, while the name shows the new file or none. A
// file cut by an open for writing is cut for every handle. Being open does
// not stop this process's own delete, rename or replace; SetHeld plays
// another program that keeps a file open exclusively.
//
// Single-threaded, like the system; nothing here is synchronised. An open
// file that outlives its MemoryBackend, or that belonged to a process ended
// by SimulateProcessDeath, does nothing more (reads fail, writes are lost).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace Platform {

// Thrown by the memory backend at the operation chosen by StopAtOperation.
struct Stopped {
    std::int64_t operation;
};

class MemoryBackend : public Backend {
public:
    MemoryBackend();
    ~MemoryBackend() override;

    // ----------------------------------------------------------- set-up
    // These are not file operations of the system: they are not counted,
    // ignore held files, and throw std::logic_error when they cannot be done
    // (a file where a folder must go, a folder where a file must go, the
    // time of a missing file), since that is a mistake in the test.
    // Folders are created with all their parents. Drive roots ("C:", "D:",
    // ..., "\\server\share") exist when a folder below them is created.
    void AddDirectory(const std::string& path);
    // Creates a file (its folder is created too) with the bytes and the
    // clock's time. An existing file gets the new bytes in place, as a write
    // by another program would give them: it keeps its name and identity.
    void PutFile(const std::string& path, const std::string& bytes);
    // The bytes of a file; nothing when no such file exists.
    std::optional<std::string> FileBytes(const std::string& path) const;
    // Every file path (as created), sorted.
    std::vector<std::string> ListFiles() const;
    // Sets a file's last-write time (its identity stays; `time.identity` is
    // not used).
    void SetFileTime(const std::string& path, const FileTime& time);

    // A file held exclusively by another program: it cannot be opened,
    // renamed, replaced or deleted while held, but exists and has a length.
    void SetHeld(const std::string& path, bool held);
    // A path whose existence test cannot be carried out (Existence::Unknown).
    // A path that ends with `suffix` (compared without regard to case) also
    // counts, so a test can make every candidate in a folder unknown. Only
    // the existence test is affected.
    void SetUnknown(const std::string& pathOrSuffix, bool unknown);

    // The run directory (default "C:\Apps\Plaitor"); its folder is created.
    void SetRunDirectory(const std::string& path);
    // The executable's folder and name (default: the run directory, whatever
    // it is set to, and "Plaitor").
    void SetExe(const std::string& directory, const std::string& name);
    void SetEnv(const std::string& name, const std::string& value);  // empty unsets

    // The clock, with nanoseconds. It starts at 12 March 2004, 15:03:08.000.
    // SetNow sets the date and time; Advance moves them on (it crosses
    // midnight and month and year ends correctly, leap years included; a
    // negative amount moves the clock back).
    void SetNow(const LocalTime& time);
    void Advance(double seconds);
    // Moves the clock on by this many seconds after every SecondsSinceMidnight
    // and Now reading (0, the default, keeps it still): each reading returns
    // the time and then moves it on, so that a loop that polls the clock
    // without pause sees time pass.
    void SetClockStep(double seconds);
    // The processors the machine's process may run on (Processors); 2 until
    // set, so that work shared between two threads runs as on most hosts.
    void SetProcessors(unsigned count);
    // Sleep moves the clock on by its milliseconds and then calls this hook;
    // lets a test play another process that acts while this one waits.
    void OnSleep(std::function<void()> hook);
    // Runs `action` once, as soon as the clock has moved on by `seconds` from
    // now (by Advance, Sleep or a clock step); actions due at the same move
    // run in the order of their moments. Lets a test play another process that
    // acts during a wait that polls the clock without sleeping.
    void ScheduleAction(double seconds, std::function<void()> action);
    // The local time zone: its offset from UTC in seconds east, as a
    // function of the instant in seconds since 1970-01-01 UTC (what
    // LocalUtcOffset gives). A fresh machine is on UTC (offset 0). The zone
    // does not move the clock or file times: they are local times as set.
    void SetLocalZone(std::function<int(std::int64_t)> offsetAt);
    // A zone that UseTimeZone knows by `name` (compared exactly); a second
    // one of the same name replaces the first. "UTC" (offset 0) is known
    // from the start. An empty name or function throws std::logic_error.
    void AddTimeZone(std::string name, std::function<int(std::int64_t)> offsetAt);

    // --------------------------------------------------------- records
    struct Started {
        std::string commandLine;
        int style;
        std::int64_t taskId;
    };
    // Every Shell call in order. A started command gets the task ids 1, 2,
    // ...; a command that could not be started is recorded with task id 0.
    const std::vector<Started>& StartedCommands() const;
    // Whether Shell calls succeed from now on (default true). A command line
    // that is empty or only blanks never starts.
    void SetShellSucceeds(bool succeeds);
    // Called after every Shell with its record; lets a test play the started
    // program (for example, one that writes its records and ends).
    void OnShell(std::function<void(const Started&)> hook);
    // Marks a started task as ended (TaskEnded then reads true). Task ids that
    // were never given out read as ended too.
    void EndTask(std::int64_t taskId);

    // --------------------------------------------------- fault injection
    // Operations counted: an open for Write (it creates or cuts the file), an
    // open for Append or Binary that creates the file, every open for
    // CreateNew, each Write, WriteAt, WriteSpanAt and Truncate call, each
    // Sync and Close of a file opened for Write, Append, Binary or
    // CreateNew, and each call of RenameFile, ReplaceFile, DeleteFile,
    // CreateExclusive and MakeDirectory - whether or not it then succeeds.
    // A WriteSpanAt is one operation: its span lands whole or, on a stop,
    // not at all. Set-up calls of
    // this class (PutFile, AddDirectory, ...) are not counted.
    //
    // StopAtOperation(k) restarts the count at 0 and makes the k-th counted
    // operation from here throw Stopped{k} instead of taking place; 0
    // switches the stop off. Once stopped, the process is dead: every further
    // counted operation throws Stopped{k} again without taking place, except
    // Close, which then quietly fails (so do destructors and a Close during
    // unwinding: they never throw).
    void StopAtOperation(std::int64_t k);
    // The number of operations counted since construction or the last
    // StopAtOperation (so a test can run a step to completion, read N and
    // then try k = 1..N).
    std::int64_t OperationCount() const;
    // Ends the stopped process: its open files do nothing more, its locks are
    // released and the stop is switched off (StopAtOperation(0)). What was
    // written stays, as the host keeps it. The file numbers of the common
    // layer are dropped by Platform::ForgetOpenFiles().
    void SimulateProcessDeath();

    // Failures without a stop: the n-th operation of a kind, counted from
    // this call (1 = the next one), does not take place and returns false
    // (an open returns null), and LastError() then reads `reason`. Kinds:
    // each RawFile Write, WriteAt, WriteSpanAt or Truncate call (Write), each
    // Sync of a file open for writing (Flush), each Close of a file open for
    // writing (Close: the handle is released all the same, as hosts do; its
    // bytes stay as written), each RenameFile or ReplaceFile (Rename), each
    // open that creates a file - an open for Write, Append or Binary of a
    // missing file, every open for CreateNew - and each CreateExclusive
    // (Create). With `sticky`, every later one of that kind fails too. n = 0
    // switches the kind's failure off. A failed operation is still counted
    // for StopAtOperation, and counted first: a stop there throws instead.
    // Failures set here outlast SimulateProcessDeath and SimulatePowerLoss
    // (the disk is the same disk).
    enum class Fault { Write, Flush, Close, Rename, Create };
    void FailNth(Fault kind, std::int64_t n, std::string reason = "Input/output error", bool sticky = false);
    // How many operations of the kind were counted since construction or
    // the last FailNth of that kind (so a test can run a step, read N and
    // then fail each of 1..N in turn). Operations of a stopped process are
    // not counted.
    std::int64_t CountOf(Fault kind) const;
    // A disk with this many bytes left (nothing, the default: no limit).
    // Every byte by which a write makes a file longer takes room; a write
    // that does not fit writes the bytes that do and fails with "No space
    // left on device". A cut (Truncate, an open for Write of an existing
    // file), a deleted or replaced file, and the bytes a power loss drops
    // give their room back. Files put by PutFile take none.
    void SetSpaceLeft(std::optional<std::int64_t> bytes);
    std::optional<std::int64_t> SpaceLeft() const;
    // A power loss: the process dies (as SimulateProcessDeath) and every
    // byte that no Sync made durable is lost: each file goes back to its
    // bytes as of its last successful Sync (a file created and never synced
    // since is empty; a file as PutFile left it counts as synced). A cut is
    // durable at once (the file system journals lengths): a file never gets
    // back bytes beyond its last cut. Creations, renames, replacements and
    // deletions stay as they were done, so a file put in place by a rename
    // without a Sync before it comes back empty.
    void SimulatePowerLoss();
    // Access rights of a file or folder as permission bits of the POSIX
    // kind (a new file has 0644, a new folder 0755). They are kept as a
    // user who is not the administrator meets them: a file without 0400
    // cannot be opened for reading, one without 0200 not for writing; in a
    // folder without 0200 nothing can be created, renamed or deleted (all
    // "Permission denied"). A renamed or replacing file keeps its own bits;
    // CopyAccess copies them. SetAccess of a missing path throws
    // std::logic_error; Access of one is nothing.
    void SetAccess(const std::string& path, unsigned bits);
    std::optional<unsigned> Access(const std::string& path) const;
    // Plays another process of this program that takes a lock of `path`
    // (its folder need not exist): the same rules as LockPath, and this
    // process's LockPath obeys it, so a test can hold readers (Shared) or a
    // writer (Exclusive) against the code it runs. It outlives
    // SimulateProcessDeath of this process (a power loss ends it too);
    // UnlockPath releases it. 0 when it conflicts with a lock held.
    int LockAsAnotherProcess(const std::string& path, LockKind kind);
    // A file or folder that another user owns or can write: OthersCanWrite
    // reads true for it (while something is at that path), and PrivateFolder
    // of such a folder gives a private folder inside it.
    void SetOthersCanWrite(const std::string& path, bool othersCanWrite);

    // The process's standard output (OpenStandardOutput): every byte written
    // to it since construction, across opens. SetStandardOutputFails makes
    // each write and sync to it fail with `reason` from now on (a full disk
    // or a closed pipe behind it); empty text makes it work again. Writes to
    // it are not file operations: they are neither counted nor stopped.
    std::string StandardOutput() const;
    void SetStandardOutputFails(std::string reason);
    // The process's standard input (OpenStandardInput): reads take these
    // bytes, once; empty when never set. Reads are not file operations.
    void SetStandardInput(std::string bytes);

    // Interrupts. Interrupt plays a Ctrl+C: once the program has called
    // CatchInterrupts, Interrupted() reads true and every WaitForChange
    // returns Interrupted (the next one at once); InterruptsCaught tells
    // whether it did. ScheduleAction(s, [&] { machine.Interrupt(); }) plays
    // one that comes during a wait.
    void Interrupt();
    bool InterruptsCaught() const;

    // ------------------------------------------------------------ Backend
    Existence TestFile(const std::string& path, std::string* ownName) override;
    bool DirectoryExists(const std::string& path) override;
    bool MakeDirectory(const std::string& path) override;
    std::optional<std::int64_t> FileLength(const std::string& path) override;
    std::optional<FileTime> LastWriteTime(const std::string& path) override;
    bool DeleteFile(const std::string& path) override;
    bool RenameFile(const std::string& from, const std::string& to) override;
    bool ReplaceFile(const std::string& from, const std::string& to) override;
    bool CreateExclusive(const std::string& path) override;
    std::unique_ptr<RawFile> OpenRaw(const std::string& path, OpenMode mode) override;
    // A lock table: any number of Shared holders of a path at once, or one
    // Exclusive holder. A lock that conflicts with one held gives 0 at once
    // (LastError "Resource temporarily unavailable"): a test runs on one
    // thread and could never wait for it. As on the hosts, this process
    // takes one lock of a path at a time: a second one gives 0 whatever its
    // kind, and a path whose folder is missing cannot be locked. Ids are the
    // lowest not in use. No ".lock" file is made.
    int LockPath(const std::string& path, LockKind kind = LockKind::Exclusive) override;
    void UnlockPath(int lockId) override;
    PathKind KindOf(const std::string& path) override;
    // Names in a folder ("." for bare relative names), without regard to case.
    std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix) override;
    bool OthersCanWrite(const std::string& path) override;
    // `folder` itself unless it is marked by SetOthersCanWrite; then `folder`
    // + "\plaitor-" + the user's name (GetEnv("USERNAME"), or "user" when
    // unset), created with 0700 when missing (a counted MakeDirectory). Empty
    // text, with LastError set, when that private folder cannot be had: it
    // cannot be created, something other than a folder is there, or others
    // can write it (marked, or its bits let group or others write).
    std::string PrivateFolder(const std::string& folder) override;
    bool CopyAccess(const std::string& from, const std::string& to) override;
    std::unique_ptr<RawFile> OpenStandardOutput() override;
    std::unique_ptr<RawFile> OpenStandardInput() override;
    std::string GetEnv(const std::string& name) override;
    std::string RunDirectory() override;
    std::string ExeName() override;
    std::string ExeDirectory() override;
    LocalTime Now() override;
    float SecondsSinceMidnight() override;
    double SteadySeconds() override;
    unsigned Processors() override;
    void Sleep(int milliseconds) override;
    // The local zone's offset (SetLocalZone).
    int LocalUtcOffset(std::int64_t utcSeconds) override;
    // A zone added by AddTimeZone, or "UTC", becomes the local zone; any
    // other name gives false ("No such file or directory", as a host without
    // that zone's file says) and leaves the local zone as it was.
    bool UseTimeZone(const std::string& name) override;
    std::int64_t Shell(const std::string& commandLine, int style) override;
    bool TaskEnded(std::int64_t taskId) override;
    // Watches. A watch looks at each path's name and file: every change of a
    // file's bytes or time (a write, an append, a cut, PutFile, SetFileTime,
    // what a power loss takes back) and every time a file comes to or leaves
    // the name (create, rename, replace, delete) counts. A path whose folder
    // is missing cannot be watched ("No such file or directory"). Ids are
    // the lowest not in use.
    int WatchFiles(const std::vector<std::string>& paths) override;
    void EndWatch(int watch) override;
    // Changed at once when anything watched changed since the watch began or
    // the last wait returned; else the clock moves on to the next action
    // that ScheduleAction set within the wait, the action runs, and the wait
    // looks again; with none left, the clock moves to the wait's end and the
    // wait times out. Never a spurious wake.
    Wake WaitForChange(int watch, int milliseconds) override;
    bool CatchInterrupts() override;
    bool Interrupted() override;

private:
    struct State;
    // Shared with the open files, which keep only a weak reference.
    std::shared_ptr<State> state_;
    friend class MemoryHandle;
    friend class MemoryFile;
    friend class MemoryStandardOutput;
    friend class MemoryStandardInput;
};

}  // namespace Platform
