// The posix backend. See posix.h for the path mapping and the rules of
// programs and locks.
#include "platform/posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>

extern char** environ;

namespace Platform {
namespace {

// ---------------------------------------------------------------- errors

// Records the reason of the failure that errno holds, for LastError().
// Returns false, so that a failing call can end with `return Failed();`.
bool Failed() {
    SetLastError(std::strerror(errno));
    return false;
}

// The same for a failure the host reports without errno.
bool Failed(const char* reason) {
    SetLastError(reason);
    return false;
}

// ---------------------------------------------------------------- texts

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::string Replaced(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
    return text;
}

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The part of a host path behind its last slash.
std::string BaseName(const std::string& hostPath) {
    std::size_t slash = hostPath.rfind('/');
    return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// The part of a host path in front of its last slash ("/" for a file in the
// root, empty for a bare name).
std::string FolderOf(const std::string& hostPath) {
    std::size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : hostPath.substr(0, slash);
}

// The text without a trailing ".exe" (any case), or empty text when it has
// none.
std::string WithoutExe(const std::string& text) {
    const std::string exe = ".exe";
    if (text.size() <= exe.size() || !EqualNoCase(text.substr(text.size() - exe.size()), exe)) return {};
    return text.substr(0, text.size() - exe.size());
}

// ---------------------------------------------------------------- host folders

// An environment variable, empty when unset.
std::string Env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

// The working directory, empty when it cannot be had.
std::string WorkingDirectory() {
    std::string buffer(PATH_MAX, '\0');
    if (!getcwd(buffer.data(), buffer.size())) return {};
    return std::string(buffer.c_str());
}

// An absolute host path without "." parts and without repeated or trailing
// slashes; a relative one is taken from the working directory. Empty when
// the working directory cannot be had. ".." parts stay as they are.
std::string Normalised(const std::string& hostPath) {
    std::string full = hostPath;
    if (full.empty() || full[0] != '/') {
        std::string cwd = WorkingDirectory();
        if (cwd.empty()) return {};
        full = cwd + "/" + full;
    }
    std::string out;
    std::size_t at = 0;
    while (at < full.size()) {
        std::size_t next = full.find('/', at);
        if (next == std::string::npos) next = full.size();
        std::string part = full.substr(at, next - at);
        if (!part.empty() && part != ".") out += "/" + part;
        at = next + 1;
    }
    return out.empty() ? std::string("/") : out;
}

// Creates a folder and its missing parents. True when it exists afterwards.
bool MakeDirectories(const std::string& hostPath) {
    struct stat st {};
    if (stat(hostPath.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string parent = FolderOf(hostPath);
    if (!parent.empty() && parent != hostPath) MakeDirectories(parent);
    return mkdir(hostPath.c_str(), 0777) == 0 || errno == EEXIST;
}

// The per-user data folder ($XDG_DATA_HOME/plaitor, else
// ~/.local/share/plaitor); empty when there is no home.
std::string DataFolder() {
    std::string xdg = Env("XDG_DATA_HOME");
    if (!xdg.empty() && xdg[0] == '/') return xdg + "/plaitor";
    std::string home = Env("HOME");
    if (home.empty()) return {};
    return home + "/.local/share/plaitor";
}

std::string DefaultDriveC() {
    std::string data = DataFolder();
    return data.empty() ? std::string() : data + "/drive_c";
}

// The host folder of a drive letter, empty when the letter has none. With
// `create`, C:'s default folder is created.
std::string DriveFolder(char letter, bool create) {
    char upper = UpperAscii(letter);
    std::string set = Env(std::string("PLAITOR_DRIVE_") + upper);
    if (!set.empty()) return set;
    if (upper == 'Z') return "/";
    if (upper != 'C') return {};
    std::string folder = DefaultDriveC();
    if (create && !folder.empty()) MakeDirectories(folder);
    return folder;
}

// A host folder followed by a rest that uses "/" as separator.
std::string JoinHost(const std::string& folder, const std::string& rest) {
    std::string base = folder;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (rest.empty()) return base.empty() ? std::string("/") : base;
    return rest[0] == '/' ? base + rest : base + "/" + rest;
}

bool HasDrive(const std::string& path) { return path.size() >= 2 && IsLetter(path[0]) && path[1] == ':'; }

// True when `path` is `folder` or lies below it (both normalised).
bool IsUnder(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

// ---------------------------------------------------------------- stat

// stat(2) of a host path; empty on failure with errno kept.
std::optional<struct stat> StatHost(const std::string& hostPath) {
    if (hostPath.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// stat(2) of a path text when it names a regular file.
// Records the reason when it does not.
std::optional<struct stat> StatRegular(const std::string& path) {
    auto st = StatHost(HostPath(path));
    if (!st) {
        Failed();
        return std::nullopt;
    }
    if (!S_ISREG(st->st_mode)) {
        Failed(std::strerror(S_ISDIR(st->st_mode) ? EISDIR : EINVAL));
        return std::nullopt;
    }
    return st;
}

std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A file's identity: its device and inode numbers, and its birth time where
// the file system keeps one. Linux gives a freed inode number to the next
// new file at once, so that without the birth a file deleted and created
// again would mostly keep its identity.
std::uint64_t Identity(std::uint64_t device, std::uint64_t inode, std::optional<statx_timestamp> birth) {
    std::uint64_t id = Mix(Mix(device) ^ inode);
    if (birth) id = Mix(id ^ Mix(static_cast<std::uint64_t>(birth->tv_sec) * 1000000000u + birth->tv_nsec));
    return id == 0 ? 1 : id;
}

// What the identity of a file and its length and last-write time are read
// from: statx(2) of `path` from `folder` with `flags` (an open descriptor:
// empty text and AT_EMPTY_PATH), the birth time where there is one; stat(2)
// or fstat(2) where the host has no statx. Empty with errno set on failure.
struct FileFacts {
    mode_t mode = 0;
    std::int64_t length = 0;
    timespec lastWrite{};
    std::uint64_t identity = 0;
};
std::optional<FileFacts> FactsOf(int folder, const char* path, int flags) {
    struct statx sx {};
    FileFacts facts;
    if (statx(folder, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        facts.mode = sx.stx_mode;
        facts.length = static_cast<std::int64_t>(sx.stx_size);
        facts.lastWrite = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
        const std::uint64_t device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        const bool born = (sx.stx_mask & STATX_BTIME) != 0;
        facts.identity = Identity(device, sx.stx_ino, born ? std::optional(sx.stx_btime) : std::nullopt);
        return facts;
    }
    if (errno != ENOSYS) return std::nullopt;
    struct stat st {};
    if ((*path == '\0' ? ::fstat(folder, &st) : ::fstatat(folder, path, &st, flags)) != 0) return std::nullopt;
    facts.mode = st.st_mode;
    facts.length = static_cast<std::int64_t>(st.st_size);
    facts.lastWrite = st.st_mtim;
    facts.identity = Identity(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), {});
    return facts;
}

LocalTime ToLocal(const timespec& ts) {
    struct tm t {};
    localtime_r(&ts.tv_sec, &t);
    LocalTime local;
    local.year = t.tm_year + 1900;
    local.month = t.tm_mon + 1;
    local.day = t.tm_mday;
    local.hour = t.tm_hour;
    local.minute = t.tm_min;
    local.second = t.tm_sec;
    local.nanosecond = static_cast<std::int32_t>(ts.tv_nsec);
    return local;
}

// ---------------------------------------------------------------- open files

// A host file descriptor; retries calls that a signal interrupted.
class PosixFile : public RawFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::int64_t Read(char* buffer, std::int64_t size) override {
        for (;;) {
            ssize_t got = ::read(fd_, buffer, static_cast<std::size_t>(size));
            if (got >= 0) return got;
            if (errno != EINTR) {
                Failed();
                return -1;
            }
        }
    }

    bool Write(const char* data, std::int64_t size) override {
        while (size > 0) {
            ssize_t put = ::write(fd_, data, static_cast<std::size_t>(size));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return Failed();
            if (put == 0) return Failed(std::strerror(ENOSPC));
            data += put;
            size -= put;
            written_ += put;
        }
        StartWriteBack();
        return true;
    }

    // A new file is written to be flushed before it takes another's place:
    // its pages are sent to the disk as the writing goes, so that the
    // flush at the end waits for the last stretch only, not for all of it.
    void SendToDiskAsWritten() { sendAsWritten_ = true; }

    bool ReadAt(std::int64_t offset, char& byte) override {
        if (offset < 0) return Failed(std::strerror(EINVAL));
        ssize_t got;
        do got = ::pread(fd_, &byte, 1, static_cast<off_t>(offset));
        while (got < 0 && errno == EINTR);
        if (got < 0) return Failed();
        return got == 1 || Failed("Position beyond the end of the file");
    }

    bool WriteAt(std::int64_t offset, char byte) override { return WriteSpanAt(offset, &byte, 1); }

    // pwrite(2) of the whole span: one call unless the host writes less.
    bool WriteSpanAt(std::int64_t offset, const char* data, std::int64_t size) override {
        if (offset < 0 || size < 0) return Failed(std::strerror(EINVAL));
        while (size > 0) {
            ssize_t put = ::pwrite(fd_, data, static_cast<std::size_t>(size), static_cast<off_t>(offset));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return Failed();
            if (put == 0) return Failed(std::strerror(ENOSPC));
            data += put;
            size -= put;
            offset += put;
        }
        return true;
    }

    // ftruncate(2); a sequential writer's position beyond the new end comes
    // back to it, so that the next write continues there without a gap.
    bool Truncate(std::int64_t length) override {
        if (length < 0) return Failed(std::strerror(EINVAL));
        int done;
        do done = ::ftruncate(fd_, static_cast<off_t>(length));
        while (done != 0 && errno == EINTR);
        if (done != 0) return Failed();
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at > static_cast<off_t>(length)) ::lseek(fd_, static_cast<off_t>(length), SEEK_SET);
        return true;
    }

    bool SyncsOnAnyThread() const override { return true; }
    bool Sync() override {
        if (fd_ < 0) return Failed(std::strerror(EBADF));
        if (::fsync(fd_) == 0) return true;
        // A pipe, a terminal or a device has nothing to push to storage.
        if (errno == EINVAL || errno == EROFS) return true;
        return Failed();
    }

    void Reserve(std::int64_t bytes) override {
#if defined(__linux__)
        // Blocks from the current position on, the length kept; a file
        // system or a file (a pipe, a terminal) that cannot refuses.
        if (fd_ < 0) return;
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at >= 0) (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(bytes));
#else
        (void)bytes;
#endif
    }

    std::optional<FileIdentity> Identity() override {
        std::optional<FileFacts> facts = fd_ < 0 ? std::nullopt : FactsOf(fd_, "", AT_EMPTY_PATH);
        if (!facts) {
            if (fd_ < 0) errno = EBADF;
            Failed();
            return std::nullopt;
        }
        return FileIdentity{facts->identity, facts->length};
    }

    bool Close() override {
        if (fd_ < 0) return Failed(std::strerror(EBADF));
        int fd = fd_;
        fd_ = -1;
        // After an interrupted close(2) the descriptor is gone on Linux.
        if (::close(fd) == 0 || errno == EINTR) return true;
        return Failed();
    }

private:
    void StartWriteBack() {
#if defined(__linux__)
        constexpr std::int64_t Stretch = 8 << 20;
        if (!sendAsWritten_ || written_ - sent_ < Stretch) return;
        // Only a start: the pages go out while the writer goes on. A file
        // system that cannot refuses, and the flush at the end does it all.
        (void)::sync_file_range(fd_, static_cast<off64_t>(sent_), static_cast<off64_t>(written_ - sent_),
                                SYNC_FILE_RANGE_WRITE);
        sent_ = written_;
#endif
    }

    int fd_;
    bool sendAsWritten_ = false;
    std::int64_t written_ = 0;  // bytes written sequentially since the open
    std::int64_t sent_ = 0;     // of those, the ones whose write-back was started
};

int OpenFlags(OpenMode mode) {
    switch (mode) {
        case OpenMode::Read:
            return O_RDONLY;
        case OpenMode::Write:
            return O_WRONLY | O_CREAT | O_TRUNC;
        case OpenMode::Append:
            return O_WRONLY | O_CREAT | O_APPEND;
        case OpenMode::Binary:
            return O_RDWR | O_CREAT;
        case OpenMode::CreateNew:
            return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    }
    return O_RDONLY;
}

// ---------------------------------------------------------------- shared folders

// True when a user other than this one and root owns what is at the host
// path (a symbolic link counts as its target), or when its group or others
// may write it. False when nothing is there.
bool HostOthersCanWrite(const std::string& hostPath) {
    struct stat st {};
    if (hostPath.empty() || ::stat(hostPath.c_str(), &st) != 0) return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// True when the folder that holds a host path is one that others can write:
// a symbolic link planted there must not be followed.
bool InSharedFolder(const std::string& hostPath) {
    std::string folder = FolderOf(hostPath);
    return HostOthersCanWrite(folder.empty() ? std::string(".") : folder);
}

// The name of this user's own folder inside a shared one.
std::string PrivateName() { return "plaitor-" + std::to_string(static_cast<unsigned long>(::geteuid())); }

// Opens a host folder without following a symbolic link and checks that it
// is a real folder of this user that no one else can enter or write; where
// it is ours but others have access, the access is taken away. False (with
// the reason recorded) when it is not such a folder.
bool MakePrivate(const std::string& hostFolder) {
    int fd = ::open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? Failed("Not a folder of this user") : Failed();
    struct stat st {};
    bool fine = ::fstat(fd, &st) == 0;
    if (!fine)
        Failed();
    else if (!S_ISDIR(st.st_mode))
        fine = Failed("Not a folder of this user");
    else if (st.st_uid != ::geteuid())
        fine = Failed("Owned by another user");
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, S_IRWXU) != 0)
        fine = Failed();
    ::close(fd);
    return fine;
}

// ---------------------------------------------------------------- programs

bool IsExecutableFile(const std::string& hostPath) {
    auto st = StatHost(hostPath);
    return st && S_ISREG(st->st_mode) && access(hostPath.c_str(), X_OK) == 0;
}

// The first executable file of that name in a folder of PATH; empty when
// there is none.
std::string FindOnPath(const std::string& name) {
    std::string path = Env("PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    for (;;) {
        std::size_t colon = path.find(':', at);
        std::string folder = path.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        std::string candidate = JoinHost(folder.empty() ? "." : folder, name);
        if (IsExecutableFile(candidate)) return candidate;
        if (colon == std::string::npos) return {};
        at = colon + 1;
    }
}

// The executable file of a host path, or of a bare name on PATH.
std::string FindExecutable(const std::string& hostPath) {
    if (hostPath.find('/') == std::string::npos) return FindOnPath(hostPath);
    return IsExecutableFile(hostPath) ? hostPath : std::string();
}

// The host file to run for the program part of a command line: a text with
// a drive or a backslash is mapped; when that file is not there, the same
// without a trailing ".exe" is tried. Empty when neither can be run.
std::string ResolveProgram(const std::string& program) {
    bool mapped = HasDrive(program) || program.find('\\') != std::string::npos;
    std::string host = mapped ? HostPath(program) : program;
    if (host.empty()) return {};
    std::string found = FindExecutable(host);
    if (!found.empty()) return found;
    std::string bare = WithoutExe(host);
    return bare.empty() ? std::string() : FindExecutable(bare);
}

// What the processes of a start tell the starter through the report pipe.
struct SpawnReport {
    int kind;   // ReportStarted or ReportFailed
    int value;  // the program's process id, or errno
};
constexpr int ReportStarted = 1;
constexpr int ReportFailed = 2;

// The two processes of a spawn run in this process's memory, on stacks of
// their own, until the program starts (below): code the sanitizers would
// watch must not run there.
#define PLAITOR_SPAWN_SIDE __attribute__((no_sanitize("address", "undefined"), noinline))

// Runs in a process of the spawn: only async-signal-safe calls from here on.
PLAITOR_SPAWN_SIDE void Report(int pipeFd, int kind, int value) {
    SpawnReport report{kind, value};
    ssize_t put;
    do put = ::write(pipeFd, &report, sizeof report);
    while (put < 0 && errno == EINTR);
}

// The program's side: stdin (and with `quiet` stdout and stderr) from
// /dev/null, the default action for every signal this process catches and
// for SIGPIPE, no signal blocked, no inherited descriptor beyond 0-2 at exec.
PLAITOR_SPAWN_SIDE void PrepareProgramSide(bool quiet) {
    // A handler of this process must never run here, in its memory.
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {};
        if (sigaction(number, nullptr, &action) != 0) continue;
        if (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL) continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        sigaction(number, &action, nullptr);
    }
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        if (quiet) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        if (null > 2) ::close(null);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
#ifdef CLOSE_RANGE_CLOEXEC
    close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
#endif
}

// What the two processes of a spawn are given.
struct SpawnPlan {
    int pipeFd;
    const char* program;
    char* const* argv;
    bool quiet;
    char* programStackTop;
};

// The program's process: prepared, then the program; a failed exec is
// reported.
PLAITOR_SPAWN_SIDE int ProgramSide(void* given) {
    const SpawnPlan* plan = static_cast<const SpawnPlan*>(given);
    PrepareProgramSide(plan->quiet);
    execve(plan->program, plan->argv, environ);
    Report(plan->pipeFd, ReportFailed, errno);
    _exit(127);
}

// The process in between: starts a new session, starts the program's
// process and waits (it shares this memory) until that has started the
// program or failed, reports its id and ends.
PLAITOR_SPAWN_SIDE int IntermediateSide(void* given) {
    const SpawnPlan* plan = static_cast<const SpawnPlan*>(given);
    setsid();
    pid_t pid = clone(ProgramSide, plan->programStackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, given);
    if (pid < 0) {
        Report(plan->pipeFd, ReportFailed, errno);
        _exit(1);
    }
    Report(plan->pipeFd, ReportStarted, static_cast<int>(pid));
    _exit(0);
}

// Reads every report until both processes have closed the pipe. Returns
// the program's process id, or 0 when anything failed.
pid_t CollectReports(int pipeFd) {
    pid_t started = 0;
    bool failed = false;
    SpawnReport report{};
    for (;;) {
        ssize_t got = ::read(pipeFd, &report, sizeof report);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof report)) break;
        if (report.kind == ReportStarted) started = report.value;
        if (report.kind == ReportFailed) failed = true;
    }
    return failed ? 0 : started;
}

// Starts a program detached: a new session, not this process's child (the
// process in between ends at once and is reaped here). Returns the
// program's process id, or 0 when it could not be started.
pid_t SpawnDetached(const std::string& program, std::vector<std::string> args, bool quiet) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    // The processes in between run in this process's memory, this thread
    // waiting, until the program starts: a fork would first copy this
    // process's page tables, tens of milliseconds with a large merge in
    // memory, twice. Every signal stays blocked until the program's side has
    // set the default actions.
    constexpr std::size_t Stack = 256 * 1024;
    void* stacks = mmap(nullptr, 2 * Stack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stacks == MAP_FAILED) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    char* base = static_cast<char*>(stacks);
    SpawnPlan plan{fds[1], program.c_str(), argv.data(), quiet, base + 2 * Stack};
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t child = clone(IntermediateSide, base + Stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(fds[1]);
    pid_t started = 0;
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        started = CollectReports(fds[0]);
    }
    ::close(fds[0]);
    munmap(stacks, 2 * Stack);
    return started;
}

