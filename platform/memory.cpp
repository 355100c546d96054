// The memory backend: an in-memory machine for tests (see memory.h).
#include "platform/memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

namespace Platform {

// The bytes of one file and what the file system keeps about them. Open
// files hold the object they opened; the map of paths may move on to
// another object (replace) or forget it (delete).
struct MemoryContent {
    std::string bytes;
    // The bytes as the last Sync (or the set-up) left them on the disk: what
    // a power loss gives back. Every cut cuts them too.
    std::string durable;
    LocalTime time;
    std::uint64_t identity = 0;
    unsigned access = 0644;
    // Counts every change of the bytes or the time, for watches.
    std::uint64_t changes = 0;
};

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

std::string Upper(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

// A folder path without its trailing backslashes ("C:\Temp\" names the
// folder "C:\Temp", "C:\" the drive "C:"); a path made only of backslashes
// stays as it is.
std::string WithoutTrailingBackslashes(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '\\') --end;
    return end == 0 ? path : path.substr(0, end);
}

std::string FileKey(const std::string& path) { return Upper(path); }
std::string FolderKey(const std::string& path) { return Upper(WithoutTrailingBackslashes(path)); }

// The part behind the last backslash.
std::string OwnNameOf(const std::string& path) {
    std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (the civil-calendar algorithms of H. Hinnant).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Nanoseconds since 1970-01-01 00:00 of a local time. Fields out of their
// range carry over (month 13 is January of the next year, second 60 the
// next minute).
std::int64_t ToNanos(const LocalTime& t) {
    std::int64_t year = t.year;
    std::int64_t month0 = static_cast<std::int64_t>(t.month) - 1;
    year += FloorDiv(month0, 12);
    month0 -= FloorDiv(month0, 12) * 12;
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month0 + 1), 1) + t.day - 1;
    const std::int64_t seconds =
        static_cast<std::int64_t>(t.hour) * 3600 + static_cast<std::int64_t>(t.minute) * 60 + t.second;
    return days * kNanosPerDay + seconds * kNanosPerSecond + t.nanosecond;
}

LocalTime FromNanos(std::int64_t nanos) {
    const std::int64_t days = FloorDiv(nanos, kNanosPerDay);
    std::int64_t inDay = nanos - days * kNanosPerDay;
    LocalTime t;
    CivilFromDays(days, t.year, t.month, t.day);
    const std::int64_t seconds = inDay / kNanosPerSecond;
    t.nanosecond = static_cast<std::int32_t>(inDay % kNanosPerSecond);
    t.hour = static_cast<int>(seconds / 3600);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    return t;
}

std::int64_t SecondsToNanos(double seconds) { return std::llround(seconds * 1e9); }

// Records why a call failed and gives its result: false, or an empty
// pointer for the opens.
bool Fail(const char* reason) {
    SetLastError(reason);
    return false;
}
std::nullptr_t Refuse(const char* reason) {
    SetLastError(reason);
    return nullptr;
}

constexpr const char* kMissing = "No such file or directory";
constexpr const char* kExists = "File exists";
constexpr const char* kIsFolder = "Is a directory";
constexpr const char* kDenied = "Permission denied";
constexpr const char* kBadHandle = "Bad file descriptor";
constexpr const char* kInvalid = "Invalid argument";
constexpr const char* kNoSpace = "No space left on device";

// Permission bits of the owner, and of the group and others.
constexpr unsigned kOwnerRead = 0400;
constexpr unsigned kOwnerWrite = 0200;
constexpr unsigned kOthersWrite = 0022;

bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

struct MemoryBackend::State {
    struct Entry {
        std::string path;  // as created
        bool directory = false;
        std::shared_ptr<MemoryContent> content;  // files only
        unsigned access = 0755;                  // folders only (a file's go with its content)
    };
    // What FailNth set up for one kind of operation.
    struct FaultPlan {
        std::int64_t n = 0;  // 0: none fails
        std::string reason;
        bool sticky = false;
        std::int64_t count = 0;
    };
    struct HeldLock {
        std::string key;
        LockKind kind;
        bool ours;  // of this process (else of another, played by the test)
    };
    struct Scheduled {
        std::int64_t due;
        std::uint64_t order;
        std::function<void()> action;
    };

    std::map<std::string, Entry> entries;  // by FileKey / FolderKey
    std::set<std::string> held;            // file keys
    std::set<std::string> unknown;         // upper-cased paths or suffixes
    std::uint64_t nextIdentity = 1;
    // Counts, by file key, every time a file came to or left the name.
    std::map<std::string, std::uint64_t> nameChanges;

    // A watch: its paths and what each one looked like when the last wait
    // returned (see Look).
    using Look = std::array<std::uint64_t, 3>;
    struct Watch {
        std::vector<std::string> paths;
        std::vector<Look> seen;
    };
    std::map<int, Watch> watches;
    bool interruptsCaught = false;
    bool interrupted = false;

    std::string runDirectory = "C:\\Apps\\Plaitor";
    std::optional<std::string> exeDirectory;
    std::string exeName = "Plaitor";
    std::map<std::string, std::string> environment;  // by upper-cased name

    std::int64_t now = ToNanos(LocalTime{2004, 3, 12, 15, 3, 8, 0});
    std::int64_t step = 0;
    unsigned processors = 2;
    std::function<void()> onSleep;
    std::vector<Scheduled> scheduled;
    std::uint64_t nextOrder = 0;
    std::function<int(std::int64_t)> localZone = [](std::int64_t) { return 0; };
    std::map<std::string, std::function<int(std::int64_t)>> zones = {{"UTC", [](std::int64_t) { return 0; }}};

