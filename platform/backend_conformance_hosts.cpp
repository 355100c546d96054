// The backends that the conformance suite runs against: the memory backend,
// and the backend of the host the tests are built for in a fresh temporary
// folder.
#include "backend_conformance.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/memory.h"

#ifdef _WIN32
#include "platform/win32.h"
#include "platform/win32_api.h"
#else
#include "platform/posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace Platform {
namespace {

namespace fs = std::filesystem;

// Plays the host on the memory backend, whose clock moves only when LetTimePass advances it, so
// waits take no real time and DuringWait acts run on that clock rather than on threads.
class MemoryHost final : public ConformanceHost {
public:
    // Creating the folder here gives Folder() an existing empty folder before any test runs.
    MemoryHost() { machine_.AddDirectory(folder_); }
    Backend& Machine() override { return machine_; }
    std::string Folder() const override { return folder_; }
    bool CaseSensitive() const override { return false; }
    // Advance takes seconds: 250 ms moves the machine's clock by 0.25.
    void LetTimePass(int milliseconds) override { machine_.Advance(milliseconds / 1000.0); }
    // Within a month, which the suite's waits never leave.
    double Seconds() override {
        // Day 2 at 01:00:30.5 gives 2*86400 + 3600 + 30.5 = 176430.5; a month change resets the
        // day, so only nearby readings compare.
        const LocalTime t = machine_.Now();
        return t.day * 86400.0 + t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9;
    }
    void DuringWait(int milliseconds, std::function<void()> act) override {
        // The act is handed to the machine with its delay in seconds, not run here.
        machine_.ScheduleAction(milliseconds / 1000.0, std::move(act));
    }
    // Nothing runs on a thread in memory, so there is nothing to wait for.
    void Settle() override {}
    // The memory backend keeps access bits, so this always reports success.
    bool SetAccess(const std::string& path, unsigned bits) override {
        machine_.SetAccess(path, bits);
        return true;
    }
    std::optional<unsigned> Access(const std::string& path) override { return machine_.Access(path); }
    // Marks the folder writable by others, which the memory backend records, so the answer is
    // always true.
    bool ShareWithOthers(const std::string& folder) override {
        machine_.SetOthersCanWrite(folder, true);
        return true;
    }
    // The memory backend has no links; the suite skips the parts that need one.
    bool PlantLink(const std::string&, const std::string&) override { return false; }

private:
    MemoryBackend machine_;
    std::string folder_ = "C:\\Conformance\\Case";
};

// Waits on the host's clock.
void Wait(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// The acts of another program on a host: each on a thread of its own.
class Acts {
public:
    // Joining here keeps every thread unjoinable by destruction; destroying a joinable std::thread
    // calls std::terminate.
    ~Acts() { Settle(); }
    void Add(int milliseconds, std::function<void()> act) {
        // Each act waits on its own thread, so the delay counts from Add, not from other acts.
        threads_.emplace_back([milliseconds, act = std::move(act)] {
            Wait(milliseconds);
            act();
        });
    }
    void Settle() {
        // Clearing after the joins lets Settle run again, as the destructor does, without joining
        // a thread twice.
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

private:
    std::vector<std::thread> threads_;
};

// Only differences of these readings mean anything; the steady clock's epoch is unspecified.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

#ifdef _WIN32

class Win32Host final : public ConformanceHost {
public:
    Win32Host() {
        // The counter gives each host in one process a folder of its own; remove_all clears one
        // left by an earlier process with the same id.
        static int counter = 0;
        wchar_t temp[MAX_PATH + 1];
        if (GetTempPathW(MAX_PATH + 1, temp) == 0) throw std::runtime_error("no temporary folder");
        dir_ = fs::path(temp) /
               (L"plaitor-conformance-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~Win32Host() override {
        // Acts finish before the folder goes, so none touches a deleted file.
        acts_.Settle();
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored))
            SetFileAttributesW(entry.path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
        // The error_code overloads keep the destructor from throwing.
        fs::remove_all(dir_, ignored);
    }
    Backend& Machine() override { return backend_; }
    std::string Folder() const override { return NarrowText(dir_.wstring()); }
    bool CaseSensitive() const override { return false; }
    void LetTimePass(int milliseconds) override { Wait(milliseconds); }
    double Seconds() override { return SteadySeconds(); }
    void DuringWait(int milliseconds, std::function<void()> act) override { acts_.Add(milliseconds, std::move(act)); }
    void Settle() override { acts_.Settle(); }
    // No POSIX bits, other users or links are offered here, so those answers are false or empty.
    bool SetAccess(const std::string&, unsigned) override { return false; }
    std::optional<unsigned> Access(const std::string&) override { return std::nullopt; }
    bool ShareWithOthers(const std::string&) override { return false; }
    bool PlantLink(const std::string&, const std::string&) override { return false; }

private:
    Win32Backend backend_;
    fs::path dir_;
    Acts acts_;
};

#else

class PosixHost final : public ConformanceHost {
public:
    PosixHost() {
        // mkdtemp replaces the X's in place and creates the folder; it returns null on failure.
        char pattern[] = "/tmp/plaitor-conformance-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
        dir_ = pattern;
    }
    ~PosixHost() override {
        acts_.Settle();
        std::error_code ignored;
        // A test may take the owner's rights from the folder; giving them back lets remove_all
        // list and delete its contents.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }
    Backend& Machine() override { return backend_; }
    // DrivePath turns the host path into the platform layer's path text; HostPath turns it back.
    std::string Folder() const override { return DrivePath(dir_); }
    bool CaseSensitive() const override { return true; }
    void LetTimePass(int milliseconds) override { Wait(milliseconds); }
    double Seconds() override { return SteadySeconds(); }
    void DuringWait(int milliseconds, std::function<void()> act) override { acts_.Add(milliseconds, std::move(act)); }
    void Settle() override { acts_.Settle(); }
    bool SetAccess(const std::string& path, unsigned bits) override {
        return ::chmod(HostPath(path).c_str(), static_cast<mode_t>(bits)) == 0;
    }
    std::optional<unsigned> Access(const std::string& path) override {
        struct stat st {};
        if (::stat(HostPath(path).c_str(), &st) != 0) return std::nullopt;
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
        return static_cast<unsigned>(st.st_mode & 07777);
    }
    // 01777: everyone may read, write and enter, and the sticky bit stops users removing others'
    // files.
    bool ShareWithOthers(const std::string& folder) override { return ::chmod(HostPath(folder).c_str(), 01777) == 0; }
    bool PlantLink(const std::string& path, const std::string& target) override {
        // symlink takes the target first, then the path of the new link.
        return ::symlink(HostPath(target).c_str(), HostPath(path).c_str()) == 0;
    }

private:
    PosixBackend backend_;
    std::string dir_;
    Acts acts_;
};

#endif

}  // namespace

std::unique_ptr<ConformanceHost> MakeMemoryConformanceHost() { return std::make_unique<MemoryHost>(); }

std::unique_ptr<ConformanceHost> MakeNativeConformanceHost() {
#ifdef _WIN32
    return std::make_unique<Win32Host>();
#else
    return std::make_unique<PosixHost>();
#endif
}

}  // namespace Platform