// "Start " + path: the path (blanks around it and one pair of enclosing
// quotes dropped) when the command line has that form.
std::optional<std::string> StartTarget(const std::string& commandLine) {
    std::string line = Trimmed(commandLine);
    if (!StartsWithNoCase(line, "start ")) return std::nullopt;
    std::string target = Trimmed(line.substr(6));
    if (target.size() >= 2 && target.front() == '"' && target.back() == '"')
        target = target.substr(1, target.size() - 2);
    return target;
}

pid_t OpenWithDesktop(const std::string& pathText) {
    std::string host = HostPath(pathText);
    std::string opener = FindOnPath("xdg-open");
    if (host.empty() || opener.empty()) return 0;
    return SpawnDetached(opener, {"xdg-open", host}, true);
}

pid_t RunCommandLine(const std::string& commandLine) {
    std::vector<std::string> parts = SplitCommandLine(commandLine);
    if (parts.empty()) return 0;
    std::string program = ResolveProgram(parts[0]);
    if (program.empty()) return 0;
    parts[0] = program;
    return SpawnDetached(program, parts, false);
}

// True when no live process of that id is left: it is gone, or a zombie
// waiting for its (new) parent to reap it.
bool ProcessGone(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    std::size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size()) return false;
    char state = text[paren + 2];
    return state == 'Z' || state == 'X';
}