    std::vector<Started> started;
    bool shellSucceeds = true;
    std::function<void(const Started&)> onShell;
    std::int64_t nextTask = 1;
    std::set<std::int64_t> endedTasks;

    std::map<int, HeldLock> locks;  // by id

    std::int64_t stopAt = 0;
    std::int64_t count = 0;
    bool stopped = false;
    std::uint64_t generation = 0;  // of the living process

    std::array<FaultPlan, 5> faults;        // by Fault
    std::optional<std::int64_t> spaceLeft;  // nothing: no limit
    std::set<std::string> othersCanWrite;   // folder keys
    std::string standardOutput;
    std::string standardOutputFails;  // empty: writes work
    std::string standardInput;        // not read yet

    // ------------------------------------------------------------ clock
    LocalTime Time() const { return FromNanos(now); }

    void Move(std::int64_t nanos) {
        now += nanos;
        // Each action is taken out before it runs: it may move the clock or
        // schedule further actions itself.
        for (;;) {
            auto due = scheduled.end();
            for (auto it = scheduled.begin(); it != scheduled.end(); ++it) {
                if (it->due > now) continue;
                if (due == scheduled.end() || it->due < due->due || (it->due == due->due && it->order < due->order)) {
                    due = it;
                }
            }
            if (due == scheduled.end()) break;
            std::function<void()> action = std::move(due->action);
            scheduled.erase(due);
            action();
        }
    }

    // A reading of the clock by the system: the time, then the step.
    LocalTime Read() {
        LocalTime t = Time();
        if (step != 0) Move(step);
        return t;
    }

    // --------------------------------------------------- fault injection
    // Counts one file-changing operation. False (or Stopped thrown, when
    // `mayThrow`) when the operation must not take place.
    bool Permit(bool mayThrow) {
        if (!stopped && stopAt > 0 && count + 1 == stopAt) stopped = true;
        if (stopped) {
            if (mayThrow) throw Stopped{stopAt};
            return false;
        }
        ++count;
        return true;
    }

    // Counts one operation of a kind that FailNth may fail (after Permit):
    // false, with LastError set, when this one must fail.
    bool Passes(Fault kind) {
        FaultPlan& plan = faults[static_cast<std::size_t>(kind)];
        ++plan.count;
        const bool fails = plan.n > 0 && (plan.count == plan.n || (plan.sticky && plan.count > plan.n));
        if (fails) SetLastError(plan.reason.empty() ? "Input/output error" : plan.reason);
        return !fails;
    }

    // ------------------------------------------------------------ locks
    // Takes a lock of a path key for this process (`ours`) or another one:
    // the lowest id not in use, or 0 when it conflicts with a lock held.
    int Lock(const std::string& key, LockKind kind, bool ours) {
        int id = 1;
        for (const auto& [taken, lock] : locks) {
            if (lock.key == key && ours && lock.ours) {
                SetLastError("The lock is held by this process already");
                return 0;
            }
            if (lock.key == key && (kind == LockKind::Exclusive || lock.kind == LockKind::Exclusive)) {
                SetLastError("Resource temporarily unavailable");
                return 0;
            }
            if (taken == id) ++id;
        }
        locks[id] = HeldLock{key, kind, ours};
        return id;
    }

    // ------------------------------------------------------------ space
    // How many of `growth` more bytes the disk can take.
    std::int64_t Room(std::int64_t growth) const {
        if (!spaceLeft) return growth;
        return std::min(growth, std::max<std::int64_t>(*spaceLeft, 0));
    }
    // Takes room for `bytes` more bytes (a negative count gives room back).
    void Take(std::int64_t bytes) {
        if (spaceLeft) *spaceLeft -= bytes;
    }

    // Writes `size` bytes at offset `at` into a file's bytes, as far as the
    // disk has room for the growth; returns the count written (from `at`
    // on). A write that cannot put a single byte changes nothing.
    std::int64_t Store(MemoryContent& c, std::int64_t at, const char* data, std::int64_t size) {
        const std::int64_t length = static_cast<std::int64_t>(c.bytes.size());
        const std::int64_t growth = std::max<std::int64_t>(at + size - length, 0);
        const std::int64_t end = std::min(at + size, length + Room(growth));
        const std::int64_t written = std::max<std::int64_t>(end - at, 0);
        if (written > 0) {
            const std::size_t last = static_cast<std::size_t>(at + written);
            if (c.bytes.size() < last) c.bytes.resize(last, '\0');
            std::memcpy(c.bytes.data() + at, data, static_cast<std::size_t>(written));
            Take(std::max<std::int64_t>(at + written - length, 0));
        }
        if (written > 0 || size == 0) Touch(c);
        return written;
    }

    // Cuts or extends (with zero bytes) a file's bytes; false, changing
    // nothing, when the disk has no room for the growth. A cut is durable
    // at once.
    bool Resize(MemoryContent& c, std::int64_t length) {
        const std::int64_t growth = length - static_cast<std::int64_t>(c.bytes.size());
        if (growth > 0 && Room(growth) < growth) return Fail(kNoSpace);
        c.bytes.resize(static_cast<std::size_t>(length), '\0');
        if (c.durable.size() > c.bytes.size()) c.durable.resize(c.bytes.size());
        Take(growth);
        Touch(c);
        return true;
    }

    // A change of a file's bytes or time: it gets the clock's time.
    void Touch(MemoryContent& c) {
        c.time = Time();
        ++c.changes;
    }

    // A file came to or left the name of `path`.
    void NameChanged(const std::string& path) { ++nameChanges[FileKey(path)]; }

