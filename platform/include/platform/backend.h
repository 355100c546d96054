// The seam behind platform.h: what a backend supplies.
//
// The free functions of platform.h keep the parts that are the same on every
// host (file numbers, the line-reading rules, the random generator) and ask
// the installed Backend for the raw services. A backend is installed once at
// start (main) or by a test fixture; installing another replaces it.
//
// Backend methods follow the same rule as the free functions: they never
// throw for an ordinary failure (the memory backend's fault injection is the
// one exception, see memory.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace Platform {

// An open file as the host gives it: bytes only, no line rules.
class RawFile {
public:
    virtual ~RawFile() = default;
    // Sequential read from the current position; returns the count read,
    // 0 at the end, -1 on error.
    virtual std::int64_t Read(char* buffer, std::int64_t size) = 0;
    // Sequential write (at the end for Append).
    virtual bool Write(const char* data, std::int64_t size) = 0;
    // Random access, offsets counting from 0.
    virtual bool ReadAt(std::int64_t offset, char& byte) = 0;
    virtual bool WriteAt(std::int64_t offset, char byte) = 0;
    // Random access write of a span in one host call; by default byte by
    // byte (hosts override it).
    virtual bool WriteSpanAt(std::int64_t offset, const char* data, std::int64_t size) {
        for (std::int64_t i = 0; i < size; ++i)
            if (!WriteAt(offset + i, data[i])) return false;
        return true;
    }
    // The identity of the file this handle has open and its length now (see
    // IdentityOfOpen); empty where the host cannot tell.
    virtual std::optional<FileIdentity> Identity() { return std::nullopt; }
    // Cuts or extends the file to `length` bytes.
    virtual bool Truncate(std::int64_t length) {
        (void)length;
        return false;
    }
    // To stable storage.
    virtual bool Sync() = 0;
    // True when Sync may run on a thread of its own while the file takes no
    // other call (a host's file); the in-memory files say no.
    virtual bool SyncsOnAnyThread() const { return false; }
    // A hint that about `bytes` more bytes will be written: the host may set
    // room aside for them at once. The length does not change.
    virtual void Reserve(std::int64_t bytes) { (void)bytes; }
    // Releases the host's handle; false when the host reports an error
    // (written data may then be lost). Called once, before destruction.
    virtual bool Close() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Files. Paths are the system's own path texts.
    virtual Existence TestFile(const std::string& path, std::string* ownName) = 0;
    virtual bool DirectoryExists(const std::string& path) = 0;
    virtual bool MakeDirectory(const std::string& path) = 0;
    virtual std::optional<std::int64_t> FileLength(const std::string& path) = 0;
    virtual std::optional<FileTime> LastWriteTime(const std::string& path) = 0;
    virtual bool DeleteFile(const std::string& path) = 0;
    virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
    virtual bool ReplaceFile(const std::string& from, const std::string& to) = 0;
    virtual bool CreateExclusive(const std::string& path) = 0;
    virtual PathKind KindOf(const std::string& path) = 0;
    virtual bool OthersCanWrite(const std::string& path) {
        (void)path;
        return false;
    }
    virtual std::string PrivateFolder(const std::string& folder) { return folder; }
    // Gives the file at `to` the access rights (and owner, where allowed) of
    // the file at `from`; false when `from` is missing or they cannot be set.
    virtual bool CopyAccess(const std::string& from, const std::string& to) {
        (void)from;
        (void)to;
        return false;
    }
    // Names of the regular files in `folder` that start with `prefix`.
    virtual std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix) {
        (void)folder;
        (void)prefix;
        return {};
    }
    // The process's standard output for writing; null when there is none.
    virtual std::unique_ptr<RawFile> OpenStandardOutput() { return nullptr; }
    // The process's standard input for reading; null when there is none.
    virtual std::unique_ptr<RawFile> OpenStandardInput() { return nullptr; }
    // The rest of the standard input in memory (see ReadStandardInput). By
    // default read through OpenStandardInput.
    virtual std::shared_ptr<const FileView> ReadStandardInput();
    // Null when the file cannot be opened in that mode.
    virtual std::unique_ptr<RawFile> OpenRaw(const std::string& path, OpenMode mode) = 0;
    // A whole file's bytes (see MapFile); null when it cannot be opened for
    // reading. By default read through OpenRaw into memory; a host that can
    // map files does so.
    virtual std::shared_ptr<const FileView> MapRead(const std::string& path);
    virtual int LockPath(const std::string& path, LockKind kind) = 0;
    virtual void UnlockPath(int lockId) = 0;

    // Environment.
    virtual std::string GetEnv(const std::string& name) = 0;
    virtual std::string RunDirectory() = 0;
    virtual std::string ExeName() = 0;
    virtual std::string ExeDirectory() = 0;

    // Clock.
    virtual LocalTime Now() = 0;
    virtual float SecondsSinceMidnight() = 0;
    // See platform.h. By default the C++ library's steady clock.
    virtual double SteadySeconds();
    // See platform.h. By default the processors the C++ library says the
    // machine has (at least 1).
    virtual unsigned Processors();
    virtual void Sleep(int milliseconds) = 0;
    // See platform.h. A backend without time zones is on UTC and knows no
    // other zone.
    virtual int LocalUtcOffset(std::int64_t utcSeconds) {
        (void)utcSeconds;
        return 0;
    }
    virtual bool UseTimeZone(const std::string& name);

    // Following files (see platform.h). A backend without a way to watch
    // files cannot make a watch, and catches no interrupts.
    virtual int WatchFiles(const std::vector<std::string>& paths);
    virtual void EndWatch(int watch) { (void)watch; }
    virtual Wake WaitForChange(int watch, int milliseconds);
    virtual bool CatchInterrupts();
    virtual bool Interrupted() { return false; }

    // Programs.
    virtual std::int64_t Shell(const std::string& commandLine, int style) = 0;
    virtual bool TaskEnded(std::int64_t taskId) = 0;
};

// Installs the backend that the free functions use. The caller keeps
// ownership and keeps it alive while installed. Installing resets the
// table of file numbers (files open on the old backend are forgotten).
void InstallBackend(Backend* backend);

// The installed backend. REQUIRES: one is installed.
Backend& CurrentBackend();

// Reads bytes into memory until `read(into, most)` returns 0 or less, in
// one block grown where it lies (no copy into new pages), and gives them as
// a view; `expected`: the size where known, for one allocation. Throws
// std::bad_alloc when there is no memory, or when more than `budget` bytes
// come.
std::shared_ptr<const FileView> ReadIntoMemory(const std::function<std::int64_t(char*, std::int64_t)>& read,
                                               std::int64_t expected, std::uint64_t budget = UINT64_MAX);

// What a watch that polls compares: each watched path's last-write time,
// identity and length as LastWriteTime reads them (nothing for a missing
// file). Reading it leaves LastError as it was.
using WatchedState = std::vector<std::optional<FileTime>>;
WatchedState ReadWatchedState(Backend& backend, const std::vector<std::string>& paths);
bool SameWatchedState(const WatchedState& a, const WatchedState& b);

// Records why a call failed, for LastError() (backends call it at each
// failure, with the host's words: strerror, FormatMessage, or the text of
// an injected fault).
void SetLastError(std::string reason);

}  // namespace Platform