// ---------------------------------------------------------------- command lines

std::size_t SkipBlanks(const std::string& line, std::size_t at) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    return at;
}

// The program part: quotes group and are dropped, backslashes are literal.
std::string ReadProgramPart(const std::string& line, std::size_t& at) {
    std::string part;
    bool quoted = false;
    for (; at < line.size(); ++at) {
        char c = line[at];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && IsBlank(c)) {
            break;
        } else {
            part += c;
        }
    }
    return part;
}

// A run of backslashes at `at`: before a quote, half of them stay (and an
// odd one makes the quote literal); elsewhere all stay.
void ReadBackslashes(const std::string& line, std::size_t& at, std::string& part) {
    std::size_t count = 0;
    for (; at < line.size() && line[at] == '\\'; ++at) ++count;
    if (at >= line.size() || line[at] != '"') {
        part.append(count, '\\');
        return;
    }
    part.append(count / 2, '\\');
    if (count % 2 == 1) {
        part += '"';
        ++at;
    }
}

// An argument after the program part.
std::string ReadArgument(const std::string& line, std::size_t& at) {
    std::string part;
    bool quoted = false;
    while (at < line.size()) {
        char c = line[at];
        if (!quoted && IsBlank(c)) break;
        if (c == '\\') {
            ReadBackslashes(line, at, part);
        } else if (c == '"' && quoted && at + 1 < line.size() && line[at + 1] == '"') {
            part += '"';
            at += 2;
        } else if (c == '"') {
            quoted = !quoted;
            ++at;
        } else {
            part += c;
            ++at;
        }
    }
    return part;
}

