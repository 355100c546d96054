// The one door to the operating system.
//
// Every file, clock, environment, program-start, message-box and window call
// of the system goes through the free functions declared here. They forward
// to the installed backend (see backend.h): `memory` for tests, `posix` for
// Linux, later `win32`. Nothing here uses a POSIX or Windows type.
//
// Paths are Windows path texts ("C:\FileLoc", run directory + "\" + name).
// A backend maps them onto its host; the memory backend keeps them as they
// are and compares them without regard to case, as Windows does.
//
// Failures never throw: a call that fails returns false, 0, an empty text or
// an empty optional, and LastError() then says why in the host's words.
// Callers that must not lose data check every result: a write, flush,
// close or rename that fails reaches whoever decides (undo, log, report).
//
// Thread-safety: the system has one thread; none of this is synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// ---------------------------------------------------------------- errors

// Why the last call of this thread that failed did so, in the host's words
// ("No space left on device", "Permission denied"); "unknown error" when
// the host gave no reason. Calls that succeed leave it as it was.
std::string LastError();

// ---------------------------------------------------------------- files

// Result of an existence test. `Unknown` means the test itself could not be
// carried out (a device that is not ready, a name the file system rejects).
enum class Existence { Missing, Exists, Unknown };

// Existence of a regular file (folders do not count). When it exists and
// `ownName` is given, it receives the file's own name (name and extension,
// no folder) as the file system stores it.
Existence TestFile(const std::string& path, std::string* ownName = nullptr);

// Shorthand: TestFile(path) == Existence::Exists.
bool FileExists(const std::string& path);

// The file's own name as stored, or empty text when no such file exists.
std::string FileOwnName(const std::string& path);

// True when a folder of that path exists.
bool DirectoryExists(const std::string& path);

// Creates one folder (its parent must exist). False when it cannot.
bool MakeDirectory(const std::string& path);

// Length in bytes; empty when the file is missing or cannot be examined.
std::optional<std::int64_t> FileLength(const std::string& path);

// Last-write time of a file, local time, with the sub-second part where the
// file system keeps one, and the file's identity where the platform has one
// (0 where it has none). Two versions of a file written within one second
// differ in `nanosecond` or in `identity` on file systems that keep them.
struct FileTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    std::int32_t nanosecond = 0;
    std::uint64_t identity = 0;
    // The file's length in bytes, read together with the time, so that a
    // time and a length always belong to the same version of the file.
    std::int64_t length = 0;
};
std::optional<FileTime> LastWriteTime(const std::string& path);

bool DeleteFile(const std::string& path);

// Renames (also into another folder). Fails when a file of the new name
// exists already, as the family's home platform does.
[[nodiscard]] bool RenameFile(const std::string& from, const std::string& to);

// Replaces `to` by `from` in one atomic step: a reader of `to` sees the old
// or the new file, never neither. `to` may or may not exist.
[[nodiscard]] bool ReplaceFile(const std::string& from, const std::string& to);

// Creates an empty file only when no file of that name exists; false when
// one does (or the file cannot be created). Serves as a lock marker.
bool CreateExclusive(const std::string& path);

// What is at a path. A symbolic link counts as what it points to (a
// dangling one as Other); Unknown when the test cannot be carried out.
enum class PathKind { Missing, File, Directory, Other, Unknown };
PathKind KindOf(const std::string& path);

// True when a user other than this one and the system's administrator owns
// the file or folder at `path`, or can write it. False on hosts without
// owners, and when nothing is at `path`.
bool OthersCanWrite(const std::string& path);

// A folder for this user's own temporary files inside `folder`: `folder`
// itself when others cannot write it (or it is this user's own); else a
// folder of this user's inside it (created when missing, with access for
// this user only), checked to be a real folder owned by this user and
// writable by no one else. Empty text when no such folder can be had.
std::string PrivateFolder(const std::string& folder);

// ------------------------------------------------------ open files by number

