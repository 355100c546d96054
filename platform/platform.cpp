// The parts of the platform layer that are the same on every host: the table
// of file numbers, the line-reading rules over a backend's raw bytes, the
// random generator, and the forwarding of every other call to the backend.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/backend.h"

namespace Platform {
namespace {

Backend* installed = nullptr;

// An open file as the system knows it: its number's slot.
struct OpenFile {
    std::unique_ptr<RawFile> raw;
    OpenMode mode;
    std::string buffer;  // bytes read from the host and not yet consumed
    std::size_t consumed = 0;
    bool hostAtEnd = false;  // the host returned 0 (or an error) on read
    std::string lastLineEnd;
    // A flush under way on a thread of its own (StartFlush): its failure's
    // reason when it ends, empty when it worked. Waited for before the file
    // is closed.
    std::future<std::optional<std::string>> flushing;
    std::optional<std::string> flushFailure;
    void EndFlush() {
        if (flushing.valid()) flushFailure = flushing.get();
    }
};

// Slot i holds file number i + 1; an empty slot is a free number.
std::vector<std::unique_ptr<OpenFile>> table;

constexpr std::int64_t ReadBlock = 64 * 1024;

OpenFile* Lookup(int fileNumber) {
    if (fileNumber < 1 || static_cast<std::size_t>(fileNumber) > table.size()) return nullptr;
    return table[fileNumber - 1].get();
}

// Modes whose files take sequential writes.
bool Writes(OpenMode mode) {
    return mode == OpenMode::Write || mode == OpenMode::Append || mode == OpenMode::CreateNew;
}

std::size_t FreeSlot() {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!table[i]) return i;
    return table.size();
}

// Makes sure at least one unconsumed byte is buffered, unless the host is
// at its end. Returns false when nothing is left.
bool Fill(OpenFile& file) {
    if (file.consumed < file.buffer.size()) return true;
    file.buffer.clear();
    file.consumed = 0;
    if (file.hostAtEnd) return false;
    file.buffer.resize(static_cast<std::size_t>(ReadBlock));
    std::int64_t got = file.raw->Read(file.buffer.data(), ReadBlock);
    if (got <= 0) {
        file.buffer.clear();
        file.hostAtEnd = true;
        return false;
    }
    file.buffer.resize(static_cast<std::size_t>(got));
    return true;
}

// The 24-bit linear congruential generator of the family's random numbers.
std::uint32_t randomState = 0x50000;

}  // namespace

namespace {
thread_local std::string lastError;
}  // namespace

void SetLastError(std::string reason) { lastError = std::move(reason); }

std::string LastError() { return lastError.empty() ? std::string("unknown error") : lastError; }

void InstallBackend(Backend* backend) {
    table.clear();
    installed = backend;
}

Backend& CurrentBackend() { return *installed; }

void ForgetOpenFiles() {
    // The host closes a dead process's handles without any further write.
    table.clear();
}

// ---------------------------------------------------------------- files

Existence TestFile(const std::string& path, std::string* ownName) {
    if (path.empty()) return Existence::Missing;
    return installed->TestFile(path, ownName);
}

bool FileExists(const std::string& path) { return TestFile(path) == Existence::Exists; }

std::string FileOwnName(const std::string& path) {
    std::string name;
    if (TestFile(path, &name) != Existence::Exists) return {};
    return name;
}

bool DirectoryExists(const std::string& path) { return !path.empty() && installed->DirectoryExists(path); }
bool MakeDirectory(const std::string& path) { return !path.empty() && installed->MakeDirectory(path); }

std::optional<std::int64_t> FileLength(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return installed->FileLength(path);
}

std::optional<FileTime> LastWriteTime(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return installed->LastWriteTime(path);
}

FileTime MakeFileTime(const LocalTime& local, std::uint64_t identity, std::int64_t length) {
    FileTime time;
    time.year = local.year;
    time.month = local.month;
    time.day = local.day;
    time.hour = local.hour;
    time.minute = local.minute;
    time.second = local.second;
    time.nanosecond = local.nanosecond;
    time.identity = identity;
    time.length = length;
    return time;
}

