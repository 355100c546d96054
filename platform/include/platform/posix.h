// The posix backend: real files, environment, clock and programs on Linux.
//
// The system speaks Windows path texts. They map onto the host as follows:
//   "X:\a\b"   -> the host folder of drive X, then "a/b". Drive X's folder is
//                 $PLAITOR_DRIVE_X when set; Z: is "/" by default; C: is a
//                 per-user data folder by default ($XDG_DATA_HOME/plaitor/
//                 drive_c, else ~/.local/share/plaitor/drive_c), created when
//                 first needed. Other letters without a setting map nowhere
//                 (the path then names no file). Drive letters are taken
//                 without regard to case.
//   "a\b"      -> the relative host path "a/b" (from the working directory).
//   "\a\b"     -> the host path "/a/b" (the root of the current drive, Z:).
//   "X:a"      -> as "X:\a" (there is no per-drive working directory).
//   "\\srv\x" -> nowhere: network names have no host form.
// A "/" in a path text is taken as a separator too, so a host path given to
// the system passes through unchanged.
// Host folders that the system composes with (the run directory, the
// variables "QIRO", "TEMP", "TMP" when they hold host paths) are presented in
// drive form: /home/u/app reads as Z:\home\u\app, or as C:\x when it lies
// under C:'s folder. The drive whose folder is the longest match wins; the
// root of a drive reads "X:" (no trailing backslash, so that "X:" + "\name"
// composes).
//
// The run directory is $PLAITOR_RUN_DIR when set, else, for a program run
// from its build tree, the executable's folder (when it is writable), else a
// per-user data folder ($XDG_DATA_HOME/plaitor when that variable holds an
// absolute path, else ~/.local/share/plaitor), created when needed. So an
// installed program never writes beside its executable. The build writes
// the file BuildTreeMarker beside every executable it makes and never
// installs it: that file is what tells a build tree.
// Drive and run-directory settings are read from the environment at each
// call.
//
// Programs. Shell starts a program directly (never through a shell), in a
// session of its own, with stdin from /dev/null; the process in between
// ends at once, so the program is not this process's child and no zombie is
// left behind. A command line "Start " + path runs `xdg-open` with the
// file's host path as its one argument (its output goes to /dev/null);
// blanks around the path and one pair of quotes enclosing it are dropped.
// Any other command line is split by SplitCommandLine; its program part is
// mapped by HostPath when it holds a drive or a backslash, a bare name is
// looked up on PATH, and when the file is not there the same name without a
// trailing ".exe" is tried.
// The window style is advisory on Linux: there is no way from here to
// choose the new window's state or focus, so it is not used.
//
// Locks. LockPath takes flock() on a companion file, host path + ".lock",
// created when missing and never deleted, so that it keeps working when the
// file itself is replaced: LOCK_SH for a shared lock, LOCK_EX for an
// exclusive one. The lock file is opened without following a symbolic link
// and must be a regular file.
//
// Shared folders. A folder that others can write (owned by a user other
// than this one and root, or with group or other write bits, as /tmp) may
// hold names that another user planted: opens for writing (Write, Append,
// Binary, CreateNew) and CreateExclusive of a name in such a folder never
// follow a symbolic link, so a planted link makes them fail instead of
// writing through it. PrivateFolder of such a folder is the folder
// "plaitor-" + the user's id inside it, made with mode 0700 and checked.
//
// Failures record strerror(errno) for LastError().
//
// Thread-safety: as the rest of the platform layer, none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace Platform {

// The host path for a path text of the system's own form.
// Returns empty text when the path names no host file (a drive without a
// folder, a network name, empty text). Creates C:'s default folder when the
// path is on C: and C: has no setting.
std::string HostPath(const std::string& path);

// The system's own form (drive form) of a host path; a relative host path is
// made absolute from the working directory first, and "." parts and
// repeated or trailing slashes are dropped. Empty text when the working
// directory cannot be had, or when no drive's folder holds the path (Z: set
// to a folder other than "/").
std::string DrivePath(const std::string& hostPath);

// Splits a command line into program and arguments the way the family's
// home platform does for a command line stored in a databank: blanks
// separate arguments, double quotes group, a backslash is literal unless it
// precedes a double quote ("\"" is a quote; 2n backslashes before a quote
// give n backslashes and the quote groups; 2n+1 give n backslashes and a
// literal quote). Inside quotes, "" is a literal quote. Blanks are spaces
// and tabs. The first part, the program, follows simpler rules: quotes
// group and are dropped, backslashes are always literal. Returns no parts
// for a command line of blanks.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The file beside a built executable that marks its folder as a build tree
// (written by the build, never installed).
inline constexpr const char* BuildTreeMarker = "plaitor-build-tree";

// The run directory, in drive form, of a program whose executable lies in
// the host folder `exeFolder` (see the rule above); the data folder is
// created when it is the one chosen and missing. Empty text when no folder
// can be had (no PLAITOR_RUN_DIR, no marker, no home).
std::string RunDirectoryFor(const std::string& exeFolder);

class PosixBackend : public Backend {
public:
    PosixBackend();
    // Releases the locks still held; started programs run on.
    ~PosixBackend() override;

