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
// an empty optional, and the caller skips the step.
//
// Thread-safety: the system has one thread; none of this is synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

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
bool RenameFile(const std::string& from, const std::string& to);

// Replaces `to` by `from` in one atomic step: a reader of `to` sees the old
// or the new file, never neither. `to` may or may not exist.
bool ReplaceFile(const std::string& from, const std::string& to);

// Creates an empty file only when no file of that name exists; false when
// one does (or the file cannot be created). Serves as a lock marker.
bool CreateExclusive(const std::string& path);

// ------------------------------------------------------ open files by number

// How a file is opened.
enum class OpenMode {
    Read,    // sequential line reading
    Write,   // create, or cut an existing file to nothing
    Append,  // create when missing, write at the end
    Binary,  // random access in one-byte records; created when missing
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

// Reads one line (without its line end) of a file opened for Read. False at
// the end of the file or for a bad file number. A line end at the very end
// of the file makes no further empty line; an empty file yields no line.
bool ReadLine(int fileNumber, std::string& line, LineEnds ends = LineEnds::CrOrCrLf);

// True once every line has been read (also for a bad file number).
bool AtEnd(int fileNumber);

// The line end that ended the line last read: "\r\n", "\r", "\n", or empty
// text for a last line without one. Serves byte-position arithmetic.
std::string LastLineEnd(int fileNumber);

// Writes the text followed by CR LF (Write and Append).
bool WriteLine(int fileNumber, const std::string& text);

// Writes the text as it is (Write and Append).
bool WriteText(int fileNumber, const std::string& text);

// Writes `size` bytes as they are (Write and Append): bulk output without a
// copy into a text. The size is 64-bit.
bool WriteBytes(int fileNumber, const char* data, std::int64_t size);

// A hint that about `bytes` bytes will be written to a file open for
// writing: the host may set the room aside at once, which is faster than as
// the writing goes. The file's length does not change; nothing is reported.
void ReserveRoom(int fileNumber, std::int64_t bytes);

// Random access (Binary), byte positions counting from 1.
bool GetByte(int fileNumber, std::int64_t position, char& byte);
bool PutByte(int fileNumber, std::int64_t position, char byte);

// Pushes what was written to stable storage (fsync where there is one).
bool Flush(int fileNumber);

// Closes the file and frees its number. False for a number not in use.
bool Close(int fileNumber);

// Forgets every open file number without closing anything on the host:
// what a process that was killed leaves behind (tests of the memory backend).
void ForgetOpenFiles();

// Reads a whole file's bytes; empty when it cannot be read.
std::optional<std::string> ReadAll(const std::string& path);

// A whole file's bytes for bulk reading (the merge of large logs), as
// MapFile gives them: mapped into memory where the host can, else read.
// The bytes stay valid and unchanged for as long as the view is held,
// except that a mapped file cut shorter by another program makes its lost
// bytes unreadable (the host may stop the process). While a view is held,
// the host may keep the file open.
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
};

// The bytes of a file as they are now; null when the file cannot be opened
// for reading (missing, a folder, held by another program), as Open.
std::shared_ptr<const FileView> MapFile(const std::string& path);

// Holds an advisory lock on a path for as long as the returned id is not
// released (0 when it cannot be had). Respected only by this program's own
// processes; peers of the family do not know it. Waits while another
// process holds it.
int LockPath(const std::string& path);
void UnlockPath(int lockId);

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

// Lets time pass without using the processor (waits that poll).
void Sleep(int milliseconds);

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
