// The memory backend: an in-memory machine for tests.
//
// Files and folders live in a map keyed by path without regard to case (as
// on the family's home platform); each file keeps the name it was created
// with, its bytes and its last-write time (the clock's time at each change).
// The clock, date, environment, run directory and executable are what the
// test sets; time moves only when the test advances it, when Sleep is
// called, or by a fixed step at every clock reading (for loops that poll
// the clock without pause). Started commands are recorded, not run.
//
// Fault injection: every operation that changes a file (create, open for
// writing, each write, sync, close of a written file, rename, replace,
// delete, exclusive create) is numbered from 1. StopAtOperation(k) throws
// Stopped just before the k-th such operation, leaving the files as they are
// at that moment: a process killed there. Tests catch Stopped, call
// SimulateProcessDeath() and go on as another process would.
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
    // Sleep moves the clock on by its milliseconds and then calls this hook;
    // lets a test play another process that acts while this one waits.
    void OnSleep(std::function<void()> hook);
    // Runs `action` once, as soon as the clock has moved on by `seconds` from
    // now (by Advance, Sleep or a clock step); actions due at the same move
    // run in the order of their moments. Lets a test play another process that
    // acts during a wait that polls the clock without sleeping.
    void ScheduleAction(double seconds, std::function<void()> action);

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
    // open for Append or Binary that creates the file, each Write and WriteAt
    // call, each Sync and Close of a file opened for Write, Append or Binary,
    // and each call of RenameFile, ReplaceFile, DeleteFile, CreateExclusive
    // and MakeDirectory - whether or not it then succeeds. Set-up calls of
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
    // this call (1 = the next one), does not take place and returns false,
    // and LastError() then reads `reason`. Kinds: each RawFile Write or
    // WriteAt/WriteSpanAt call (Write), each Sync (Flush), each Close of a
    // file open for writing (Close), each RenameFile or ReplaceFile (Rename),
    // each open that creates a file, CreateNew included, and CreateExclusive
    // (Create). With `sticky`, every later one of that kind fails too. n = 0
    // switches the kind's failure off.
    enum class Fault { Write, Flush, Close, Rename, Create };
    void FailNth(Fault kind, std::int64_t n, std::string reason = "Input/output error", bool sticky = false);
    // How many operations of the kind were counted since construction or
    // the last FailNth of that kind (so a test can run a step, read N and
    // then fail each of 1..N in turn).
    std::int64_t CountOf(Fault kind) const;
    // A disk with this many bytes left (nothing: no limit). A write that
    // does not fit writes the bytes that do and fails with "No space left
    // on device"; a cut or a deleted file gives its bytes back.
    void SetSpaceLeft(std::optional<std::int64_t> bytes);
    // A power loss: the process dies (as SimulateProcessDeath) and every
    // byte that no Sync made durable is lost: each file goes back to its
    // bytes as of its last Sync (a file created and never synced since is
    // empty). Creations, renames and deletions stay as they were done.
    void SimulatePowerLoss();
    // Access rights of a file as permission bits of the POSIX kind (a new
    // file has 0644). CopyAccess copies them.
    void SetAccess(const std::string& path, unsigned bits);
    std::optional<unsigned> Access(const std::string& path) const;
    // A file or folder that another user owns or can write:
    // OthersCanWrite(path) reads true for it, and PrivateFolder of such a
    // folder gives a private folder inside it.
    void SetOthersCanWrite(const std::string& path, bool othersCanWrite);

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
    // A lock table of this process. A path that is locked already gives 0
    // at once: a test runs on one thread and could never wait for it.
    int LockPath(const std::string& path, LockKind kind = LockKind::Exclusive) override;
    PathKind KindOf(const std::string& path) override;
    void UnlockPath(int lockId) override;
    std::string GetEnv(const std::string& name) override;
    std::string RunDirectory() override;
    std::string ExeName() override;
    std::string ExeDirectory() override;
    LocalTime Now() override;
    float SecondsSinceMidnight() override;
    void Sleep(int milliseconds) override;
    std::int64_t Shell(const std::string& commandLine, int style) override;
    bool TaskEnded(std::int64_t taskId) override;

private:
    struct State;
    // Shared with the open files, which keep only a weak reference.
    std::shared_ptr<State> state_;
    friend class MemoryFile;
};

}  // namespace Platform