// How a file is opened.
enum class OpenMode {
    Read,    // sequential line reading
    Write,   // create, or cut an existing file to nothing
    Append,  // create when missing, write at the end
    Binary,  // random access in one-byte records; created when missing
    // Write to a file that this open creates: fails when a file, folder or
    // symbolic link of that name exists already; never follows a link.
    CreateNew,
};

// Where a line ends when read.
enum class LineEnds {
    // CR, or a CR LF pair. A LF that follows no CR is part of the line.
    CrOrCrLf,
    // As CrOrCrLf, and a LF alone ends a line too (tolerant databank reading).
    CrLfOrLf,
};

// Opens a file and returns its file number: the lowest number not in use,
// counting from 1. Returns 0 when the file cannot be opened (missing for
// Read, a folder, no access, a missing parent folder).
int Open(const std::string& path, OpenMode mode);

// The file number that the next successful Open will return.
int NextFileNumber();

// Creates a new, empty file beside `path` (in the same folder) under a name
// that no other file has (`path` + "." + random hexadecimal digits +
// ".new"), exclusively (CreateNew), with the access rights and, where the
// host allows, the owner of the file at `path` when one exists, and opens
// it for writing. Returns its file number and sets `newPath`; 0 when no
// such file can be made (LastError says why). The caller writes, flushes
// and closes it, checking each result, and then puts it in place with
// ReplaceFile, or deletes it.
int OpenNewBeside(const std::string& path, std::string& newPath);

// The names (without folder) of the regular files in a folder whose names
// start with `prefix` (compared as the host compares names: without regard
// to case on the family's home platform); empty when there are none or the
// folder cannot be read.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix);

// Deletes the files that OpenNewBeside made beside `path` and that were
// never put in place (left by a writer that died before it finished).
// Only for a caller that holds the exclusive lock on `path`: every writer
// of this program holds it while its new file exists, so none found then
// is being written. Returns how many were deleted.
int DeleteLeftNewFiles(const std::string& path);

// A new file beside `path` that takes its place only when it is complete:
// made by OpenNewBeside, written by the caller through Number(), then
// PutInPlace flushes it, closes it and replaces the file at `path` with it,
// checking each step. One that is not put in place (a failed step, an
// early return, a failure the caller reports through Abandon) is closed and
// deleted, and the file at `path` stays as it was.
class NewFile {
public:
    explicit NewFile(std::string path);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // The new file's number for writing; 0 when it could not be made.
    int Number() const { return number_; }
    // Its path (empty when it could not be made).
    const std::string& Path() const { return newPath_; }
    // Flush, Close, ReplaceFile. False at the first step that fails (and
    // when the file could not be made or was abandoned): the new file is
    // then gone, and Reason() says why.
    [[nodiscard]] bool PutInPlace();
    // Gives the new file up for a reason of the caller's (a write that
    // failed: LastError(), or the caller's own words).
    void Abandon(std::string reason);
    const std::string& Reason() const { return reason_; }

private:
    void Discard();

    std::string path_, newPath_, reason_;
    int number_ = 0;
};

// A file number for the standard output the process was given (as it was
// set up: a file opened for appending, a pipe, a terminal, a device),
// opened for writing; 0 when there is none. Closing it leaves the
// process's own standard output open.
int OpenStandardOutput();

// Reads one line (without its line end) of a file opened for Read. False at
// the end of the file or for a bad file number. A line end at the very end
// of the file makes no further empty line; an empty file yields no line.
bool ReadLine(int fileNumber, std::string& line, LineEnds ends = LineEnds::CrOrCrLf);

// Reads up to `size` bytes of a file opened for Read, as they are, from
// where the reading stands (after what ReadLine and ReadBytes took). At the
// end it gives 0, and the bytes of a file that has grown since when asked
// again. The count read; -1 on an error or for a bad file number.
std::int64_t ReadBytes(int fileNumber, char* buffer, std::int64_t size);

// True once every line has been read (also for a bad file number).
bool AtEnd(int fileNumber);

