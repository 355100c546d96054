// The memory backend: an in-memory machine for tests (see memory.h).
#include "platform/memory.h"

#include <algorithm>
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
    LocalTime time;
    std::uint64_t identity = 0;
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

bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

struct MemoryBackend::State {
    struct Entry {
        std::string path;  // as created
        bool directory = false;
        std::shared_ptr<MemoryContent> content;  // files only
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

    std::string runDirectory = "C:\\Apps\\Plaitor";
    std::optional<std::string> exeDirectory;
    std::string exeName = "Plaitor";
    std::map<std::string, std::string> environment;  // by upper-cased name

    std::int64_t now = ToNanos(LocalTime{2004, 3, 12, 15, 3, 8, 0});
    std::int64_t step = 0;
    std::function<void()> onSleep;
    std::vector<Scheduled> scheduled;
    std::uint64_t nextOrder = 0;

    std::vector<Started> started;
    bool shellSucceeds = true;
    std::function<void(const Started&)> onShell;
    std::int64_t nextTask = 1;
    std::set<std::int64_t> endedTasks;

    std::map<int, std::string> locks;  // id -> file key
    int nextLock = 1;

    std::int64_t stopAt = 0;
    std::int64_t count = 0;
    bool stopped = false;
    std::uint64_t generation = 0;  // of the living process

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
                if (due == scheduled.end() || it->due < due->due ||
                    (it->due == due->due && it->order < due->order)) {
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

    // Whether a file or folder may be created at `path`: it has a name and
    // its folder (the text in front of the last backslash) exists. A name
    // without backslash, or with an empty folder ("\x"), needs none.
    bool CanCreateAt(const std::string& path) const {
        const std::size_t slash = path.rfind('\\');
        if (slash == std::string::npos) return !path.empty();
        if (slash + 1 == path.size()) return false;
        if (slash == 0) return true;
        return IsFolder(path.substr(0, slash));
    }

    std::shared_ptr<MemoryContent> NewContent(std::string bytes) {
        auto content = std::make_shared<MemoryContent>();
        content->bytes = std::move(bytes);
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
            const std::size_t shareEnd = serverEnd == std::string::npos ? std::string::npos : p.find('\\', serverEnd + 1);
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
            if (upper.size() >= suffix.size() && upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        }
        return false;
    }
};

// An open file of the memory backend.
class MemoryFile final : public RawFile {
public:
    MemoryFile(std::weak_ptr<MemoryBackend::State> state, std::shared_ptr<MemoryContent> content, OpenMode mode,
               std::uint64_t generation)
        : state_(std::move(state)), content_(std::move(content)), mode_(mode), generation_(generation) {}

    // Dropping an open file without Close is what a killed process leaves:
    // nothing is written and nothing is counted.
    ~MemoryFile() override = default;