// ---------------------------------------------------------------- executable

// The running executable's host path, read once.
const std::string& ExePath() {
    static const std::string path = [] {
        std::string buffer(PATH_MAX, '\0');
        ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        return got > 0 ? buffer.substr(0, static_cast<std::size_t>(got)) : std::string();
    }();
    return path;
}

bool IsDriveFormVariable(const std::string& name) {
    return EqualNoCase(name, "QIRO") || EqualNoCase(name, "TEMP") || EqualNoCase(name, "TMP");
}

// ---------------------------------------------------------------- time zones

// The folder of the host's zone files, as the C library finds it: $TZDIR
// when set and not empty, else the usual place.
std::string ZoneFolder() {
    std::string folder = Env("TZDIR");
    return folder.empty() ? std::string("/usr/share/zoneinfo") : folder;
}

// True when `name` can only name something inside the zone folder: not
// empty, not absolute, without a ".." part that would climb out of it (and
// without a NUL byte, which would cut it short for the host).
bool IsZoneName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = name.find('/', begin);
        std::size_t length = end == std::string::npos ? std::string::npos : end - begin;
        if (name.compare(begin, length, "..") == 0) return false;
        if (end == std::string::npos) return true;
        begin = end + 1;
    }
}

// True when the host path is a regular file (a link counts as its target)
// that starts as compiled zone data does, with "TZif". Records the reason
// when it is not.
bool IsZoneFile(const std::string& hostPath) {
    // Not blocking: a FIFO planted in the folder must not stop the open.
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Failed();
    PosixFile file(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) return Failed();
    if (!S_ISREG(st.st_mode)) return Failed(std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    char magic[4] = {};
    std::int64_t got = 0;
    while (got < 4) {
        std::int64_t more = file.Read(magic + got, 4 - got);
        if (more < 0) return false;
        if (more == 0) break;
        got += more;
    }
    if (got < 4 || std::memcmp(magic, "TZif", 4) != 0) return Failed("Not a time zone file");
    return true;
}

}  // namespace

// ---------------------------------------------------------------- free functions

std::string HostPath(const std::string& path) {
    if (path.empty() || path.rfind("\\\\", 0) == 0) return {};
    if (HasDrive(path)) {
        std::string folder = DriveFolder(path[0], true);
        return folder.empty() ? std::string() : JoinHost(folder, Replaced(path.substr(2), '\\', '/'));
    }
    std::string rest = Replaced(path, '\\', '/');
    if (path[0] == '\\') return JoinHost(DriveFolder('Z', true), rest);
    return rest;
}

std::string DrivePath(const std::string& hostPath) {
    std::string path = Normalised(hostPath);
    if (path.empty()) return {};
    char best = 0;
    std::string bestFolder;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string folder = DriveFolder(letter, false);
        if (folder.empty()) continue;
        folder = Normalised(folder);
        if (folder.empty() || !IsUnder(path, folder)) continue;
        if (best == 0 || folder.size() > bestFolder.size()) {
            best = letter;
            bestFolder = folder;
        }
    }
    if (best == 0) return {};
    std::string rest = bestFolder == "/" ? path : path.substr(bestFolder.size());
    if (rest == "/") rest.clear();
    return std::string(1, best) + ":" + Replaced(rest, '/', '\\');
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> parts;
    std::size_t at = SkipBlanks(commandLine, 0);
    if (at >= commandLine.size()) return parts;
    parts.push_back(ReadProgramPart(commandLine, at));
    for (at = SkipBlanks(commandLine, at); at < commandLine.size(); at = SkipBlanks(commandLine, at))
        parts.push_back(ReadArgument(commandLine, at));
    return parts;
}

// ---------------------------------------------------------------- interrupts

namespace {

// Set by the handler of an interrupt, which also writes a byte into the pipe
// that every wait polls; the pipe is made once, before any handler is set,
// and never closed (a handler may run at any moment).
volatile std::sig_atomic_t interruptCame = 0;
int interruptPipe[2] = {-1, -1};

// Async-signal-safe: a flag, a write(2), errno kept.
extern "C" void OnInterrupt(int) {
    const int saved = errno;
    interruptCame = 1;
    // A full pipe is readable already.
    if (interruptPipe[1] >= 0 && ::write(interruptPipe[1], "!", 1) < 0) {}
    errno = saved;
}

// ---------------------------------------------------------------- watches

// On each watched file (its inode: it follows the file when renamed).
constexpr std::uint32_t FileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;
// On each folder of a watched file: names that come and go, and the folder
// itself going away.
constexpr std::uint32_t FolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// How often a watch looks at its files itself while a folder is not watched
// (it went away, or the host refused): four times a second.
constexpr int LookMilliseconds = 250;

std::int64_t MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// ---------------------------------------------------------------- backend

struct PosixBackend::State {
    // One inotify instance per watch.
    struct Watch {
        struct File {
            std::string folder, name;  // host folder ("." for a bare name) and name
            int wd = -1;               // its inode's watch; -1 while there is no file
        };
        int fd = -1;
        std::vector<std::string> paths;
        std::vector<File> files;
        std::map<int, std::string> folders;  // folder watches by descriptor
        std::set<std::string> unwatched;     // folders without a watch now
        WatchedState seen;                   // for looking while a folder is unwatched
    };
    std::map<int, Watch> watches;