    // Exists for a regular file only (a folder is Missing); ownName is the
    // name in the host path. Missing when stat(2) reports ENOENT or ENOTDIR,
    // Unknown for any other error (EACCES, ENAMETOOLONG, ELOOP, EIO, ...).
    Existence TestFile(const std::string& path, std::string* ownName) override;
    bool DirectoryExists(const std::string& path) override;
    // mkdir(2) of one folder; false when it exists already or cannot be made.
    bool MakeDirectory(const std::string& path) override;
    // Regular files only; empty for a folder, a missing file or an error.
    std::optional<std::int64_t> FileLength(const std::string& path) override;
    // Regular files only. Local time (localtime_r) with nanoseconds; the
    // identity mixes the device and inode numbers and, where the file system
    // keeps it, the birth time (statx), since a file created right after
    // another was deleted mostly gets its inode number (never 0).
    std::optional<FileTime> LastWriteTime(const std::string& path) override;
    // Files only: false for a folder or a missing file.
    bool DeleteFile(const std::string& path) override;
    // Fails when `to` exists, and across file systems (as across drives).
    bool RenameFile(const std::string& from, const std::string& to) override;
    // rename(2): atomic over an existing `to`; fails across file systems.
    bool ReplaceFile(const std::string& from, const std::string& to) override;
    bool CreateExclusive(const std::string& path) override;
    // Null for a folder, for Read of a missing file, and when open(2) fails.
    std::unique_ptr<RawFile> OpenRaw(const std::string& path, OpenMode mode) override;
    // mmap(2), read-only and private, for a regular file that is not empty;
    // other files are read into memory. Null as for OpenRaw(Read).
    std::shared_ptr<const FileView> MapRead(const std::string& path) override;
    // Waits for the lock (flock LOCK_SH or LOCK_EX) and returns its id, the
    // lowest free number from 1. Returns 0 when the lock file cannot be
    // opened or locked, when it is not a regular file, and when this process
    // holds a lock on it already (waiting could never end).
    int LockPath(const std::string& path, LockKind kind = LockKind::Exclusive) override;
    // A path that maps to no host file is Missing.
    PathKind KindOf(const std::string& path) override;
    std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix) override;
    // True when a user other than this one and root owns the file or folder
    // (a symbolic link counts as its target), or its group or other write
    // bits are set.
    bool OthersCanWrite(const std::string& path) override;
    // `folder` itself when others cannot write it; else its subfolder
    // "plaitor-" + geteuid(), created with mode 0700 when missing and
    // checked (lstat-wise: a real folder, not a link) to be owned by this
    // user, with group and other bits taken away when it is ours and has
    // them. Drive form; empty text when any check fails.
    std::string PrivateFolder(const std::string& folder) override;
    // fchmod(2) to the source's permission bits and fchown(2) to its owner
    // and group as far as this user may (an owner that cannot be given is
    // left; so is a group). False when `from` is no regular file or the
    // bits cannot be set.
    bool CopyAccess(const std::string& from, const std::string& to) override;
    // dup(1), closed at exec.
    std::unique_ptr<RawFile> OpenStandardOutput() override;
    // Read from a descriptor of its own, within the budget of a file that
    // cannot be mapped.
    std::shared_ptr<const FileView> ReadStandardInput() override;
    // Ignores an id not in use.
    void UnlockPath(int lockId) override;
    // getenv; "QIRO", "TEMP", "TMP" (without regard to case) holding a host
    // path that starts with "/" come in drive form. Empty when unset.
    std::string GetEnv(const std::string& name) override;
    // RunDirectoryFor the running executable's folder.
    std::string RunDirectory() override;
    std::string ExeName() override;
    std::string ExeDirectory() override;
    LocalTime Now() override;
    float SecondsSinceMidnight() override;
    // The processors of the calling thread's affinity (sched_getaffinity;
    // `taskset` keeps a process to some).
    unsigned Processors() override;
    void Sleep(int milliseconds) override;
    // tm_gmtoff of localtime_r: safe from several threads at once. 0 when
    // the instant is beyond what the host's time can hold.
    int LocalUtcOffset(std::int64_t utcSeconds) override;
    // Takes a name only when it is not empty, does not start with "/", has
    // no ".." part, and names a regular file in the host's zone folder
    // ($TZDIR when set, else /usr/share/zoneinfo) that starts with "TZif":
    // then sets TZ to the name and calls tzset(), so that every later
    // local time of the process (Now, file times) is of that zone. Changes
    // the process's environment; not while other threads read the clock.
    bool UseTimeZone(const std::string& name) override;
    // Returns the started program's process id, or 0 when the command line
    // is empty, the program is missing or cannot be run, `xdg-open` is not
    // on PATH for "Start ", or the path of "Start " names no host file.
    std::int64_t Shell(const std::string& commandLine, int style) override;
    // True once the program has ended, for 0 and for ids Shell did not give.
    bool TaskEnded(std::int64_t taskId) override;

    // Watches. Each watch is an inotify instance: every watched file's
    // inode is watched for writes (IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE)
    // and its folder for names (IN_CREATE, IN_MOVED_TO, IN_MOVED_FROM,
    // IN_DELETE), of which only the watched names count. When a watched
    // name gets another file, the watch moves to it before the wait
    // returns. A folder that goes away or is renamed is watched again once
    // one is there under its name; meanwhile the wait looks at the files
    // four times a second (LastWriteTime). 0 when inotify cannot be had (a
    // limit of the host reached) or a folder cannot be watched (missing, not
    // a folder, no access).
    int WatchFiles(const std::vector<std::string>& paths) override;
    void EndWatch(int watch) override;
    // poll(2) on the watch and on the pipe that interrupts write to; the
    // processor is not used meanwhile.
    Wake WaitForChange(int watch, int milliseconds) override;
    // sigaction(2) for SIGINT, SIGTERM and SIGHUP: the handler sets a flag
    // and writes a byte into a pipe that every wait polls (both
    // async-signal-safe). For the whole process, whatever backend object
    // asks; started programs get the default actions back.
    bool CatchInterrupts() override;
    bool Interrupted() override;

    struct State;  // held locks, started tasks and watches

private:
    std::unique_ptr<State> state_;
};

}  // namespace Platform