    std::int64_t Read(char* buffer, std::int64_t size) override {
        if (!Live() || !Readable() || size < 0) return -1;
        const std::string& bytes = content_->bytes;
        if (position_ >= static_cast<std::int64_t>(bytes.size())) return 0;
        const std::int64_t n = std::min<std::int64_t>(size, static_cast<std::int64_t>(bytes.size()) - position_);
        std::memcpy(buffer, bytes.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
        return n;
    }

    bool Write(const char* data, std::int64_t size) override {
        auto state = Live();
        if (!state || !Writable()) return false;
        state->Permit(true);
        if (size < 0) return false;
        std::string& bytes = content_->bytes;
        if (mode_ == OpenMode::Append) position_ = static_cast<std::int64_t>(bytes.size());
        const std::size_t at = static_cast<std::size_t>(position_);
        const std::size_t n = static_cast<std::size_t>(size);
        if (bytes.size() < at + n) bytes.resize(at + n, '\0');
        if (n > 0) std::memcpy(bytes.data() + at, data, n);
        position_ += size;
        content_->time = state->Time();
        return true;
    }

    bool ReadAt(std::int64_t offset, char& byte) override {
        if (!Live() || !Readable()) return false;
        if (offset < 0 || offset >= static_cast<std::int64_t>(content_->bytes.size())) return false;
        byte = content_->bytes[static_cast<std::size_t>(offset)];
        return true;
    }

    bool WriteAt(std::int64_t offset, char byte) override {
        auto state = Live();
        if (!state || mode_ != OpenMode::Binary) return false;
        state->Permit(true);
        if (offset < 0) return false;
        std::string& bytes = content_->bytes;
        const std::size_t at = static_cast<std::size_t>(offset);
        if (bytes.size() <= at) bytes.resize(at + 1, '\0');
        bytes[at] = byte;
        content_->time = state->Time();
        return true;
    }

    bool Sync() override {
        auto state = Live();
        if (!state) return false;
        if (Writable()) state->Permit(true);
        return true;
    }

    bool Close() override {
        if (closed_) return false;
        auto state = Live();
        if (!state) {
            closed_ = true;
            return false;
        }
        // A Close in a stopped process, or during unwinding, must not throw:
        // it quietly fails instead.
        const bool mayThrow = !state->stopped && std::uncaught_exceptions() == 0;
        if (Writable() && !state->Permit(mayThrow)) {
            closed_ = true;
            return false;
        }
        closed_ = true;
        return true;
    }

private:
    // The backend's state while this file is open in a living process.
    std::shared_ptr<MemoryBackend::State> Live() const {
        if (closed_) return nullptr;
        auto state = state_.lock();
        if (!state || state->generation != generation_) return nullptr;
        return state;
    }
    bool Readable() const { return mode_ == OpenMode::Read || mode_ == OpenMode::Binary; }
    bool Writable() const { return mode_ != OpenMode::Read; }

    std::weak_ptr<MemoryBackend::State> state_;
    std::shared_ptr<MemoryContent> content_;
    OpenMode mode_;
    std::uint64_t generation_;
    std::int64_t position_ = 0;
    bool closed_ = false;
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
    if (e != nullptr && e->directory) throw std::logic_error("MemoryBackend: a folder is where the file " + path + " should go");
    if (e != nullptr) {
        e->content->bytes = bytes;
        e->content->time = state_->Time();
    } else {
        state_->entries[key] = State::Entry{path, false, state_->NewContent(bytes)};
    }
}

std::optional<std::string> MemoryBackend::FileBytes(const std::string& path) const {
    const State::Entry* e = state_->Find(FileKey(path));
    if (e == nullptr || e->directory) return std::nullopt;
    return e->content->bytes;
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

void MemoryBackend::OnSleep(std::function<void()> hook) { state_->onSleep = std::move(hook); }

void MemoryBackend::ScheduleAction(double seconds, std::function<void()> action) {
    state_->scheduled.push_back(State::Scheduled{state_->now + SecondsToNanos(seconds), state_->nextOrder++, std::move(action)});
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
    state_->locks.clear();
    StopAtOperation(0);
}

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
    state_->Permit(true);
    const std::string p = WithoutTrailingBackslashes(path);
    if (state_->Find(FolderKey(p)) != nullptr || !state_->CanCreateAt(p)) return false;
    state_->entries[FolderKey(p)] = State::Entry{p, true, nullptr};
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
    return MakeFileTime(e->content->time, e->content->identity,
                        static_cast<std::int64_t>(e->content->bytes.size()));
}

bool MemoryBackend::DeleteFile(const std::string& path) {
    state_->Permit(true);
    if (state_->FindFile(path) == nullptr || state_->IsHeld(path)) return false;
    state_->entries.erase(FileKey(path));
    return true;
}

bool MemoryBackend::RenameFile(const std::string& from, const std::string& to) {
    state_->Permit(true);
    State::Entry* source = state_->FindFile(from);
    if (source == nullptr || state_->IsHeld(from) || state_->IsHeld(to)) return false;
    if (FileKey(from) == FileKey(to)) {
        // The same file under another spelling: only its name changes.
        if (OwnNameOf(to).empty()) return false;
        source->path = to;
        return true;
    }
    if (state_->Find(FileKey(to)) != nullptr || state_->Find(FolderKey(to)) != nullptr) return false;
    if (!state_->CanCreateAt(to)) return false;
    std::shared_ptr<MemoryContent> content = source->content;
    state_->entries.erase(FileKey(from));
    state_->entries[FileKey(to)] = State::Entry{to, false, std::move(content)};
    return true;
}

bool MemoryBackend::ReplaceFile(const std::string& from, const std::string& to) {
    state_->Permit(true);
    State::Entry* source = state_->FindFile(from);
    if (source == nullptr || state_->IsHeld(from) || state_->IsHeld(to)) return false;
    if (FileKey(from) == FileKey(to)) return true;
    const State::Entry* target = state_->Find(FileKey(to));
    if (target != nullptr && target->directory) return false;
    if (state_->IsFolder(to) || !state_->CanCreateAt(to)) return false;
    // The new file takes the place of the old one under the old one's name.
    std::string name = target != nullptr ? target->path : to;
    std::shared_ptr<MemoryContent> content = source->content;
    state_->entries.erase(FileKey(from));
    state_->entries[FileKey(to)] = State::Entry{std::move(name), false, std::move(content)};
    return true;
}

bool MemoryBackend::CreateExclusive(const std::string& path) {
    state_->Permit(true);
    if (state_->Find(FileKey(path)) != nullptr || state_->IsFolder(path) || state_->IsHeld(path)) return false;
    if (!state_->CanCreateAt(path)) return false;
    state_->entries[FileKey(path)] = State::Entry{path, false, state_->NewContent("")};
    return true;
}

std::unique_ptr<RawFile> MemoryBackend::OpenRaw(const std::string& path, OpenMode mode) {
    State::Entry* file = state_->FindFile(path);
    const bool creates = mode == OpenMode::Write || (mode != OpenMode::Read && file == nullptr);
    if (creates) state_->Permit(true);
    if (state_->IsHeld(path) || state_->IsFolder(path)) return nullptr;
    if (mode == OpenMode::CreateNew && state_->Find(FileKey(path)) != nullptr) return nullptr;
    if (file == nullptr) {
        if (mode == OpenMode::Read || state_->Find(FileKey(path)) != nullptr || !state_->CanCreateAt(path)) return nullptr;
        state_->entries[FileKey(path)] = State::Entry{path, false, state_->NewContent("")};
        file = state_->FindFile(path);
    } else if (mode == OpenMode::Write) {
        // Cut to nothing: the same file, so every handle sees it cut.
        file->content->bytes.clear();
        file->content->time = state_->Time();
    }
    return std::make_unique<MemoryFile>(state_, file->content, mode, state_->generation);
}

PathKind MemoryBackend::KindOf(const std::string& path) {
    if (state_->IsFolder(path)) return PathKind::Directory;
    return state_->FindFile(path) != nullptr ? PathKind::File : PathKind::Missing;
}

int MemoryBackend::LockPath(const std::string& path, LockKind kind) {
    (void)kind;  // TODO shared locks
    const std::string key = FileKey(path);
    for (const auto& [id, locked] : state_->locks) {
        if (locked == key) return 0;
    }
    const int id = state_->nextLock++;
    state_->locks[id] = key;
    return id;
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

void MemoryBackend::Sleep(int milliseconds) {
    if (milliseconds > 0) state_->Move(static_cast<std::int64_t>(milliseconds) * 1'000'000);
    if (state_->onSleep) state_->onSleep();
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

// Declared for the fault machinery; filled in below as it is built.
void MemoryBackend::FailNth(Fault, std::int64_t, std::string, bool) {}
std::int64_t MemoryBackend::CountOf(Fault) const { return 0; }
void MemoryBackend::SetSpaceLeft(std::optional<std::int64_t>) {}
void MemoryBackend::SimulatePowerLoss() { SimulateProcessDeath(); }
void MemoryBackend::SetAccess(const std::string&, unsigned) {}
std::optional<unsigned> MemoryBackend::Access(const std::string&) const { return std::nullopt; }
void MemoryBackend::SetOthersCanWrite(const std::string&, bool) {}

}  // namespace Platform