    struct HeldLock {
        int fd;
        std::string lockFile;
    };
    std::map<int, HeldLock> locks;
    std::set<std::int64_t> tasks;
};

PosixBackend::PosixBackend() : state_(std::make_unique<State>()) { tzset(); }

PosixBackend::~PosixBackend() {
    for (auto& [id, lock] : state_->locks) ::close(lock.fd);
    for (auto& [id, watch] : state_->watches) ::close(watch.fd);
}

Existence PosixBackend::TestFile(const std::string& path, std::string* ownName) {
    std::string host = HostPath(path);
    auto st = StatHost(host);
    if (!st) {
        Failed();
        return (errno == ENOENT || errno == ENOTDIR) ? Existence::Missing : Existence::Unknown;
    }
    if (!S_ISREG(st->st_mode)) return Existence::Missing;
    if (ownName) *ownName = BaseName(host);
    return Existence::Exists;
}

bool PosixBackend::DirectoryExists(const std::string& path) {
    auto st = StatHost(HostPath(path));
    if (!st) return Failed();
    return S_ISDIR(st->st_mode) || Failed(std::strerror(ENOTDIR));
}

bool PosixBackend::MakeDirectory(const std::string& path) {
    std::string host = HostPath(path);
    if (host.empty()) return Failed(std::strerror(ENOENT));
    return mkdir(host.c_str(), 0777) == 0 || Failed();
}

std::optional<std::int64_t> PosixBackend::FileLength(const std::string& path) {
    auto st = StatRegular(path);
    if (!st) return std::nullopt;
    return static_cast<std::int64_t>(st->st_size);
}

std::optional<FileTime> PosixBackend::LastWriteTime(const std::string& path) {
    const std::string host = HostPath(path);
    std::optional<FileFacts> facts = host.empty() ? std::nullopt : FactsOf(AT_FDCWD, host.c_str(), 0);
    if (!facts) {
        if (host.empty()) errno = ENOENT;
        Failed();
        return std::nullopt;
    }
    if (!S_ISREG(facts->mode)) {
        Failed(std::strerror(S_ISDIR(facts->mode) ? EISDIR : EINVAL));
        return std::nullopt;
    }
    return MakeFileTime(ToLocal(facts->lastWrite), facts->identity, facts->length);
}

bool PosixBackend::DeleteFile(const std::string& path) {
    std::string host = HostPath(path);
    if (host.empty()) return Failed(std::strerror(ENOENT));
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) return Failed();
    if (S_ISDIR(st.st_mode)) return Failed(std::strerror(EISDIR));
    return unlink(host.c_str()) == 0 || Failed();
}

bool PosixBackend::RenameFile(const std::string& from, const std::string& to) {
    std::string source = HostPath(from), target = HostPath(to);
    if (source.empty() || target.empty()) return Failed(std::strerror(ENOENT));
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return Failed();
    // The file system cannot refuse to replace: a hard link can, and fails
    // with EEXIST when the target exists.
    if (link(source.c_str(), target.c_str()) != 0) return Failed();
    if (unlink(source.c_str()) == 0) return true;
    Failed();
    unlink(target.c_str());
    return false;
}

bool PosixBackend::ReplaceFile(const std::string& from, const std::string& to) {
    std::string source = HostPath(from), target = HostPath(to);
    if (source.empty() || target.empty()) return Failed(std::strerror(ENOENT));
    return rename(source.c_str(), target.c_str()) == 0 || Failed();
}

bool PosixBackend::CreateExclusive(const std::string& path) {
    std::string host = HostPath(path);
    if (host.empty()) return Failed(std::strerror(ENOENT));
    // O_EXCL never creates through a symbolic link; O_NOFOLLOW says so twice.
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Failed();
    return ::close(fd) == 0 || Failed();
}

std::vector<std::string> PosixBackend::ListFiles(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    const std::string host = HostPath(folder);
    if (host.empty()) return names;
    DIR* dir = ::opendir(host.c_str());
    if (dir == nullptr) {
        SetLastError(std::strerror(errno));
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

PathKind PosixBackend::KindOf(const std::string& path) {
    std::string host = HostPath(path);
    if (host.empty()) {
        Failed(std::strerror(ENOENT));
        return PathKind::Missing;
    }
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) {
        Failed();
        if (errno == ENOTDIR) return PathKind::Missing;
        if (errno != ENOENT) return PathKind::Unknown;
        // A symbolic link that points nowhere is something, not nothing.
        return ::lstat(host.c_str(), &st) == 0 ? PathKind::Other : PathKind::Missing;
    }
    if (S_ISREG(st.st_mode)) return PathKind::File;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

bool PosixBackend::OthersCanWrite(const std::string& path) { return HostOthersCanWrite(HostPath(path)); }

std::string PosixBackend::PrivateFolder(const std::string& folder) {
    std::string host = HostPath(folder);
    if (host.empty()) {
        Failed(std::strerror(ENOENT));
        return {};
    }
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) {
        Failed();
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        Failed(std::strerror(ENOTDIR));
        return {};
    }
    if (!HostOthersCanWrite(host)) return folder;
    const std::string own = JoinHost(host, PrivateName());
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        Failed();
        return {};
    }
    if (!MakePrivate(own)) return {};
    std::string text = DrivePath(own);
    return text.empty() ? folder + "\\" + PrivateName() : text;
}

bool PosixBackend::CopyAccess(const std::string& from, const std::string& to) {
    auto source = StatRegular(from);
    if (!source) return false;
    std::string target = HostPath(to);
    if (target.empty()) return Failed(std::strerror(ENOENT));
    int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Failed();
    // The owner first: a change of owner clears the set-id bits, which the
    // access bits then give back. Only an administrator may give a file to
    // another user; a member of the group may still give it the group.
    if (::fchown(fd, source->st_uid, source->st_gid) != 0 && errno == EPERM)
        (void)::fchown(fd, static_cast<uid_t>(-1), source->st_gid);
    bool done = ::fchmod(fd, source->st_mode & 07777) == 0 || Failed();
    ::close(fd);
    return done;
}

