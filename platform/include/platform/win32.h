// The win32 backend: real files, environment, clock and programs on Windows.
//
// Paths. The system's path texts are real Windows paths here: they go to
// the file system as they are ("C:\FileLoc" is the file C:\FileLoc; a
// relative name is taken from the working directory), with no drive
// mapping. Paths longer than MAX_PATH are not supported, as by the family's
// other programs.
//
// Texts. The system's texts are bytes. A path text goes to the wide API as
// UTF-8 when it is valid UTF-8, and in the system's ANSI code page when it
// is not (paths written by the family's older programs). Texts that come
// from the system (the run directory, environment variables, a file's own
// name, dropped paths) come back in the ANSI code page when every character
// of them has an exact form there that cannot be mistaken for UTF-8, and as
// UTF-8 otherwise; either way they go back to the wide API unchanged. File
// contents are never converted.
//
// Files are opened sharing read, write and delete with other programs, so
// that a peer can read, write, rename over or delete a file while this
// program has it open. Writing ("Write") cuts the file in place, so it keeps
// its identity; appending uses FILE_APPEND_DATA, so that every write lands
// at the end also while other processes append.
//
// The last-write time is read from the open file's attributes (100 ns steps)
// and given in local time by the time zone's rules for that date; the
// identity mixes the volume serial number and the file index.
//
// ReplaceFile is one atomic rename over the target: with POSIX semantics
// where the file system has them (NTFS since Windows 10 1809; the source is
// flushed first), so that a target that other handles hold open with delete
// sharing is replaced too (they keep the old file); elsewhere MoveFileExW
// with MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH. Windows refuses
// to replace a file that another program holds open without sharing delete
// (and, without POSIX semantics, any open file); while that is the reason,
// the rename is retried for up to ReplaceRetryMilliseconds. A read-only
// target or a folder is never replaced.
// RenameFile is MoveFileExW without flags: it fails when the target exists
// (a name onto itself too, in any letter case) and across volumes.
//
// Locks. LockPath takes LockFileEx on a companion file, path + ".lock",
// created when missing and never deleted (as the posix backend does), so
// that the lock stops nobody's reads of the file itself and keeps working
// when the file is replaced: shared without LOCKFILE_EXCLUSIVE_LOCK,
// exclusive with it. A link at the lock file's name is not followed: it is
// refused, as anything else that is not a regular file.
//
// Access rights. A new file takes the rights of its folder (inherited
// access lists), so a file made beside another has that file's rights
// already; there are no owners or others to check: OthersCanWrite is false
// and PrivateFolder gives the folder itself.
//
// Failures record the system's message (FormatMessage) for LastError().
//
// Programs. Shell starts a command line with CreateProcessW, the window
// style in STARTUPINFO (0 hidden, 1 normal, 2 minimised, 3 maximised, 4
// normal without focus, 6 minimised without focus; any other value normal),
// in a console of its own for a console program, without waiting. The
// command line "Start " + path (blanks around the path and one pair of
// enclosing quotes dropped) hands the file to its associated program with
// ShellExecuteExW "open" in the same window style, without any message box
// when that fails; no command interpreter runs. The task id is the started
// process's id; a hand-over served by a program that was running already
// gives a task id that has ended at once.
//
// The device name "CONOUT$" opened for writing or appending is this
// process's standard output (the console unless it is redirected).
//
// Thread-safety: as the rest of the platform layer, none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace Platform {

// Bytes of a text as the wide API takes them: UTF-8 when valid, else the
// ANSI code page.
std::wstring WideText(const std::string& text);

// Bytes of a wide text from the system: the ANSI code page when that is
// exact and unambiguous, else UTF-8 (see above). WideText(NarrowText(w)) == w.
std::string NarrowText(const std::wstring& text);

// The host path of a path text: the same text (Windows paths are the
// system's own form). Empty text for empty text.
std::string HostPath(const std::string& path);

// The system's own form of a host path: the full Windows path (a relative
// path is taken from the working directory, "/" becomes "\"). "/dev/stdout"
// gives "CONOUT$". Empty text when no full path can be had.
std::string DrivePath(const std::string& hostPath);

// The program's arguments (without the program name), as the process was
// given them in UTF-16, in NarrowText form.
std::vector<std::string> CommandLineArguments();

// True when the process runs under Wine rather than on Windows.
bool RunningUnderWine();

// The system's message for an error code (FormatMessage), without its final
// full stop and line end: the words LastError() gives for a failed call.
std::string SystemErrorText(unsigned long error);

class Win32Backend : public Backend {
public:
    // How long ReplaceFile retries while another program holds the target.
    static constexpr int ReplaceRetryMilliseconds = 3000;

    Win32Backend();
    // Releases the locks still held and forgets the started tasks (they run
    // on).
    ~Win32Backend() override;