    // What a watch sees of a path: how often a file came to or left the
    // name, and the identity and changes of the file that has it now.
    Look LookAt(const std::string& path) const {
        const std::string key = FileKey(path);
        auto named = nameChanges.find(key);
        Look look{named == nameChanges.end() ? 0 : named->second, 0, 0};
        const Entry* e = Find(key);
        if (e != nullptr && !e->directory) {
            look[1] = e->content->identity;
            look[2] = e->content->changes;
        }
        return look;
    }

    // True when a path of the watch looks otherwise than when the last wait
    // returned; the watch then takes the new looks.
    bool Changed(Watch& watch) const {
        bool changed = false;
        for (std::size_t i = 0; i < watch.paths.size(); ++i) {
            const Look look = LookAt(watch.paths[i]);
            if (look != watch.seen[i]) changed = true;
            watch.seen[i] = look;
        }
        return changed;
    }

    // ------------------------------------------------------------ paths
    Entry* Find(const std::string& key) {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
    const Entry* Find(const std::string& key) const {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
    Entry* FindFile(const std::string& path) {
        Entry* e = Find(FileKey(path));
        return e != nullptr && !e->directory ? e : nullptr;
    }
    bool IsFolder(const std::string& path) const {
        const Entry* e = Find(FolderKey(path));
        return e != nullptr && e->directory;
    }
    bool IsHeld(const std::string& path) const { return held.count(FileKey(path)) != 0; }

    // The file that a rename or a replace moves: the call is counted and
    // may be failed as a rename; null (with the reason) when `from` is no
    // file or either name is held by another program.
    Entry* MovedFile(const std::string& from, const std::string& to) {
        Permit(true);
        if (!Passes(MemoryBackend::Fault::Rename)) return nullptr;
        Entry* source = FindFile(from);
        if (source == nullptr) {
            Fail(IsFolder(from) ? kIsFolder : kMissing);
            return nullptr;
        }
        if (IsHeld(from) || IsHeld(to)) {
            Fail(kDenied);
            return nullptr;
        }
        return source;
    }

    // Why no file or folder may be created at `path`, or null when one may:
    // it needs a name and its folder (the text in front of the last
    // backslash) must exist and be writable. A name without backslash, or
    // with an empty folder ("\x"), needs none.
    const char* CreateRefusal(const std::string& path) const {
        const std::size_t slash = path.rfind('\\');
        if (slash == std::string::npos) return path.empty() ? kMissing : nullptr;
        if (slash + 1 == path.size()) return kMissing;
        if (slash == 0) return nullptr;
        const Entry* folder = Find(FolderKey(path.substr(0, slash)));
        if (folder == nullptr) return kMissing;
        if (!folder->directory) return "Not a directory";
        return (folder->access & kOwnerWrite) != 0 ? nullptr : kDenied;
    }

    // Whether an entry may be taken out of the folder of `path` (a rename
    // away, a delete).
    bool FolderWritable(const std::string& path) const {
        const std::size_t slash = path.rfind('\\');
        if (slash == std::string::npos || slash == 0) return true;
        const Entry* folder = Find(FolderKey(path.substr(0, slash)));
        return folder == nullptr || (folder->access & kOwnerWrite) != 0;
    }

    // The access bits of what is at `path`; null when nothing is there.
    unsigned* AccessOf(const std::string& path) {
        if (Entry* e = FindFile(path)) return &e->content->access;
        auto it = entries.find(FolderKey(path));
        return it != entries.end() && it->second.directory ? &it->second.access : nullptr;
    }

    std::shared_ptr<MemoryContent> NewContent(std::string bytes) {
        auto content = std::make_shared<MemoryContent>();
        content->bytes = std::move(bytes);
        content->durable = content->bytes;
        content->time = Time();
        content->identity = nextIdentity++;
        return content;
    }

    void AddFolderEntry(const std::string& path) {
        const std::string key = FolderKey(path);
        Entry* e = Find(key);
        if (e == nullptr) {
            entries[key] = Entry{WithoutTrailingBackslashes(path), true, nullptr};
        } else if (!e->directory) {
            throw std::logic_error("MemoryBackend: a file is where the folder " + path + " should go");
        }
    }

    void AddDirectory(const std::string& path) {
        const std::string p = WithoutTrailingBackslashes(path);
        if (p.empty() || p.find_first_not_of('\\') == std::string::npos) return;
        std::size_t from = 1;
        if (p.rfind("\\\\", 0) == 0) {
            // A share: "\\server\share" is its root.
            const std::size_t serverEnd = p.find('\\', 2);
            const std::size_t shareEnd =
                serverEnd == std::string::npos ? std::string::npos : p.find('\\', serverEnd + 1);
            if (shareEnd == std::string::npos) {
                AddFolderEntry(p);
                return;
            }
            AddFolderEntry(p.substr(0, shareEnd));
            from = shareEnd + 1;
        }
        for (std::size_t i = p.find('\\', from); i != std::string::npos; i = p.find('\\', i + 1)) {
            if (p[i - 1] != '\\') AddFolderEntry(p.substr(0, i));
        }
        AddFolderEntry(p);
    }

    bool MatchesUnknown(const std::string& path) const {
        const std::string upper = Upper(path);
        for (const std::string& suffix : unknown) {
            if (upper.size() >= suffix.size() &&
                upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        }
        return false;
    }
};

// What every handle of the memory backend knows: the machine it belongs to
// and the life of the process that opened it.
class MemoryHandle : public RawFile {
protected:
    MemoryHandle(std::weak_ptr<MemoryBackend::State> state, std::uint64_t generation)
        : state_(std::move(state)), generation_(generation) {}

    // The backend's state while this handle is open in a living process.
    std::shared_ptr<MemoryBackend::State> Live() const {
        if (closed_) return nullptr;
        auto state = state_.lock();
        if (!state || state->generation != generation_) return nullptr;
        return state;
    }

    std::weak_ptr<MemoryBackend::State> state_;
    std::uint64_t generation_;
    bool closed_ = false;
};

// An open file of the memory backend.
class MemoryFile final : public MemoryHandle {
public:
    MemoryFile(std::weak_ptr<MemoryBackend::State> state, std::shared_ptr<MemoryContent> content, OpenMode mode,
               std::uint64_t generation)
        : MemoryHandle(std::move(state), generation), content_(std::move(content)), mode_(mode) {}

    // Dropping an open file without Close is what a killed process leaves:
    // nothing is written and nothing is counted.
    ~MemoryFile() override = default;

    std::int64_t Read(char* buffer, std::int64_t size) override {
        if (!Live() || !Readable() || size < 0) {
            SetLastError(size < 0 ? kInvalid : kBadHandle);
            return -1;
        }
        const std::string& bytes = content_->bytes;
        if (position_ >= static_cast<std::int64_t>(bytes.size())) return 0;
        const std::int64_t n = std::min<std::int64_t>(size, static_cast<std::int64_t>(bytes.size()) - position_);
        std::memcpy(buffer, bytes.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
        return n;
    }

    bool Write(const char* data, std::int64_t size) override {
        auto state = Live();
        if (!state || !Writable()) return Fail(kBadHandle);
        state->Permit(true);
        if (!state->Passes(MemoryBackend::Fault::Write)) return false;
        if (size < 0) return Fail(kInvalid);
        if (mode_ == OpenMode::Append) position_ = static_cast<std::int64_t>(content_->bytes.size());
        const std::int64_t written = state->Store(*content_, position_, data, size);
        position_ += written;
        return written == size || Fail(kNoSpace);
    }

    bool ReadAt(std::int64_t offset, char& byte) override {
        if (!Live() || !Readable()) return Fail(kBadHandle);
        if (offset < 0 || offset >= static_cast<std::int64_t>(content_->bytes.size())) return Fail(kInvalid);
        byte = content_->bytes[static_cast<std::size_t>(offset)];
        return true;
    }

    bool WriteAt(std::int64_t offset, char byte) override { return WriteSpanAt(offset, &byte, 1); }

    // One operation, whatever the span's size: it lands whole or, on a stop,
    // not at all (on a full disk, as far as there is room).
    bool WriteSpanAt(std::int64_t offset, const char* data, std::int64_t size) override {
        auto state = Live();
        if (!state || mode_ != OpenMode::Binary) return Fail(kBadHandle);
        state->Permit(true);
        if (!state->Passes(MemoryBackend::Fault::Write)) return false;
        if (offset < 0 || size < 0) return Fail(kInvalid);
        return state->Store(*content_, offset, data, size) == size || Fail(kNoSpace);
    }

    bool Truncate(std::int64_t length) override {
        auto state = Live();
        if (!state || !Writable()) return Fail(kBadHandle);
        state->Permit(true);
        if (!state->Passes(MemoryBackend::Fault::Write)) return false;
        if (length < 0) return Fail(kInvalid);
        if (!state->Resize(*content_, length)) return false;
        // The next sequential write goes on at the new end, not beyond it.
        position_ = std::min(position_, length);
        return true;
    }

    bool Sync() override {
        auto state = Live();
        if (!state) return Fail(kBadHandle);
        if (Writable()) {
            state->Permit(true);
            if (!state->Passes(MemoryBackend::Fault::Flush)) return false;
        }
        content_->durable = content_->bytes;
        return true;
    }

    // The handle is released whether or not the close succeeds.
    bool Close() override {
        if (closed_) return Fail(kBadHandle);
        auto state = Live();
        closed_ = true;
        if (!state) return Fail(kBadHandle);
        // A Close in a stopped process, or during unwinding, must not throw:
        // it quietly fails instead.
        const bool mayThrow = !state->stopped && std::uncaught_exceptions() == 0;
        if (!Writable()) return true;
        if (!state->Permit(mayThrow)) return Fail(kBadHandle);
        return state->Passes(MemoryBackend::Fault::Close);
    }

    std::optional<FileIdentity> Identity() override {
        if (!Live()) {
            SetLastError(kBadHandle);
            return std::nullopt;
        }
        return FileIdentity{content_->identity, static_cast<std::int64_t>(content_->bytes.size())};
    }

private:
    bool Readable() const { return mode_ == OpenMode::Read || mode_ == OpenMode::Binary; }
    bool Writable() const { return mode_ != OpenMode::Read; }

    std::shared_ptr<MemoryContent> content_;
    OpenMode mode_;
    std::int64_t position_ = 0;
};

// The process's standard input: reads take the bytes the test set, once.
class MemoryStandardInput final : public MemoryHandle {
public:
    MemoryStandardInput(std::weak_ptr<MemoryBackend::State> state, std::uint64_t generation)
        : MemoryHandle(std::move(state), generation) {}

    std::int64_t Read(char* buffer, std::int64_t size) override {
        auto state = Live();
        if (!state || size < 0) {
            SetLastError(kBadHandle);
            return -1;
        }
        const std::size_t got = std::min(static_cast<std::size_t>(size), state->standardInput.size());
        std::memcpy(buffer, state->standardInput.data(), got);
        state->standardInput.erase(0, got);
        return static_cast<std::int64_t>(got);
    }
    bool Write(const char*, std::int64_t) override { return Fail(kBadHandle); }
    bool ReadAt(std::int64_t, char&) override { return Fail(kBadHandle); }
    bool WriteAt(std::int64_t, char) override { return Fail(kBadHandle); }
    bool Sync() override { return Fail(kBadHandle); }
    bool Close() override {
        const bool live = Live() != nullptr;
        closed_ = true;
        return live;
    }
};

// The process's standard output: writes go to the machine's record of it.
class MemoryStandardOutput final : public MemoryHandle {
public:
    MemoryStandardOutput(std::weak_ptr<MemoryBackend::State> state, std::uint64_t generation)
        : MemoryHandle(std::move(state), generation) {}

    std::int64_t Read(char*, std::int64_t) override {
        SetLastError(kBadHandle);
        return -1;
    }
    bool Write(const char* data, std::int64_t size) override {
        auto state = Live();
        if (!state) return Fail(kBadHandle);
        if (size < 0) return Fail(kInvalid);
        if (!state->standardOutputFails.empty()) {
            SetLastError(state->standardOutputFails);
            return false;
        }
        state->standardOutput.append(data, static_cast<std::size_t>(size));
        return true;
    }
    bool ReadAt(std::int64_t, char&) override { return Fail(kBadHandle); }
    bool WriteAt(std::int64_t, char) override { return Fail(kBadHandle); }
    bool WriteSpanAt(std::int64_t, const char*, std::int64_t) override { return Fail(kBadHandle); }
    bool Sync() override {
        auto state = Live();
        if (!state) return Fail(kBadHandle);
        if (!state->standardOutputFails.empty()) {
            SetLastError(state->standardOutputFails);
            return false;
        }
        return true;
    }
    bool Close() override {
        const bool live = Live() != nullptr;
        closed_ = true;
        return live || Fail(kBadHandle);
    }
};

MemoryBackend::MemoryBackend() : state_(std::make_shared<State>()) { state_->AddDirectory(state_->runDirectory); }

MemoryBackend::~MemoryBackend() = default;

// ------------------------------------------------------------------ set-up

void MemoryBackend::AddDirectory(const std::string& path) { state_->AddDirectory(path); }

void MemoryBackend::PutFile(const std::string& path, const std::string& bytes) {
    const std::size_t slash = path.rfind('\\');
    if (slash == std::string::npos ? path.empty() : slash + 1 == path.size()) {
        throw std::logic_error("MemoryBackend: no file name in " + path);
    }
    if (slash != std::string::npos && slash > 0) state_->AddDirectory(path.substr(0, slash));
    const std::string key = FileKey(path);
    State::Entry* e = state_->Find(key);
    if (e != nullptr && e->directory)
        throw std::logic_error("MemoryBackend: a folder is where the file " + path + " should go");
    if (e != nullptr) {
        e->content->bytes = bytes;
        e->content->durable = bytes;
        state_->Touch(*e->content);
    } else {
        state_->entries[key] = State::Entry{path, false, state_->NewContent(bytes)};
        state_->NameChanged(path);
    }
}

std::optional<std::string> MemoryBackend::FileBytes(const std::string& path) const {
    const State::Entry* e = state_->Find(FileKey(path));
    if (e == nullptr || e->directory) return std::nullopt;
    return e->content->bytes;
}

std::vector<std::string> MemoryBackend::ListFiles(const std::string& folder, const std::string& prefix) {
    const std::string wantedFolder = folder == "." ? std::string() : FolderKey(folder);
    const std::string wantedPrefix = Upper(prefix);
    std::vector<std::string> names;
    for (const auto& [key, entry] : state_->entries) {
        if (entry.directory) continue;
        const std::size_t slash = entry.path.rfind('\\');
        const std::string entryFolder =
            slash == std::string::npos ? std::string() : FolderKey(entry.path.substr(0, slash));
        const std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
        if (entryFolder == wantedFolder && Upper(name).rfind(wantedPrefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> MemoryBackend::ListFiles() const {
    std::vector<std::string> files;
    for (const auto& [key, entry] : state_->entries) {
        if (!entry.directory) files.push_back(entry.path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void MemoryBackend::SetFileTime(const std::string& path, const FileTime& time) {
    State::Entry* e = state_->FindFile(path);
    if (e == nullptr) throw std::logic_error("MemoryBackend: no file " + path + " to set the time of");
    e->content->time = LocalTime{time.year, time.month, time.day, time.hour, time.minute, time.second, time.nanosecond};
    ++e->content->changes;
}

void MemoryBackend::SetHeld(const std::string& path, bool held) {
    if (held) {
        state_->held.insert(FileKey(path));
    } else {
        state_->held.erase(FileKey(path));
    }
}

void MemoryBackend::SetUnknown(const std::string& pathOrSuffix, bool unknown) {
    if (unknown) {
        state_->unknown.insert(Upper(pathOrSuffix));
    } else {
        state_->unknown.erase(Upper(pathOrSuffix));
    }
}

void MemoryBackend::SetRunDirectory(const std::string& path) {
    state_->runDirectory = path;
    state_->AddDirectory(path);
}

void MemoryBackend::SetExe(const std::string& directory, const std::string& name) {
    state_->exeDirectory = directory;
    state_->exeName = name;
}

void MemoryBackend::SetEnv(const std::string& name, const std::string& value) {
    if (value.empty()) {
        state_->environment.erase(Upper(name));
    } else {
        state_->environment[Upper(name)] = value;
    }
}

void MemoryBackend::SetNow(const LocalTime& time) { state_->now = ToNanos(time); }

void MemoryBackend::Advance(double seconds) { state_->Move(SecondsToNanos(seconds)); }

void MemoryBackend::SetClockStep(double seconds) { state_->step = SecondsToNanos(seconds); }

void MemoryBackend::SetProcessors(unsigned count) { state_->processors = std::max(1u, count); }

unsigned MemoryBackend::Processors() { return state_->processors; }

void MemoryBackend::OnSleep(std::function<void()> hook) { state_->onSleep = std::move(hook); }

void MemoryBackend::ScheduleAction(double seconds, std::function<void()> action) {
    state_->scheduled.push_back(
        State::Scheduled{state_->now + SecondsToNanos(seconds), state_->nextOrder++, std::move(action)});
}

void MemoryBackend::SetLocalZone(std::function<int(std::int64_t)> offsetAt) {
    if (!offsetAt) throw std::logic_error("SetLocalZone: no offset function");
    state_->localZone = std::move(offsetAt);
}

void MemoryBackend::AddTimeZone(std::string name, std::function<int(std::int64_t)> offsetAt) {
    if (name.empty() || !offsetAt) throw std::logic_error("AddTimeZone: a zone needs a name and an offset function");
    state_->zones[std::move(name)] = std::move(offsetAt);
}

// ----------------------------------------------------------------- records

const std::vector<MemoryBackend::Started>& MemoryBackend::StartedCommands() const { return state_->started; }

void MemoryBackend::SetShellSucceeds(bool succeeds) { state_->shellSucceeds = succeeds; }

void MemoryBackend::OnShell(std::function<void(const Started&)> hook) { state_->onShell = std::move(hook); }

void MemoryBackend::EndTask(std::int64_t taskId) { state_->endedTasks.insert(taskId); }

// --------------------------------------------------------- fault injection

void MemoryBackend::StopAtOperation(std::int64_t k) {
    state_->stopAt = k > 0 ? k : 0;
    state_->count = 0;
    state_->stopped = false;
}

std::int64_t MemoryBackend::OperationCount() const { return state_->count; }

void MemoryBackend::SimulateProcessDeath() {
    ++state_->generation;
    std::erase_if(state_->locks, [](const auto& held) { return held.second.ours; });
    StopAtOperation(0);
}

void MemoryBackend::FailNth(Fault kind, std::int64_t n, std::string reason, bool sticky) {
    state_->faults[static_cast<std::size_t>(kind)] =
        State::FaultPlan{std::max<std::int64_t>(n, 0), std::move(reason), sticky, 0};
}

std::int64_t MemoryBackend::CountOf(Fault kind) const { return state_->faults[static_cast<std::size_t>(kind)].count; }

void MemoryBackend::SetSpaceLeft(std::optional<std::int64_t> bytes) { state_->spaceLeft = bytes; }

std::optional<std::int64_t> MemoryBackend::SpaceLeft() const { return state_->spaceLeft; }

void MemoryBackend::SimulatePowerLoss() {
    for (auto& [key, entry] : state_->entries) {
        if (entry.directory) continue;
        MemoryContent& c = *entry.content;
        state_->Take(static_cast<std::int64_t>(c.durable.size()) - static_cast<std::int64_t>(c.bytes.size()));
        if (c.bytes != c.durable) ++c.changes;
        c.bytes = c.durable;
    }
    // Every process of the machine dies, with every lock.
    state_->locks.clear();
    SimulateProcessDeath();
}

void MemoryBackend::SetAccess(const std::string& path, unsigned bits) {
    unsigned* access = state_->AccessOf(path);
    if (access == nullptr) throw std::logic_error("MemoryBackend: nothing at " + path + " to set the access of");
    *access = bits & 07777;
}

std::optional<unsigned> MemoryBackend::Access(const std::string& path) const {
    const unsigned* access = state_->AccessOf(path);
    if (access == nullptr) return std::nullopt;
    return *access;
}

void MemoryBackend::SetOthersCanWrite(const std::string& path, bool othersCanWrite) {
    if (othersCanWrite) {
        state_->othersCanWrite.insert(FolderKey(path));
    } else {
        state_->othersCanWrite.erase(FolderKey(path));
    }
}

std::string MemoryBackend::StandardOutput() const { return state_->standardOutput; }

void MemoryBackend::SetStandardOutputFails(std::string reason) { state_->standardOutputFails = std::move(reason); }

void MemoryBackend::SetStandardInput(std::string bytes) { state_->standardInput = std::move(bytes); }

// ----------------------------------------------------------------- Backend

Existence MemoryBackend::TestFile(const std::string& path, std::string* ownName) {
    if (state_->MatchesUnknown(path)) return Existence::Unknown;
    const State::Entry* e = state_->FindFile(path);
    if (e == nullptr) return Existence::Missing;
    if (ownName != nullptr) *ownName = OwnNameOf(e->path);
    return Existence::Exists;
}

bool MemoryBackend::DirectoryExists(const std::string& path) { return state_->IsFolder(path); }

bool MemoryBackend::MakeDirectory(const std::string& path) {
    State& s = *state_;
    s.Permit(true);
    const std::string p = WithoutTrailingBackslashes(path);
    if (s.Find(FolderKey(p)) != nullptr) return Fail(kExists);
    if (const char* why = s.CreateRefusal(p)) return Fail(why);
    s.entries[FolderKey(p)] = State::Entry{p, true, nullptr};
    return true;
}

std::optional<std::int64_t> MemoryBackend::FileLength(const std::string& path) {
    const State::Entry* e = state_->FindFile(path);
    if (e == nullptr) return std::nullopt;
    return static_cast<std::int64_t>(e->content->bytes.size());
}

std::optional<FileTime> MemoryBackend::LastWriteTime(const std::string& path) {
    const State::Entry* e = state_->FindFile(path);
    if (e == nullptr) return std::nullopt;
    return MakeFileTime(e->content->time, e->content->identity, static_cast<std::int64_t>(e->content->bytes.size()));
}

bool MemoryBackend::DeleteFile(const std::string& path) {
    State& s = *state_;
    s.Permit(true);
    const State::Entry* file = s.FindFile(path);
    if (file == nullptr) return Fail(s.IsFolder(path) ? kIsFolder : kMissing);
    if (s.IsHeld(path) || !s.FolderWritable(path)) return Fail(kDenied);
    s.Take(-static_cast<std::int64_t>(file->content->bytes.size()));
    s.entries.erase(FileKey(path));
    s.NameChanged(path);
    return true;
}

bool MemoryBackend::RenameFile(const std::string& from, const std::string& to) {
    State& s = *state_;
    State::Entry* source = s.MovedFile(from, to);
    if (source == nullptr) return false;
    if (from == to) return Fail(kExists);
    if (FileKey(from) == FileKey(to)) {
        // The same file under another spelling: only its name changes.
        if (OwnNameOf(to).empty()) return Fail(kInvalid);
        if (!s.FolderWritable(to)) return Fail(kDenied);
        source->path = to;
        s.NameChanged(to);
        return true;
    }
    if (s.Find(FileKey(to)) != nullptr || s.Find(FolderKey(to)) != nullptr) return Fail(kExists);
    if (const char* why = s.CreateRefusal(to)) return Fail(why);
    if (!s.FolderWritable(from)) return Fail(kDenied);
    std::shared_ptr<MemoryContent> content = source->content;
    s.entries.erase(FileKey(from));
    s.entries[FileKey(to)] = State::Entry{to, false, std::move(content)};
    s.NameChanged(from);
    s.NameChanged(to);
    return true;
}

bool MemoryBackend::ReplaceFile(const std::string& from, const std::string& to) {
    State& s = *state_;
    State::Entry* source = s.MovedFile(from, to);
    if (source == nullptr) return false;
    if (FileKey(from) == FileKey(to)) return true;
    const State::Entry* target = s.Find(FileKey(to));
    if ((target != nullptr && target->directory) || s.IsFolder(to)) return Fail(kIsFolder);
    if (const char* why = s.CreateRefusal(to)) return Fail(why);
    if (!s.FolderWritable(from)) return Fail(kDenied);
    // The new file takes the place of the old one under the old one's name;
    // the old one's bytes give their room back.
    std::string name = to;
    if (target != nullptr) {
        name = target->path;
        s.Take(-static_cast<std::int64_t>(target->content->bytes.size()));
    }
    std::shared_ptr<MemoryContent> content = source->content;
    s.entries.erase(FileKey(from));
    s.entries[FileKey(to)] = State::Entry{std::move(name), false, std::move(content)};
    s.NameChanged(from);
    s.NameChanged(to);
    return true;
}

bool MemoryBackend::CreateExclusive(const std::string& path) {
    State& s = *state_;
    s.Permit(true);
    if (!s.Passes(Fault::Create)) return false;
    if (s.Find(FileKey(path)) != nullptr || s.IsFolder(path)) return Fail(kExists);
    if (s.IsHeld(path)) return Fail(kDenied);
    if (const char* why = s.CreateRefusal(path)) return Fail(why);
    s.entries[FileKey(path)] = State::Entry{path, false, s.NewContent("")};
    s.NameChanged(path);
    return true;
}

std::unique_ptr<RawFile> MemoryBackend::OpenRaw(const std::string& path, OpenMode mode) {
    State& s = *state_;
    State::Entry* file = s.FindFile(path);
    const bool creates = mode == OpenMode::CreateNew || (mode != OpenMode::Read && file == nullptr);
    if (creates || mode == OpenMode::Write) s.Permit(true);
    if (creates && !s.Passes(Fault::Create)) return nullptr;
    if (s.IsHeld(path)) return Refuse(kDenied);
    if (s.IsFolder(path)) return Refuse(mode == OpenMode::CreateNew ? kExists : kIsFolder);
    if (mode == OpenMode::CreateNew && file != nullptr) return Refuse(kExists);
    if (file == nullptr) {
        if (mode == OpenMode::Read) return Refuse(kMissing);
        if (const char* why = s.CreateRefusal(path)) return Refuse(why);
        s.entries[FileKey(path)] = State::Entry{path, false, s.NewContent("")};
        s.NameChanged(path);
        file = s.FindFile(path);
    } else {
        const unsigned needs = mode == OpenMode::Read     ? kOwnerRead
                               : mode == OpenMode::Binary ? kOwnerRead | kOwnerWrite
                                                          : kOwnerWrite;
        if ((file->content->access & needs) != needs) return Refuse(kDenied);
        // An open for Write cuts the same file, so every handle sees it cut.
        if (mode == OpenMode::Write) s.Resize(*file->content, 0);
    }
    return std::make_unique<MemoryFile>(state_, file->content, mode, s.generation);
}

PathKind MemoryBackend::KindOf(const std::string& path) {
    if (state_->IsFolder(path)) return PathKind::Directory;
    return state_->FindFile(path) != nullptr ? PathKind::File : PathKind::Missing;
}

bool MemoryBackend::OthersCanWrite(const std::string& path) {
    const unsigned* access = state_->AccessOf(path);
    if (access == nullptr) return false;
    return state_->othersCanWrite.count(FolderKey(path)) != 0 || (*access & kOthersWrite) != 0;
}

std::string MemoryBackend::PrivateFolder(const std::string& folder) {
    if (!OthersCanWrite(folder)) return folder;
    std::string user = GetEnv("USERNAME");
    if (user.empty()) user = "user";
    const std::string own = WithoutTrailingBackslashes(folder) + "\\plaitor-" + user;
    switch (KindOf(own)) {
        case PathKind::Missing:
            if (!MakeDirectory(own)) return {};
            *state_->AccessOf(own) = 0700;
            return own;
        case PathKind::Directory:
            if (OthersCanWrite(own)) {
                SetLastError(kDenied);
                return {};
            }
            return own;
        default:
            SetLastError(kExists);
            return {};
    }
}

bool MemoryBackend::CopyAccess(const std::string& from, const std::string& to) {
    const unsigned* source = state_->AccessOf(from);
    unsigned* target = state_->AccessOf(to);
    if (source == nullptr || target == nullptr) return Fail(kMissing);
    *target = *source;
    return true;
}

std::unique_ptr<RawFile> MemoryBackend::OpenStandardInput() {
    return std::make_unique<MemoryStandardInput>(state_, state_->generation);
}

std::unique_ptr<RawFile> MemoryBackend::OpenStandardOutput() {
    return std::make_unique<MemoryStandardOutput>(state_, state_->generation);
}

int MemoryBackend::LockPath(const std::string& path, LockKind kind) {
    // The lock file beside the path needs the path's folder.
    if (const char* why = state_->CreateRefusal(path); why != nullptr && why != kDenied) {
        SetLastError(why);
        return 0;
    }
    return state_->Lock(FileKey(path), kind, true);
}

int MemoryBackend::LockAsAnotherProcess(const std::string& path, LockKind kind) {
    return state_->Lock(FileKey(path), kind, false);
}

void MemoryBackend::UnlockPath(int lockId) { state_->locks.erase(lockId); }

std::string MemoryBackend::GetEnv(const std::string& name) {
    auto it = state_->environment.find(Upper(name));
    return it == state_->environment.end() ? std::string() : it->second;
}

std::string MemoryBackend::RunDirectory() { return state_->runDirectory; }

std::string MemoryBackend::ExeName() { return state_->exeName; }

std::string MemoryBackend::ExeDirectory() { return state_->exeDirectory.value_or(state_->runDirectory); }

LocalTime MemoryBackend::Now() { return state_->Read(); }

float MemoryBackend::SecondsSinceMidnight() {
    const LocalTime t = state_->Read();
    const double seconds = t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9;
    return static_cast<float>(seconds);
}

// The memory clock itself: it goes back only when a test sets it back.
double MemoryBackend::SteadySeconds() {
    const LocalTime t = state_->Read();
    return static_cast<double>(ToNanos(t)) / 1e9;
}

void MemoryBackend::Sleep(int milliseconds) {
    if (milliseconds > 0) state_->Move(static_cast<std::int64_t>(milliseconds) * 1'000'000);
    if (state_->onSleep) state_->onSleep();
}

int MemoryBackend::LocalUtcOffset(std::int64_t utcSeconds) { return state_->localZone(utcSeconds); }

bool MemoryBackend::UseTimeZone(const std::string& name) {
    auto it = state_->zones.find(name);
    if (it == state_->zones.end()) return Fail(kMissing);
    state_->localZone = it->second;
    return true;
}

std::int64_t MemoryBackend::Shell(const std::string& commandLine, int style) {
    const bool starts = state_->shellSucceeds && !IsBlank(commandLine);
    const std::int64_t id = starts ? state_->nextTask++ : 0;
    const Started record{commandLine, style, id};
    state_->started.push_back(record);
    if (state_->onShell) state_->onShell(record);
    return id;
}

bool MemoryBackend::TaskEnded(std::int64_t taskId) {
    if (taskId <= 0 || taskId >= state_->nextTask) return true;
    return state_->endedTasks.count(taskId) != 0;
}

}  // namespace Platform

namespace Platform {

// ------------------------------------------------------------ watches

void MemoryBackend::Interrupt() { state_->interrupted = true; }

bool MemoryBackend::InterruptsCaught() const { return state_->interruptsCaught; }

int MemoryBackend::WatchFiles(const std::vector<std::string>& paths) {
    State& s = *state_;
    State::Watch watch;
    for (const std::string& path : paths) {
        const std::size_t slash = path.rfind('\\');
        if (slash != std::string::npos && slash > 0 && !s.IsFolder(path.substr(0, slash))) {
            Fail(s.Find(FolderKey(path.substr(0, slash))) != nullptr ? "Not a directory" : kMissing);
            return 0;
        }
        watch.paths.push_back(path);
        watch.seen.push_back(s.LookAt(path));
    }
    int id = 1;
    while (s.watches.count(id) != 0) ++id;
    s.watches[id] = std::move(watch);
    return id;
}

void MemoryBackend::EndWatch(int watch) { state_->watches.erase(watch); }

Wake MemoryBackend::WaitForChange(int watch, int milliseconds) {
    State& s = *state_;
    const std::int64_t deadline = s.now + static_cast<std::int64_t>(std::max(milliseconds, 0)) * 1'000'000;
    for (;;) {
        if (s.interrupted && s.interruptsCaught) return Wake::Interrupted;
        // Looked up anew each time: an action may have ended the watch.
        auto it = s.watches.find(watch);
        if (it != s.watches.end() && s.Changed(it->second)) return Wake::Changed;
        // On to the next action due within the wait (it may change a file or
        // interrupt), else to the wait's end.
        std::int64_t next = deadline;
        for (const State::Scheduled& action : s.scheduled) next = std::min(next, std::max(action.due, s.now));
        if (next >= deadline) {
            s.Move(deadline - s.now);
            if (s.interrupted && s.interruptsCaught) return Wake::Interrupted;
            it = s.watches.find(watch);
            if (it != s.watches.end() && s.Changed(it->second)) return Wake::Changed;
            return Wake::TimedOut;
        }
        s.Move(next - s.now);
    }
}

bool MemoryBackend::CatchInterrupts() {
    state_->interruptsCaught = true;
    return true;
}

bool MemoryBackend::Interrupted() { return state_->interrupted && state_->interruptsCaught; }

}  // namespace Platform