// The line end that ended the line last read: "\r\n", "\r", "\n", or empty
// text for a last line without one. Serves byte-position arithmetic.
std::string LastLineEnd(int fileNumber);

// Writes the text followed by CR LF (Write and Append).
[[nodiscard]] bool WriteLine(int fileNumber, const std::string& text);

// Writes the text as it is (Write and Append).
[[nodiscard]] bool WriteText(int fileNumber, const std::string& text);

// Writes `size` bytes as they are (Write and Append): bulk output without a
// copy into a text. The size is 64-bit.
[[nodiscard]] bool WriteBytes(int fileNumber, const char* data, std::int64_t size);

// A hint that about `bytes` bytes will be written to a file open for
// writing: the host may set the room aside at once, which is faster than as
// the writing goes. The file's length does not change; nothing is reported.
void ReserveRoom(int fileNumber, std::int64_t bytes);

// Random access (Binary), byte positions counting from 1.
bool GetByte(int fileNumber, std::int64_t position, char& byte);
[[nodiscard]] bool PutByte(int fileNumber, std::int64_t position, char byte);
// Writes `size` bytes from byte position `position` (from 1) on, in one
// call to the host (Binary): a reader sees them all or none of them only
// where the host makes such a write atomic, so writers and readers of this
// program hold the path's lock around it.
[[nodiscard]] bool PutBytes(int fileNumber, std::int64_t position, const char* data, std::int64_t size);

// Cuts (or extends with zero bytes) a file open for Write, Append, Binary
// or CreateNew to `length` bytes; undoes an append that failed halfway.
[[nodiscard]] bool SetLength(int fileNumber, std::int64_t length);

// Pushes what was written to stable storage (fsync where there is one).
[[nodiscard]] bool Flush(int fileNumber);

// Where the host can, starts pushing what was written to stable storage on
// a thread of its own and returns true: the caller goes on (and yields)
// until FlushEnded says it has ended, and the file takes no other call until
// then. The Flush that follows has little left to do, and reports the
// failure of the one started here. False where the host cannot (nothing
// started: Flush does it all).
bool StartFlush(int fileNumber);
// True once the flush that StartFlush started has ended (or when none was).
bool FlushEnded(int fileNumber);

// Closes the file and frees its number. False for a number not in use.
[[nodiscard]] bool Close(int fileNumber);
// Closes a file whose close has nothing to tell the caller: one that was
// only read, or one given up after a failure that the caller reports
// already. Every other file is closed with Close, whose result says
// whether the bytes written arrived.
void CloseQuietly(int fileNumber);

// Forgets every open file number without closing anything on the host:
// what a process that was killed leaves behind (tests of the memory backend).
void ForgetOpenFiles();

// Reads a whole file's bytes; empty when it cannot be read.
std::optional<std::string> ReadAll(const std::string& path);

// A whole file's bytes for bulk reading (the merge of large logs), as
// MapFile gives them: mapped into memory where the host can, else read.
// The bytes stay readable for as long as the view is held. A mapped file
// that another program cuts shorter or rewrites meanwhile may show other
// bytes (on hosts that allow that: the lost pages read as zeros where the
// host can catch the fault); Changed and IntactSize tell afterwards. While a
// view is held, the host may keep the file open. A file that cannot be
// mapped is read into memory: where it does not fit (an endless device such
// as /dev/zero), MapFile throws std::bad_alloc.
class FileView {
public:
    virtual ~FileView() = default;
    virtual const char* Data() const = 0;   // null when Size() is 0
    virtual std::int64_t Size() const = 0;  // 64-bit
    // True when the bytes are the file's own pages (mapped), not a copy.
    virtual bool Mapped() const = 0;
    // A hint that the bytes [offset, offset + size) are about to be read:
    // a mapped view makes them ready in one go rather than page by page.
    // Any thread may give it; it changes nothing that is read.
    virtual void Prepare(std::int64_t offset, std::int64_t size) const {
        (void)offset;
        (void)size;
    }
    // True when the file may no longer hold the bytes the view showed: it
    // was cut shorter, emptied, removed, replaced by another file or
    // rewritten at the same length. A file that only grew has not changed.
    // Always false for bytes read into memory. Any thread may ask.
    virtual bool Changed() const { return false; }
    // How many bytes from the start still hold what the view showed when it
    // was made, as far as the host can tell: Size(), or less for a file cut
    // shorter (its length now, or the first page a read found gone).
    virtual std::int64_t IntactSize() const { return Size(); }
};