bool DeleteFile(const std::string& path) { return !path.empty() && installed->DeleteFile(path); }

bool RenameFile(const std::string& from, const std::string& to) {
    return !from.empty() && !to.empty() && installed->RenameFile(from, to);
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    return !from.empty() && !to.empty() && installed->ReplaceFile(from, to);
}

bool CreateExclusive(const std::string& path) { return !path.empty() && installed->CreateExclusive(path); }

PathKind KindOf(const std::string& path) { return path.empty() ? PathKind::Missing : installed->KindOf(path); }

bool OthersCanWrite(const std::string& path) { return !path.empty() && installed->OthersCanWrite(path); }

std::string PrivateFolder(const std::string& folder) {
    return folder.empty() ? std::string() : installed->PrivateFolder(folder);
}

namespace {

// Gives an opened raw file the lowest free file number.
int Number(std::unique_ptr<RawFile> raw, OpenMode mode) {
    auto file = std::make_unique<OpenFile>();
    file->raw = std::move(raw);
    file->mode = mode;
    std::size_t slot = FreeSlot();
    if (slot == table.size()) table.emplace_back();
    table[slot] = std::move(file);
    return static_cast<int>(slot) + 1;
}

// Random hexadecimal digits for a unique file name: from the clock, the
// address space and a counter, so that two processes (or two threads)
// starting at once draw different names.
std::string UniqueDigits() {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t mixed = std::chrono::steady_clock::now().time_since_epoch().count() ^
                                (reinterpret_cast<std::uintptr_t>(&counter) << 16) ^
                                (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    std::uint64_t x = mixed ^ (mixed >> 31);
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    static const char digits[] = "0123456789abcdef";
    std::string text(12, '0');
    for (char& c : text) {
        c = digits[x & 15];
        x >>= 4;
    }
    return text;
}

}  // namespace

int Open(const std::string& path, OpenMode mode) {
    if (path.empty()) return 0;
    auto raw = installed->OpenRaw(path, mode);
    if (!raw) return 0;
    return Number(std::move(raw), mode);
}

int OpenNewBeside(const std::string& path, std::string& newPath) {
    newPath.clear();
    if (path.empty()) return 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = path + "." + UniqueDigits() + ".new";
        auto raw = installed->OpenRaw(candidate, OpenMode::CreateNew);
        if (!raw) {
            // Only a name that is taken is worth another draw; otherwise
            // (no such folder, no access, a name too long) the create's own
            // reason stands, not that of the look that follows it.
            const std::string reason = LastError();
            const PathKind there = KindOf(candidate);
            if (there == PathKind::Missing || there == PathKind::Unknown) {
                SetLastError(reason);
                return 0;
            }
            continue;
        }
        // The rights of the file it will replace; none to copy for a new one.
        if (installed->KindOf(path) == PathKind::File) installed->CopyAccess(path, candidate);
        newPath = candidate;
        return Number(std::move(raw), OpenMode::CreateNew);
    }
    SetLastError("File exists");
    return 0;
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix) {
    if (folder.empty()) return {};
    return installed->ListFiles(folder, prefix);
}

