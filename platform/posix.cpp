// The posix backend. See posix.h for the path mapping and the rules of
// programs and locks.
#include "platform/posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

extern char** environ;

namespace Platform {
namespace {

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
std::optional<struct stat> StatRegular(const std::string& path) {
    auto st = StatHost(HostPath(path));
    if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
    return st;
}

std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t Identity(const struct stat& st) {
    std::uint64_t id = Mix(Mix(static_cast<std::uint64_t>(st.st_dev)) ^ static_cast<std::uint64_t>(st.st_ino));
    return id == 0 ? 1 : id;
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
            if (errno != EINTR) return -1;
        }
    }

    bool Write(const char* data, std::int64_t size) override {
        while (size > 0) {
            ssize_t put = ::write(fd_, data, static_cast<std::size_t>(size));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            data += put;
            size -= put;
        }
        return true;
    }

    bool ReadAt(std::int64_t offset, char& byte) override {
        if (offset < 0) return false;
        ssize_t got;
        do got = ::pread(fd_, &byte, 1, static_cast<off_t>(offset));
        while (got < 0 && errno == EINTR);
        return got == 1;
    }

    bool WriteAt(std::int64_t offset, char byte) override {
        if (offset < 0) return false;
        ssize_t put;
        do put = ::pwrite(fd_, &byte, 1, static_cast<off_t>(offset));
        while (put < 0 && errno == EINTR);
        return put == 1;
    }

    bool Sync() override { return fd_ >= 0 && ::fsync(fd_) == 0; }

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

    bool Close() override {
        if (fd_ < 0) return false;
        int fd = fd_;
        fd_ = -1;
        // After an interrupted close(2) the descriptor is gone on Linux.
        return ::close(fd) == 0 || errno == EINTR;
    }

private:
    int fd_;
};

int OpenFlags(OpenMode mode) {
    switch (mode) {
        case OpenMode::Read: return O_RDONLY;
        case OpenMode::Write: return O_WRONLY | O_CREAT | O_TRUNC;
        case OpenMode::Append: return O_WRONLY | O_CREAT | O_APPEND;
        case OpenMode::Binary: return O_RDWR | O_CREAT;
        case OpenMode::CreateNew: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    }
    return O_RDONLY;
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
    int kind;  // ReportStarted or ReportFailed
    int value; // the program's process id, or errno
};
constexpr int ReportStarted = 1;
constexpr int ReportFailed = 2;

// Runs in a forked child: only async-signal-safe calls from here on.
void Report(int pipeFd, int kind, int value) {
    SpawnReport report{kind, value};
    ssize_t put;
    do put = ::write(pipeFd, &report, sizeof report);
    while (put < 0 && errno == EINTR);
}