    // Exists for a file only (a folder is Missing); ownName is the name the
    // folder stores (long form, its own letter case). Missing when Windows
    // reports no such file or path, Unknown for any other error (a name the
    // file system rejects, a device that is not ready, no access).
    Existence TestFile(const std::string& path, std::string* ownName) override;
    bool DirectoryExists(const std::string& path) override;
    bool MakeDirectory(const std::string& path) override;
    std::optional<std::int64_t> FileLength(const std::string& path) override;
    std::optional<FileTime> LastWriteTime(const std::string& path) override;
    // Files only: false for a folder, a missing file or a read-only file.
    bool DeleteFile(const std::string& path) override;
    bool RenameFile(const std::string& from, const std::string& to) override;
    bool ReplaceFile(const std::string& from, const std::string& to) override;
    bool CreateExclusive(const std::string& path) override;
    // Null for a folder, for Read of a missing file, and when Windows
    // refuses the file (another program holds it without sharing).
    std::unique_ptr<RawFile> OpenRaw(const std::string& path, OpenMode mode) override;
    // A read-only view of a file that is not empty (the file cannot be cut
    // shorter while it is mapped); an empty file gives an empty view. Null
    // as for OpenRaw(Read).
    std::shared_ptr<const FileView> MapRead(const std::string& path) override;
    // Waits for the lock (shared or exclusive) and returns its id, the
    // lowest free number from 1; 0 when the lock file cannot be opened or
    // locked, when it is not a regular file, and when this process holds a
    // lock on it already.
    int LockPath(const std::string& path, LockKind kind = LockKind::Exclusive) override;
    // A link counts as what it points to; one that points nowhere, and a
    // device, are Other.
    PathKind KindOf(const std::string& path) override;
    std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix) override;
    void UnlockPath(int lockId) override;
    // False: rights come from the folder, see above.
    bool OthersCanWrite(const std::string& path) override;
    // The folder itself.
    std::string PrivateFolder(const std::string& folder) override;
    // True when both files exist: the new file has its folder's rights.
    bool CopyAccess(const std::string& from, const std::string& to) override;
    // A duplicate of the standard output handle; null when the process has
    // none.
    std::unique_ptr<RawFile> OpenStandardOutput() override;
    std::unique_ptr<RawFile> OpenStandardInput() override;
    // Empty when unset.
    std::string GetEnv(const std::string& name) override;
    // The folder of the executable, without a trailing backslash.
    std::string RunDirectory() override;
    std::string ExeName() override;
    std::string ExeDirectory() override;
    LocalTime Now() override;
    float SecondsSinceMidnight() override;
    // The processors of the process's affinity mask (GetProcessAffinityMask).
    unsigned Processors() override;
    void Sleep(int milliseconds) override;
    // SystemTimeToTzSpecificLocalTime of the instant, minus the instant: the
    // system zone's offset by its rules for that date. 0 once UseTimeZone
    // has chosen UTC, and for an instant before 1601 or after 30827.
    int LocalUtcOffset(std::int64_t utcSeconds) override;
    // True only for "UTC" and "Etc/UTC" (there is no IANA zone data here):
    // the C runtime's TZ becomes "UTC0" and LocalUtcOffset reads 0 from
    // then on, while Now and file times stay on the system's zone. Any
    // other name gives false and changes nothing.
    bool UseTimeZone(const std::string& name) override;
    // The started process's id, or 0 when nothing could be started.
    std::int64_t Shell(const std::string& commandLine, int style) override;
    // True once the program has ended, for 0 and for ids Shell did not give.
    bool TaskEnded(std::int64_t taskId) override;

    // Watches. Each folder of a watched file gets a change notification
    // (FindFirstChangeNotificationW: names, sizes, last-write times); a wait
    // sleeps in WaitForMultipleObjects on them and on the interrupt's event,
    // and returns Changed only when a watched file's identity, length or
    // last-write time differs from what the last wait saw. It also looks by
    // itself once a second, since Windows brings a length to the folder
    // entry late while a writer holds the file open; where Windows gives no
    // notification for a folder (or refuses to arm one again), it looks
    // four times a second instead. 0 when a path's folder is missing or no
    // folder.
    int WatchFiles(const std::vector<std::string>& paths) override;
    void EndWatch(int watch) override;
    Wake WaitForChange(int watch, int milliseconds) override;
    // SetConsoleCtrlHandler for Ctrl+C, Ctrl+Break and the console being
    // closed (then the handler holds on, so that the program has the time
    // Windows grants before it ends the process).
    bool CatchInterrupts() override;
    bool Interrupted() override;
    // Watches made from now on do without notifications and look four times
    // a second (for tests of that way; default: notifications are used).
    void UseChangeNotifications(bool use);

private:
    struct State;  // held locks, started tasks and watches
    std::unique_ptr<State> state_;
};

}  // namespace Platform