namespace {

// True for the tail that OpenNewBeside adds: "." + 12 hexadecimal digits +
// ".new".
bool IsNewFileTail(std::string_view tail) {
    constexpr std::size_t digits = 12;
    if (tail.size() != 1 + digits + 4 || tail.front() != '.' || tail.substr(1 + digits) != ".new") return false;
    return std::all_of(tail.begin() + 1, tail.begin() + 1 + digits,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

int DeleteLeftNewFiles(const std::string& path) {
    const std::size_t slash = path.rfind('\\');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return 0;
    int deleted = 0;
    for (const std::string& found : ListFiles(folder, name)) {
        if (found.size() <= name.size() || !IsNewFileTail(std::string_view(found).substr(name.size()))) continue;
        const std::string left = slash == std::string::npos ? found : folder + "\\" + found;
        if (DeleteFile(left)) ++deleted;
    }
    return deleted;
}

NewFile::NewFile(std::string path) : path_(std::move(path)) {
    number_ = OpenNewBeside(path_, newPath_);
    if (number_ == 0) reason_ = LastError();
}

NewFile::~NewFile() {
    // While an exception unwinds (a stop injected by a test: the process
    // is dying) only the handle is let go; a dead process deletes nothing.
    if (std::uncaught_exceptions() > 0) {
        if (number_ != 0) CloseQuietly(number_);
        return;
    }
    if (number_ != 0 || !newPath_.empty()) Discard();
}

void NewFile::Discard() {
    if (number_ != 0) CloseQuietly(std::exchange(number_, 0));
    if (!newPath_.empty()) DeleteFile(std::exchange(newPath_, std::string()));
}

void NewFile::Abandon(std::string reason) {
    if (reason_.empty()) reason_ = std::move(reason);
    Discard();
}

bool NewFile::PutInPlace() {
    if (number_ == 0 || newPath_.empty()) {
        if (reason_.empty()) reason_ = "the new file was given up";
        Discard();
        return false;
    }
    const bool flushed = Flush(number_);
    if (!flushed) reason_ = LastError();
    const bool closed = Close(std::exchange(number_, 0));
    if (flushed && !closed) reason_ = LastError();
    if (flushed && closed && ReplaceFile(newPath_, path_)) {
        newPath_.clear();
        return true;
    }
    if (flushed && closed) reason_ = LastError();
    Discard();
    return false;
}

int OpenStandardOutput() {
    auto raw = installed->OpenStandardOutput();
    if (!raw) return 0;
    return Number(std::move(raw), OpenMode::Append);
}

int NextFileNumber() { return static_cast<int>(FreeSlot()) + 1; }

std::int64_t ReadBytes(int fileNumber, char* buffer, std::int64_t size) {
    OpenFile* file = Lookup(fileNumber);
    if (!file || file->mode != OpenMode::Read || size < 0) return -1;
    // What a line read left in the buffer first, then the host.
    const std::size_t held = file->buffer.size() - file->consumed;
    if (held > 0) {
        const std::size_t given = std::min(held, static_cast<std::size_t>(size));
        std::memcpy(buffer, file->buffer.data() + file->consumed, given);
        file->consumed += given;
        return static_cast<std::int64_t>(given);
    }
    const std::int64_t got = file->raw->Read(buffer, size);
    file->hostAtEnd = got <= 0;
    return got;
}

bool ReadLine(int fileNumber, std::string& line, LineEnds ends) {
    line.clear();
    OpenFile* file = Lookup(fileNumber);
    if (!file || file->mode != OpenMode::Read) return false;
    if (!Fill(*file)) return false;
    const char* stops = ends == LineEnds::CrLfOrLf ? "\r\n" : "\r";
    for (;;) {
        const char* begin = file->buffer.data() + file->consumed;
        std::size_t left = file->buffer.size() - file->consumed;
        std::size_t at = std::strcspn(begin, stops);
        // strcspn stops at a NUL byte too; look past NULs inside the data.
        while (at < left && begin[at] == '\0') {
            std::size_t more = std::strcspn(begin + at + 1, stops);
            at += 1 + more;
        }
        if (at >= left) {
            line.append(begin, left);
            file->consumed = file->buffer.size();
            if (!Fill(*file)) {
                file->lastLineEnd.clear();
                return true;
            }
            continue;
        }
        line.append(begin, at);
        char end = begin[at];
        file->consumed += at + 1;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12's optimiser takes these one-character assignments, inlined, for a
// copy of overlapping ranges of impossible sizes (a false -Wrestrict).
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        if (end == '\n') {
            file->lastLineEnd = "\n";
            return true;
        }
        file->lastLineEnd = "\r";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        if (Fill(*file) && file->buffer[file->consumed] == '\n') {
            ++file->consumed;
            file->lastLineEnd = "\r\n";
        }
        return true;
    }
}

bool AtEnd(int fileNumber) {
    OpenFile* file = Lookup(fileNumber);
    if (!file) return true;
    if (file->mode != OpenMode::Read) return true;
    return !Fill(*file);
}

std::string LastLineEnd(int fileNumber) {
    OpenFile* file = Lookup(fileNumber);
    return file ? file->lastLineEnd : std::string();
}

bool WriteText(int fileNumber, const std::string& text) {
    OpenFile* file = Lookup(fileNumber);
    if (!file || !Writes(file->mode)) return false;
    return file->raw->Write(text.data(), static_cast<std::int64_t>(text.size()));
}

bool WriteLine(int fileNumber, const std::string& text) { return WriteText(fileNumber, text + "\r\n"); }

bool WriteBytes(int fileNumber, const char* data, std::int64_t size) {
    OpenFile* file = Lookup(fileNumber);
    if (!file || !Writes(file->mode) || size < 0) return false;
    return size == 0 || file->raw->Write(data, size);
}

void ReserveRoom(int fileNumber, std::int64_t bytes) {
    OpenFile* file = Lookup(fileNumber);
    if (!file || !Writes(file->mode) || bytes <= 0) return;
    file->raw->Reserve(bytes);
}

bool GetByte(int fileNumber, std::int64_t position, char& byte) {
    OpenFile* file = Lookup(fileNumber);
    if (!file || file->mode != OpenMode::Binary || position < 1) return false;
    return file->raw->ReadAt(position - 1, byte);
}

bool PutByte(int fileNumber, std::int64_t position, char byte) {
    OpenFile* file = Lookup(fileNumber);
    if (!file || file->mode != OpenMode::Binary || position < 1) return false;
    return file->raw->WriteAt(position - 1, byte);
}

bool PutBytes(int fileNumber, std::int64_t position, const char* data, std::int64_t size) {
    OpenFile* file = Lookup(fileNumber);
    if (!file || file->mode != OpenMode::Binary || position < 1 || size < 0) return false;
    return size == 0 || file->raw->WriteSpanAt(position - 1, data, size);
}

bool SetLength(int fileNumber, std::int64_t length) {
    OpenFile* file = Lookup(fileNumber);
    if (!file || file->mode == OpenMode::Read || length < 0) return false;
    return file->raw->Truncate(length);
}

bool Flush(int fileNumber) {
    OpenFile* file = Lookup(fileNumber);
    if (!file) return false;
    file->EndFlush();
    // A failure of a flush started earlier is this one's: the host may tell
    // it only once.
    if (file->flushFailure) {
        SetLastError(*std::exchange(file->flushFailure, std::nullopt));
        return false;
    }
    return file->raw->Sync();
}

bool StartFlush(int fileNumber) {
    OpenFile* file = Lookup(fileNumber);
    if (!file || !Writes(file->mode) || !file->raw->SyncsOnAnyThread() || file->flushing.valid()) return false;
    RawFile* raw = file->raw.get();
    try {
        file->flushing = std::async(std::launch::async, [raw]() -> std::optional<std::string> {
            if (raw->Sync()) return std::nullopt;
            return LastError();  // this thread's own
        });
    } catch (const std::system_error&) {
        return false;  // no thread to be had: Flush does it all
    }
    return true;
}

bool FlushEnded(int fileNumber) {
    OpenFile* file = Lookup(fileNumber);
    return !file || !file->flushing.valid() ||
           file->flushing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void CloseQuietly(int fileNumber) { (void)Close(fileNumber); }

bool Close(int fileNumber) {
    OpenFile* file = Lookup(fileNumber);
    if (!file) return false;
    // Take the slot out first: a backend that stops the process inside Close
    // (fault injection) must not leave a number that points at a dead file.
    std::unique_ptr<OpenFile> owned = std::move(table[fileNumber - 1]);
    while (!table.empty() && !table.back()) table.pop_back();
    owned->EndFlush();
    return owned->raw->Close();
}

std::optional<std::string> ReadAll(const std::string& path) {
    if (path.empty()) return std::nullopt;
    auto raw = installed->OpenRaw(path, OpenMode::Read);
    if (!raw) return std::nullopt;
    std::string bytes;
    std::string block(static_cast<std::size_t>(ReadBlock), '\0');
    for (;;) {
        std::int64_t got = raw->Read(block.data(), ReadBlock);
        if (got < 0) {
            raw->Close();
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(block.data(), static_cast<std::size_t>(got));
    }
    raw->Close();
    return bytes;
}

namespace {

// A file's bytes read into memory: what MapRead gives where nothing can be
// mapped. The block is taken with malloc and grown with realloc, so that a
// large one grows where it lies instead of being copied into new pages.
class CopiedView final : public FileView {
public:
    CopiedView(char* data, std::size_t size) : data_(data), size_(size) {}
    ~CopiedView() override { std::free(data_); }
    CopiedView(const CopiedView&) = delete;
    CopiedView& operator=(const CopiedView&) = delete;
    const char* Data() const override { return size_ > 0 ? data_ : nullptr; }
    std::int64_t Size() const override { return static_cast<std::int64_t>(size_); }
    bool Mapped() const override { return false; }

private:
    char* data_;
    std::size_t size_;
};

// The bytes of a file read from where it stands to its end, into memory
// (`expected`: its length where known, for one allocation); the file is
// closed after.
std::shared_ptr<const FileView> ReadToEnd(RawFile& raw, std::int64_t expected) {
    auto view = ReadIntoMemory([&raw](char* into, std::int64_t most) { return raw.Read(into, most); }, expected);
    (void)raw.Close();  // only read: nothing of it to lose
    return view;
}

}  // namespace

std::shared_ptr<const FileView> ReadIntoMemory(const std::function<std::int64_t(char*, std::int64_t)>& read,
                                               std::int64_t expected, std::uint64_t budget) {
    struct Block {
        char* data = nullptr;
        std::size_t size = 0, capacity = 0;
        ~Block() { std::free(data); }
        void Grow(std::size_t bytes) {
            void* grown = std::realloc(data, bytes);
            if (!grown) throw std::bad_alloc();
            data = static_cast<char*>(grown);
            capacity = bytes;
            LargeBlock(data, capacity);
        }
    } block;
    const auto step = static_cast<std::size_t>(ReadBlock);
    block.Grow(static_cast<std::size_t>(std::max<std::int64_t>(expected, 0)) + step);
    for (;;) {
        if (block.capacity - block.size < step) block.Grow(block.capacity * 2);
        const std::size_t room = std::min<std::size_t>(block.capacity - block.size, std::size_t{8} << 20);
        const std::int64_t got = read(block.data + block.size, static_cast<std::int64_t>(room));
        if (got <= 0) break;
        block.size += static_cast<std::size_t>(got);
        if (block.size > budget) throw std::bad_alloc();
    }
    if (block.size > 0 && block.size < block.capacity) {
        if (void* fitted = std::realloc(block.data, block.size)) block.data = static_cast<char*>(fitted);
    }
    auto view = std::make_shared<CopiedView>(block.data, block.size);
    block.data = nullptr;
    return view;
}

double Backend::SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

unsigned Backend::Processors() { return std::max(1u, std::thread::hardware_concurrency()); }

std::shared_ptr<const FileView> Backend::MapRead(const std::string& path) {
    auto raw = OpenRaw(path, OpenMode::Read);
    if (!raw) return nullptr;
    return ReadToEnd(*raw, FileLength(path).value_or(0));
}

std::shared_ptr<const FileView> MapFile(const std::string& path) {
    if (path.empty()) return nullptr;
    return installed->MapRead(path);
}

std::shared_ptr<const FileView> Backend::ReadStandardInput() {
    auto raw = OpenStandardInput();
    if (!raw) return nullptr;
    return ReadToEnd(*raw, 0);
}

std::shared_ptr<const FileView> ReadStandardInput() { return installed->ReadStandardInput(); }

int LockPath(const std::string& path, LockKind kind) { return path.empty() ? 0 : installed->LockPath(path, kind); }
void UnlockPath(int lockId) {
    if (lockId != 0) installed->UnlockPath(lockId);
}

// ---------------------------------------------------------------- following files

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    std::optional<FileTime> time = LastWriteTime(path);
    if (!time) return std::nullopt;
    if (time->identity == 0) {
        SetLastError("The host cannot tell the file's identity");
        return std::nullopt;
    }
    return FileIdentity{time->identity, time->length};
}

std::optional<FileIdentity> IdentityOfOpen(int fileNumber) {
    OpenFile* file = Lookup(fileNumber);
    if (!file) {
        SetLastError("Bad file number");
        return std::nullopt;
    }
    return file->raw->Identity();
}

int Backend::WatchFiles(const std::vector<std::string>& paths) {
    (void)paths;
    SetLastError("Files cannot be watched on this host");
    return 0;
}

Wake Backend::WaitForChange(int watch, int milliseconds) {
    (void)watch;
    Sleep(milliseconds);
    return Wake::TimedOut;
}

bool Backend::CatchInterrupts() {
    SetLastError("Interrupts cannot be caught on this host");
    return false;
}

int WatchFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.empty()) {
            SetLastError("No such file or directory");
            return 0;
        }
    }
    return installed->WatchFiles(paths);
}

void EndWatch(int watch) {
    if (watch != 0) installed->EndWatch(watch);
}

Wake WaitForChange(int watch, int milliseconds) { return installed->WaitForChange(watch, std::max(milliseconds, 0)); }

bool CatchInterrupts() { return installed->CatchInterrupts(); }

bool Interrupted() { return installed->Interrupted(); }

WatchedState ReadWatchedState(Backend& backend, const std::vector<std::string>& paths) {
    const std::string reason = lastError;
    WatchedState state;
    state.reserve(paths.size());
    for (const std::string& path : paths) state.push_back(backend.LastWriteTime(path));
    lastError = reason;
    return state;
}

bool SameWatchedState(const WatchedState& a, const WatchedState& b) {
    auto same = [](const std::optional<FileTime>& x, const std::optional<FileTime>& y) {
        if (!x || !y) return !x && !y;
        return x->identity == y->identity && x->length == y->length && x->year == y->year && x->month == y->month &&
               x->day == y->day && x->hour == y->hour && x->minute == y->minute && x->second == y->second &&
               x->nanosecond == y->nanosecond;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

// ---------------------------------------------------------------- environment

std::string GetEnv(const std::string& name) { return name.empty() ? std::string() : installed->GetEnv(name); }
std::string RunDirectory() { return installed->RunDirectory(); }
std::string ExeName() { return installed->ExeName(); }
std::string ExeDirectory() { return installed->ExeDirectory(); }

// ---------------------------------------------------------------- clock

LocalTime Now() { return installed->Now(); }
float SecondsSinceMidnight() { return installed->SecondsSinceMidnight(); }
double SteadySeconds() { return installed->SteadySeconds(); }
unsigned Processors() { return installed->Processors(); }
int LocalUtcOffset(std::int64_t utcSeconds) { return installed->LocalUtcOffset(utcSeconds); }

bool Backend::UseTimeZone(const std::string& name) {
    if (name == "UTC") return true;
    SetLastError("Unknown time zone");
    return false;
}

bool UseTimeZone(const std::string& name) { return installed->UseTimeZone(name); }
void Sleep(int milliseconds) { installed->Sleep(milliseconds); }

// ---------------------------------------------------------------- memory

// A hint about the process's own memory, the same under every backend: the
// in-memory one has no pages to tell apart.
void LargeBlock(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t Large = std::uintptr_t{2} << 20;
    if (!data || bytes < 2 * Large) return;
    // The large pages wholly inside the block.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (start + Large - 1) & ~(Large - 1), to = (start + bytes) & ~(Large - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// ---------------------------------------------------------------- random

void Randomize(double seed) {
    // Fold the bits of the seed into the generator's 24-bit state.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &seed, sizeof bits);
    std::uint32_t folded = static_cast<std::uint32_t>(bits ^ (bits >> 24) ^ (bits >> 48));
    randomState = folded & 0xFFFFFFu;
}

float Random() {
    randomState = (randomState * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    return static_cast<float>(randomState) / 16777216.0f;
}

// ---------------------------------------------------------------- programs

std::int64_t Shell(const std::string& commandLine, int style) { return installed->Shell(commandLine, style); }
bool TaskEnded(std::int64_t taskId) { return taskId == 0 || installed->TaskEnded(taskId); }

}  // namespace Platform