std::unique_ptr<RawFile> PosixBackend::OpenStandardOutput() {
    // A descriptor of its own: closing it leaves the process's output open.
    // Writes go wherever the descriptor was set up to write (at the end of a
    // file opened for appending, into a pipe, ...). A pipe without a reader
    // ends the process by SIGPIPE, whose disposition is left as it is.
    int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        Failed();
        return nullptr;
    }
    return std::make_unique<PosixFile>(fd);
}

std::unique_ptr<RawFile> PosixBackend::OpenRaw(const std::string& path, OpenMode mode) {
    std::string host = HostPath(path);
    if (host.empty()) {
        Failed(std::strerror(ENOENT));
        return nullptr;
    }
    int flags = OpenFlags(mode) | O_CLOEXEC;
    if (mode != OpenMode::Read && InSharedFolder(host)) flags |= O_NOFOLLOW;
    int fd = ::open(host.c_str(), flags, 0666);
    if (fd < 0) {
        Failed();
        return nullptr;
    }
    auto file = std::make_unique<PosixFile>(fd);
    if (mode == OpenMode::CreateNew) file->SendToDiskAsWritten();
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        Failed();
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        Failed(std::strerror(EISDIR));
        return nullptr;
    }
    return file;
}

namespace {

// ------------------------------------------------ mapped files cut shorter
//
// Another program may cut a mapped file shorter while it is read (a log
// rotated by copy and truncate, ": > live.log"): reading a page that the
// file no longer has raises SIGBUS. A handler, installed once for the
// process, catches such a fault when it lies inside a watched view: it maps
// zeros over the view from the faulting page to its end (the read goes on
// and finds neither a line end nor a bar there), notes the lowest offset
// lost, and returns. A fault anywhere else goes to the handler that was
// there before, or ends the process as SIGBUS does. The handler touches
// nothing but this table of atomics and mmap(2).

struct WatchedView {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0}, end{0};  // 0, 0: not watched
    std::atomic<std::int64_t> lost{INT64_MAX};     // the lowest offset lost
};
constexpr std::size_t WatchedViews = 4096;
WatchedView watchedViews[WatchedViews];
std::atomic<std::size_t> watchedInUse{0};  // slots [0, watchedInUse) may be in use
std::uintptr_t watchedPage = 4096;
struct sigaction busBefore;

// Under ThreadSanitizer a mapping counts as a write of its range by the
// thread that makes it; the zeros mapped over lost pages are no write that
// a reader of the same view (the other thread of a split reading) races
// with: it finds the file's bytes or zeros, as it would without the tool.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
void* MapZeros(void* at, std::size_t size) {
    __tsan_ignore_thread_begin();
    void* mapped = ::mmap(at, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    __tsan_ignore_thread_end();
    return mapped;
}
#else
void* MapZeros(void* at, std::size_t size) {
    return ::mmap(at, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}
#endif

void OnBusError(int signalNumber, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::size_t inUse = watchedInUse.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < inUse; ++i) {
        WatchedView& view = watchedViews[i];
        const std::uintptr_t begin = view.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = view.end.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= end) continue;
        const std::uintptr_t page = at & ~(watchedPage - 1);
        if (MapZeros(reinterpret_cast<void*>(page), end - page) == MAP_FAILED) break;
        const auto offset = static_cast<std::int64_t>(page - begin);
        std::int64_t lost = view.lost.load(std::memory_order_relaxed);
        while (offset < lost && !view.lost.compare_exchange_weak(lost, offset, std::memory_order_release)) {}
        return;
    }
    if ((busBefore.sa_flags & SA_SIGINFO) != 0 && busBefore.sa_sigaction != nullptr) {
        busBefore.sa_sigaction(signalNumber, info, context);
        return;
    }
    if (busBefore.sa_handler != SIG_DFL && busBefore.sa_handler != SIG_IGN && busBefore.sa_handler != nullptr) {
        busBefore.sa_handler(signalNumber);
        return;
    }
    // The fault comes again on return, and ends the process.
    struct sigaction fallBack {};
    fallBack.sa_handler = SIG_DFL;
    sigemptyset(&fallBack.sa_mask);
    ::sigaction(SIGBUS, &fallBack, nullptr);
}

void InstallBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        watchedPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &busBefore);
    });
}

// Watches [begin, begin + size); the slot, or -1 when every slot is taken.
int Watch(const void* begin, std::int64_t size) {
    InstallBusHandler();
    for (std::size_t i = 0; i < WatchedViews; ++i) {
        bool free = false;
        if (!watchedViews[i].taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) continue;
        WatchedView& view = watchedViews[i];
        view.lost.store(INT64_MAX, std::memory_order_relaxed);
        view.end.store(reinterpret_cast<std::uintptr_t>(begin) + static_cast<std::uintptr_t>(size),
                       std::memory_order_release);
        view.begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_release);
        std::size_t inUse = watchedInUse.load(std::memory_order_relaxed);
        while (inUse < i + 1 && !watchedInUse.compare_exchange_weak(inUse, i + 1, std::memory_order_acq_rel)) {}
        return static_cast<int>(i);
    }
    return -1;
}

void Unwatch(int slot) {
    WatchedView& view = watchedViews[slot];
    view.begin.store(0, std::memory_order_release);
    view.end.store(0, std::memory_order_release);
    view.taken.store(false, std::memory_order_release);
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A file mapped read-only (private): its pages come from the page cache,
// without a copy. Watched for being cut shorter (see above); Changed also
// compares the file at the path with the one mapped.
class MappedView final : public FileView {
public:
    MappedView(void* data, std::int64_t size, int slot, std::string host, const struct stat& mapped)
        : data_(data), size_(size), slot_(slot), host_(std::move(host)), mapped_(mapped) {}
    ~MappedView() override {
        Unwatch(slot_);
        ::munmap(data_, static_cast<std::size_t>(size_));
    }
    const char* Data() const override { return static_cast<const char*>(data_); }
    std::int64_t Size() const override { return size_; }
    bool Mapped() const override { return true; }
    void Prepare(std::int64_t offset, std::int64_t size) const override {
#if defined(MADV_POPULATE_READ)
        // Page-aligned start; hosts without it refuse, which changes nothing.
        // Pages the file no longer has are refused too (EFAULT), not raised.
        if (offset < 0 || size <= 0 || offset >= size_) return;
        const std::int64_t page = static_cast<std::int64_t>(watchedPage);
        std::int64_t from = offset - offset % page;
        std::int64_t to = std::min(size_, offset + size);
        ::madvise(static_cast<char*>(data_) + from, static_cast<std::size_t>(to - from), MADV_POPULATE_READ);
#else
        (void)offset;
        (void)size;
#endif
    }
    bool Changed() const override {
        if (IntactSize() < size_) return true;
        struct stat now {};
        if (::stat(host_.c_str(), &now) != 0) return true;                              // removed
        if (now.st_dev != mapped_.st_dev || now.st_ino != mapped_.st_ino) return true;  // replaced
        // Grown only: the bytes read are as they were.
        return now.st_size == size_ && !SameTime(now.st_mtim, mapped_.st_mtim);
    }
    std::int64_t IntactSize() const override {
        std::int64_t intact = std::min(size_, watchedViews[slot_].lost.load(std::memory_order_acquire));
        struct stat now {};
        if (::stat(host_.c_str(), &now) == 0 && now.st_dev == mapped_.st_dev && now.st_ino == mapped_.st_ino)
            intact = std::min<std::int64_t>(intact, now.st_size);
        return intact;
    }

private:
    void* data_;
    std::int64_t size_;
    int slot_;
    std::string host_;
    struct stat mapped_;
};

// The most bytes read into memory from one file that cannot be mapped (a
// pipe, a device such as /dev/zero that never ends): a quarter of the
// machine's memory, or of the process's own limit where that is lower.
std::uint64_t ReadBudget() {
    std::uint64_t most = UINT64_MAX;
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) most = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            most = std::min<std::uint64_t>(most, limit.rlim_cur);
    }
    return most / 4;
}