// The bytes of a file as they are now; null when the file cannot be opened
// for reading (missing, a folder, held by another program), as Open.
std::shared_ptr<const FileView> MapFile(const std::string& path);

// The rest of the standard input the process was given, read to its end
// (a file, a pipe, a terminal until its end of input) into memory; a second
// call reads what came after, usually nothing. Null when the process has no
// standard input (LastError says why). Throws std::bad_alloc where it does
// not fit in memory, as MapFile.
std::shared_ptr<const FileView> ReadStandardInput();

// Holds an advisory lock on a path for as long as the returned id is not
// released (0 when it cannot be had). Respected only by this program's own
// processes; peers of the family do not know it. Waits while another
// process holds it in a way that excludes this kind: any number of Shared
// holders at once (readers), or one Exclusive holder (a writer). The lock
// lives in a file beside the path (path + ".lock", created without
// following a symbolic link), so it outlives renames and replacements of
// the file itself; the host releases it when its holder dies.
enum class LockKind { Shared, Exclusive };
int LockPath(const std::string& path, LockKind kind = LockKind::Exclusive);
void UnlockPath(int lockId);

// ---------------------------------------------------------------- following files

// What tells one file from another beyond its name, with its length read at
// the same moment. `identity` is FileTime's (never 0): it stays while the
// file grows, is written in place or is cut shorter, and differs for another
// file that has taken the name (renamed away and created anew, replaced,
// deleted and created again). So a follower tells "the same file grew" (same
// identity, longer), "the same file was cut" (same identity, shorter) and
// "another file has the name" (another identity) apart. Where a file
// system keeps no birth time for its files, a file created right after
// another of the name was deleted may get that one's identity back (the
// follower has seen the name missing then, unless both came between two of
// its looks).
struct FileIdentity {
    std::uint64_t identity = 0;
    std::int64_t length = 0;
};
// Of the regular file at a path; empty when there is none, or when the host
// cannot tell its identity (LastError says why).
std::optional<FileIdentity> IdentityOf(const std::string& path);
// Of the file an open file number reads or writes: the file it opened, also
// after that file was renamed or another took its name. Empty for a number
// not in use.
std::optional<FileIdentity> IdentityOfOpen(int fileNumber);

// Watches files for changes without using the processor while nothing
// happens: content appended or written, and the name created, removed or
// renamed in the file's folder (a file rotated away and created anew, a
// copy cut to nothing, a file deleted and created again). A file need not
// exist yet; its folder must. Returns the watch's id (from 1), or 0 when the
// watch cannot be had (LastError says why).
int WatchFiles(const std::vector<std::string>& paths);
// Ends a watch; an id not in use is ignored.
void EndWatch(int watch);

// Why WaitForChange returned.
enum class Wake {
    // Something watched may have changed since the last wait returned (or
    // since the watch began): the caller looks at sizes and identities
    // again. A wake may find nothing changed; none is lost.
    Changed,
    TimedOut,     // the milliseconds passed without a change
    Interrupted,  // an interrupt came (see CatchInterrupts), now or before
};
// Blocks until a watched file changes, `milliseconds` pass, or an interrupt
// comes (at once when one came before). A change that happened after the
// last wait returned wakes the next one at once. A watch id not in use
// watches nothing: the wait takes its time unless an interrupt comes.
Wake WaitForChange(int watch, int milliseconds);