// Forked child: stdin (and with `quiet` stdout and stderr) from /dev/null,
// default signal mask and SIGPIPE, no inherited descriptor beyond 0-2 at exec.
void PrepareProgramSide(bool quiet) {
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

// Forked child: starts a new session, forks the program's process, reports
// its id and ends. The program's process reports a failed exec.
[[noreturn]] void RunIntermediate(int pipeFd, const char* program, char* const argv[], bool quiet) {
    setsid();
    pid_t pid = fork();
    if (pid < 0) {
        Report(pipeFd, ReportFailed, errno);
        _exit(1);
    }
    if (pid > 0) {
        Report(pipeFd, ReportStarted, static_cast<int>(pid));
        _exit(0);
    }
    PrepareProgramSide(quiet);
    execve(program, argv, environ);
    Report(pipeFd, ReportFailed, errno);
    _exit(127);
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
    pid_t child = fork();
    if (child == 0) {
        ::close(fds[0]);
        RunIntermediate(fds[1], program.c_str(), argv.data(), quiet);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return 0;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t started = CollectReports(fds[0]);
    ::close(fds[0]);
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

// ---------------------------------------------------------------- backend

struct PosixBackend::State {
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
}

Existence PosixBackend::TestFile(const std::string& path, std::string* ownName) {
    std::string host = HostPath(path);
    auto st = StatHost(host);
    if (!st) return (errno == ENOENT || errno == ENOTDIR) ? Existence::Missing : Existence::Unknown;
    if (!S_ISREG(st->st_mode)) return Existence::Missing;
    if (ownName) *ownName = BaseName(host);
    return Existence::Exists;
}

bool PosixBackend::DirectoryExists(const std::string& path) {
    auto st = StatHost(HostPath(path));
    return st && S_ISDIR(st->st_mode);
}

bool PosixBackend::MakeDirectory(const std::string& path) {
    std::string host = HostPath(path);
    return !host.empty() && mkdir(host.c_str(), 0777) == 0;
}

std::optional<std::int64_t> PosixBackend::FileLength(const std::string& path) {
    auto st = StatRegular(path);
    if (!st) return std::nullopt;
    return static_cast<std::int64_t>(st->st_size);
}

std::optional<FileTime> PosixBackend::LastWriteTime(const std::string& path) {
    auto st = StatRegular(path);
    if (!st) return std::nullopt;
    return MakeFileTime(ToLocal(st->st_mtim), Identity(*st), static_cast<std::int64_t>(st->st_size));
}

bool PosixBackend::DeleteFile(const std::string& path) {
    std::string host = HostPath(path);
    struct stat st {};
    if (host.empty() || lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return unlink(host.c_str()) == 0;
}

bool PosixBackend::RenameFile(const std::string& from, const std::string& to) {
    std::string source = HostPath(from), target = HostPath(to);
    if (source.empty() || target.empty()) return false;
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system cannot refuse to replace: a hard link can, and fails
    // with EEXIST when the target exists.
    if (link(source.c_str(), target.c_str()) != 0) return false;
    if (unlink(source.c_str()) == 0) return true;
    unlink(target.c_str());
    return false;
}

bool PosixBackend::ReplaceFile(const std::string& from, const std::string& to) {
    std::string source = HostPath(from), target = HostPath(to);
    return !source.empty() && !target.empty() && rename(source.c_str(), target.c_str()) == 0;
}

bool PosixBackend::CreateExclusive(const std::string& path) {
    std::string host = HostPath(path);
    if (host.empty()) return false;
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd >= 0 && ::close(fd) == 0;
}

PathKind PosixBackend::KindOf(const std::string& path) {
    std::string host = HostPath(path);
    if (host.empty()) return PathKind::Unknown;
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) {
        if (errno != ENOENT) return PathKind::Unknown;
        return ::lstat(host.c_str(), &st) == 0 ? PathKind::Other : PathKind::Missing;
    }
    if (S_ISREG(st.st_mode)) return PathKind::File;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

std::unique_ptr<RawFile> PosixBackend::OpenRaw(const std::string& path, OpenMode mode) {
    std::string host = HostPath(path);
    if (host.empty()) return nullptr;
    int fd = ::open(host.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    auto file = std::make_unique<PosixFile>(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
    return file;
}

namespace {

// A file mapped read-only (private): its pages come from the page cache,
// without a copy.
class MappedView final : public FileView {
public:
    MappedView(void* data, std::int64_t size) : data_(data), size_(size) {}
    ~MappedView() override { ::munmap(data_, static_cast<std::size_t>(size_)); }
    const char* Data() const override { return static_cast<const char*>(data_); }
    std::int64_t Size() const override { return size_; }
    bool Mapped() const override { return true; }
    void Prepare(std::int64_t offset, std::int64_t size) const override {
#if defined(MADV_POPULATE_READ)
        // Page-aligned start; hosts without it refuse, which changes nothing.
        if (offset < 0 || size <= 0 || offset >= size_) return;
        const std::int64_t page = ::sysconf(_SC_PAGESIZE);
        std::int64_t from = offset - offset % page;
        std::int64_t to = std::min(size_, offset + size);
        ::madvise(static_cast<char*>(data_) + from, static_cast<std::size_t>(to - from), MADV_POPULATE_READ);
#else
        (void)offset;
        (void)size;
#endif
    }

private:
    void* data_;
    std::int64_t size_;
};

}  // namespace

std::shared_ptr<const FileView> PosixBackend::MapRead(const std::string& path) {
    std::string host = HostPath(path);
    if (host.empty()) return nullptr;
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Only a regular file of a known size is mapped; anything else (a pipe,
    // an empty file, a file the host will not map) is read.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) <= SIZE_MAX) {
        void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) {
            ::close(fd);
            return std::make_shared<MappedView>(data, static_cast<std::int64_t>(st.st_size));
        }
    }
    ::close(fd);
    return Backend::MapRead(path);
}

int PosixBackend::LockPath(const std::string& path, LockKind kind) {
    (void)kind;  // TODO shared locks
    std::string host = HostPath(path);
    if (host.empty()) return 0;
    std::string lockFile = host + ".lock";
    int id = 1;
    for (const auto& [held, lock] : state_->locks) {
        if (lock.lockFile == lockFile) return 0;
        if (held == id) ++id;
    }
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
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

std::string PosixBackend::RunDirectory() {
    std::string set = Env("PLAITOR_RUN_DIR");
    if (!set.empty()) return DrivePath(set);
    std::string exeFolder = FolderOf(ExePath());
    if (!exeFolder.empty() && access(exeFolder.c_str(), W_OK) == 0) return DrivePath(exeFolder);
    std::string data = DataFolder();
    if (data.empty() || !MakeDirectories(data)) return {};
    return DrivePath(data);
}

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

void PosixBackend::Sleep(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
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

}  // namespace Platform