// Reads a whole file into memory; throws std::bad_alloc beyond the budget.
std::shared_ptr<const FileView> ReadWhole(int fd, std::int64_t sizeHint) {
    const std::uint64_t budget = ReadBudget();
    auto read = [fd](char* into, std::int64_t most) -> std::int64_t {
        for (;;) {
            const ssize_t got = ::read(fd, into, static_cast<std::size_t>(most));
            if (got >= 0 || errno != EINTR) return got;
        }
    };
    return ReadIntoMemory(read,
                          static_cast<std::int64_t>(std::min<std::uint64_t>(
                              static_cast<std::uint64_t>(std::max<std::int64_t>(sizeHint, 0)), budget)),
                          budget);
}

// A descriptor closed when its reader is done with it.
struct CloseOnExit {
    int fd;
    ~CloseOnExit() { ::close(fd); }
};

}  // namespace

std::shared_ptr<const FileView> PosixBackend::ReadStandardInput() {
    int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        SetLastError(std::strerror(errno));
        return nullptr;
    }
    const CloseOnExit closeOnExit{fd};
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    return ReadWhole(fd, regular ? static_cast<std::int64_t>(st.st_size) : 0);
}

std::shared_ptr<const FileView> PosixBackend::MapRead(const std::string& path) {
    std::string host = HostPath(path);
    if (host.empty()) return nullptr;
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(std::strerror(errno));
        return nullptr;
    }
    const CloseOnExit closeOnExit{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        SetLastError(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : std::strerror(errno));
        return nullptr;
    }
    // Only a regular file of a known size is mapped; anything else (a pipe,
    // a device, an empty file, a file the host will not map) is read.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) <= SIZE_MAX) {
        void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) {
            int slot = Watch(data, st.st_size);
            if (slot >= 0)
                return std::make_shared<MappedView>(data, static_cast<std::int64_t>(st.st_size), slot, host, st);
            ::munmap(data, static_cast<std::size_t>(st.st_size));
        }
    }
    return ReadWhole(fd, S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0);
}

int PosixBackend::LockPath(const std::string& path, LockKind kind) {
    std::string host = HostPath(path);
    if (host.empty()) {
        Failed(std::strerror(ENOENT));
        return 0;
    }
    std::string lockFile = host + ".lock";
    int id = 1;
    for (const auto& [held, lock] : state_->locks) {
        if (lock.lockFile == lockFile) {
            Failed("The lock is held by this process already");
            return 0;
        }
        if (held == id) ++id;
    }
    // Never through a symbolic link: one planted at the lock file's name in a
    // shared folder would have the file it points to created or locked. A
    // lock file that another user created (and only lets us read) still
    // serves: flock(2) needs no write access. Something else at the name (a
    // FIFO, a device) is not waited for and refused.
    const int flags = O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(lockFile.c_str(), O_RDWR | flags, 0666);
    if (fd < 0 && errno == EACCES) fd = ::open(lockFile.c_str(), O_RDONLY | flags, 0666);
    if (fd < 0) {
        Failed();
        return 0;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (st.st_mode == 0)
            Failed();
        else
            Failed("The lock file is not a regular file");
        ::close(fd);
        return 0;
    }
    const int operation = kind == LockKind::Shared ? LOCK_SH : LOCK_EX;
    while (flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        Failed();
        ::close(fd);
        return 0;
    }
    state_->locks[id] = {fd, lockFile};
    return id;
}

void PosixBackend::UnlockPath(int lockId) {
    auto it = state_->locks.find(lockId);
    if (it == state_->locks.end()) return;
    flock(it->second.fd, LOCK_UN);
    ::close(it->second.fd);
    state_->locks.erase(it);
}

std::string PosixBackend::GetEnv(const std::string& name) {
    std::string value = Env(name);
    if (IsDriveFormVariable(name) && !value.empty() && value[0] == '/') return DrivePath(value);
    return value;
}

std::string RunDirectoryFor(const std::string& exeFolder) {
    std::string set = Env("PLAITOR_RUN_DIR");
    if (!set.empty()) return DrivePath(set);
    // Only a program built here writes beside itself: an installed one would
    // fill a folder such as ~/.local/bin with its output and logs.
    struct stat marker {};
    const bool inBuildTree = !exeFolder.empty() && stat((exeFolder + "/" + BuildTreeMarker).c_str(), &marker) == 0 &&
                             S_ISREG(marker.st_mode);
    if (inBuildTree && access(exeFolder.c_str(), W_OK) == 0) return DrivePath(exeFolder);
    std::string data = DataFolder();
    if (data.empty() || !MakeDirectories(data)) return {};
    return DrivePath(data);
}

std::string PosixBackend::RunDirectory() { return RunDirectoryFor(FolderOf(ExePath())); }

std::string PosixBackend::ExeName() {
    std::string name = BaseName(ExePath());
    std::size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

std::string PosixBackend::ExeDirectory() {
    std::string folder = FolderOf(ExePath());
    return folder.empty() ? std::string() : DrivePath(folder);
}

LocalTime PosixBackend::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToLocal(ts);
}

float PosixBackend::SecondsSinceMidnight() {
    LocalTime now = Now();
    double seconds = now.hour * 3600.0 + now.minute * 60.0 + now.second + now.nanosecond / 1e9;
    return static_cast<float>(seconds);
}

unsigned PosixBackend::Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A machine of more processors than the set holds: what the library says.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return Backend::Processors();
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

int PosixBackend::LocalUtcOffset(std::int64_t utcSeconds) {
    const time_t instant = static_cast<time_t>(utcSeconds);
    struct tm local {};
    if (static_cast<std::int64_t>(instant) != utcSeconds) {
        Failed(std::strerror(EOVERFLOW));
        return 0;
    }
    if (!localtime_r(&instant, &local)) {
        Failed();
        return 0;
    }
    return static_cast<int>(local.tm_gmtoff);
}