// From now on an interrupt (Ctrl+C, a request to end the program from its
// terminal or console, the console closed) no longer ends the program at
// once: Interrupted() reads true from then on, and WaitForChange returns
// Interrupted, so that the program ends in good order. False when that
// cannot be set up (LastError says why); calling it again does nothing more.
bool CatchInterrupts();
// True once an interrupt came after CatchInterrupts.
bool Interrupted();

// ---------------------------------------------------------------- environment

// An environment variable, or empty text when unset. "QIRO", "TEMP" and
// "TMP" come as path texts of the system's own form.
std::string GetEnv(const std::string& name);

// The run directory, without a trailing backslash.
std::string RunDirectory();

// The running executable's name without folder and extension.
std::string ExeName();

// The folder that holds the running executable, without a trailing
// backslash. Equal to RunDirectory() on the family's home platform.
std::string ExeDirectory();

// ---------------------------------------------------------------- clock

struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    std::int32_t nanosecond = 0;
};

// A FileTime of a local time, a file identity and a length (for backends).
FileTime MakeFileTime(const LocalTime& local, std::uint64_t identity, std::int64_t length);

// The local date and time now.
LocalTime Now();

// Seconds since local midnight with fractions, single precision.
float SecondsSinceMidnight();

// Seconds from some fixed start, with fractions; never goes back, not even
// when the date or time of day is changed (for waits and settle times).
double SteadySeconds();

// The processors this process may run on now (at least 1): on a host that
// lets a process be kept to some of them, those.
unsigned Processors();

// Lets time pass without using the processor (waits that poll).
void Sleep(int milliseconds);

// The offset of the local time zone from UTC at the instant `utcSeconds`
// (seconds since 1970-01-01 00:00 UTC), in seconds east of UTC, daylight
// saving included: 3600 for Berlin in January, -14400 for New York in July.
// May be called from several threads at once (but not while UseTimeZone
// runs).
int LocalUtcOffset(std::int64_t utcSeconds);

// Makes the named zone (an IANA name such as "Europe/Berlin") the process's
// local time zone, as the TZ variable does: LocalUtcOffset, Now and file
// times use it from then on. False, with nothing changed, when the host does
// not know the zone. Called before other threads use the clock.
bool UseTimeZone(const std::string& name);

// ---------------------------------------------------------------- memory

// Tells the host that the process's block [data, data + bytes), about to be
// filled, may be backed by large pages: one page fault per 2 MB instead of
// one per 4 KB where the host has them on request (Linux). Only a hint,
// without an effect anyone can see but speed; blocks under 4 MB are left as
// they are.
void LargeBlock(void* data, std::size_t bytes);

// ---------------------------------------------------------------- random

// Seeds the generator from a number (the same seed gives the same series).
void Randomize(double seed);

// The next random value in [0, 1).
float Random();

// ---------------------------------------------------------------- programs

// Window styles of the program starter.
constexpr int StyleHidden = 0;
constexpr int StyleNormalFocus = 1;
constexpr int StyleMinimisedFocus = 2;
constexpr int StyleMaximisedFocus = 3;
constexpr int StyleNormalNoFocus = 4;
constexpr int StyleMinimisedNoFocus = 6;

// Runs a command line as a separate program in the given window style and
// returns at once with a task id (0 when it could not be started). A command
// line "Start " + path hands the file at that path to the program that the
// desktop associates with its type.
std::int64_t Shell(const std::string& commandLine, int style);

// True once the program of a task id has ended (true for id 0).
bool TaskEnded(std::int64_t taskId);

// A modal message box with a warning icon, an OK button and a title.
void MessageBox(const std::string& text, const std::string& title);

// ---------------------------------------------------------------- window

// Yields once to the window's message loop: pending events run.
void DoEvents();

// Ends the program at once. A backend that cannot end the process (tests)
// records the end; ProgramEnded() then reads true.
void EndProgram();
bool ProgramEnded();

}  // namespace Platform