bool PosixBackend::UseTimeZone(const std::string& name) {
    if (!IsZoneName(name)) return Failed(std::strerror(EINVAL));
    if (!IsZoneFile(JoinHost(ZoneFolder(), name))) return false;
    if (setenv("TZ", name.c_str(), 1) != 0) return Failed();
    tzset();
    return true;
}

void PosixBackend::Sleep(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

std::int64_t PosixBackend::Shell(const std::string& commandLine, int /*style: advisory, see posix.h*/) {
    std::optional<std::string> target = StartTarget(commandLine);
    pid_t pid = target ? OpenWithDesktop(*target) : RunCommandLine(commandLine);
    if (pid > 0) state_->tasks.insert(pid);
    return pid;
}

bool PosixBackend::TaskEnded(std::int64_t taskId) {
    auto it = state_->tasks.find(taskId);
    if (it == state_->tasks.end()) return true;
    if (!ProcessGone(static_cast<pid_t>(taskId))) return false;
    state_->tasks.erase(it);
    return true;
}

// ---------------------------------------------------------------- watches

namespace {

using FileWatch = PosixBackend::State::Watch;

// Puts a watch on the inode each watched name has now: a new file under the
// name gets one, and the one of a file that left the name is taken off
// (unless another watched name still has that file).
void ArmFiles(FileWatch& watch) {
    std::vector<int> before;
    for (FileWatch::File& file : watch.files) {
        before.push_back(file.wd);
        const std::string host = file.folder + "/" + file.name;
        file.wd = inotify_add_watch(watch.fd, host.c_str(), FileEvents);
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] < 0 || before[i] == watch.files[i].wd) continue;
        bool stillUsed = false;
        for (const FileWatch::File& file : watch.files) stillUsed = stillUsed || file.wd == before[i];
        // The kernel has ended the watch itself when the file is gone.
        if (!stillUsed) inotify_rm_watch(watch.fd, before[i]);
    }
}

// Watches a folder again that had no watch; true when it has one now.
bool ArmFolder(FileWatch& watch, const std::string& folder) {
    const int wd = inotify_add_watch(watch.fd, folder.c_str(), FolderEvents);
    if (wd < 0) return false;
    watch.folders[wd] = folder;
    return true;
}

// Reads every event queued; true when one concerns a watched file.
bool TakeEvents(FileWatch& watch) {
    bool changed = false;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(watch.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                changed = true;  // events were lost
                continue;
            }
            auto folder = watch.folders.find(event.wd);
            if (folder == watch.folders.end()) {
                // A file's inode: written, or its watch ended (the file
                // went; its folder tells of that).
                if ((event.mask & IN_IGNORED) == 0) changed = true;
                continue;
            }
            if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                // The folder went away or moved: the name is looked at until
                // a folder is there again.
                if ((event.mask & IN_IGNORED) == 0) inotify_rm_watch(watch.fd, event.wd);
                watch.unwatched.insert(folder->second);
                watch.folders.erase(folder);
                changed = true;
                continue;
            }
            if (event.len == 0) continue;
            const std::string entry(name);
            for (const FileWatch::File& file : watch.files)
                if (file.folder == folder->second && file.name == entry) changed = true;
        }
    }
    return changed;
}

}  // namespace

int PosixBackend::WatchFiles(const std::vector<std::string>& paths) {
    FileWatch watch;
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd < 0) {
        Failed();
        return 0;
    }
    watch.paths = paths;
    for (const std::string& path : paths) {
        const std::string host = HostPath(path);
        std::string folder = FolderOf(host);
        if (folder.empty()) folder = ".";
        const std::string name = BaseName(host);
        bool known = false;
        for (const auto& [wd, watched] : watch.folders) known = known || watched == folder;
        if (host.empty() || name.empty() || (!known && !ArmFolder(watch, folder))) {
            if (host.empty() || name.empty()) errno = ENOENT;
            Failed();
            ::close(watch.fd);
            return 0;
        }
        watch.files.push_back({folder, name, -1});
    }
    ArmFiles(watch);
    watch.seen = ReadWatchedState(*this, paths);
    int id = 1;
    while (state_->watches.count(id) != 0) ++id;
    state_->watches[id] = std::move(watch);
    return id;
}

void PosixBackend::EndWatch(int watch) {
    auto it = state_->watches.find(watch);
    if (it == state_->watches.end()) return;
    ::close(it->second.fd);
    state_->watches.erase(it);
}

Wake PosixBackend::WaitForChange(int id, int milliseconds) {
    const std::int64_t deadline = MonotonicMilliseconds() + milliseconds;
    auto found = state_->watches.find(id);
    FileWatch* watch = found == state_->watches.end() ? nullptr : &found->second;
    for (;;) {
        if (interruptCame) return Wake::Interrupted;
        if (watch) {
            bool changed = TakeEvents(*watch);
            for (auto folder = watch->unwatched.begin(); folder != watch->unwatched.end();) {
                if (ArmFolder(*watch, *folder)) {
                    folder = watch->unwatched.erase(folder);
                    changed = true;  // names may have come meanwhile
                } else {
                    ++folder;
                }
            }
            if (!watch->unwatched.empty()) {
                WatchedState now = ReadWatchedState(*this, watch->paths);
                if (!SameWatchedState(now, watch->seen)) changed = true;
            }
            if (changed) {
                // Armed before returning, so that what comes after the
                // caller's look wakes the next wait.
                ArmFiles(*watch);
                watch->seen = ReadWatchedState(*this, watch->paths);
                return Wake::Changed;
            }
        }
        const std::int64_t left = deadline - MonotonicMilliseconds();
        if (left <= 0) return Wake::TimedOut;
        int timeout = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
        if (watch && !watch->unwatched.empty()) timeout = std::min(timeout, LookMilliseconds);
        pollfd waits[2];
        nfds_t count = 0;
        if (watch) waits[count++] = {watch->fd, POLLIN, 0};
        if (interruptPipe[0] >= 0) waits[count++] = {interruptPipe[0], POLLIN, 0};
        if (::poll(waits, count, timeout) < 0 && errno != EINTR) {
            // Cannot happen with these descriptors; if it does, the wait
            // neither spins nor ends early.
            const std::string reason = LastError();
            timespec pause{0, static_cast<long>(std::min(timeout, LookMilliseconds)) * 1000000L};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
            SetLastError(reason);
        }
    }
}

bool PosixBackend::CatchInterrupts() {
    if (interruptPipe[0] < 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return Failed();
        interruptPipe[1] = ends[1];
        interruptPipe[0] = ends[0];
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (sigaction(signal, &action, nullptr) != 0) return Failed();
    return true;
}

bool PosixBackend::Interrupted() { return interruptCame != 0; }

}  // namespace Platform
