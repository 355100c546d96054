// databank_bench: what a Query costs on real files.
//
//   - a Query answered from the read cache, against a plain stat(2) of the
//     same file (a cache hit costs one existence test and one stamp);
//   - a Query that scans the file to its last line (caches off), against
//     reading the whole file once.
//
// Usage: databank_bench [LINES] [ROUNDS]. Works in a temporary folder and
// prints nanoseconds per call and the ratios. Not run by the tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "caches.h"
#include "data/data.h"
#include "platform/platform.h"
#include "platform/posix.h"

namespace {

// Nanoseconds per call of `body` over `rounds` calls (after a warm-up).
double NanosPerCall(long rounds, const std::function<void()>& body) {
    for (long i = 0; i < rounds / 10 + 1; ++i) body();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) body();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(rounds);
}

volatile long sink = 0;

// Keeps a result alive so that the measured call is not optimised away.
void Keep(long value) { sink = sink + value; }

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 200;
    const long rounds = argc > 2 ? std::atol(argv[2]) : 100000;

    char pattern[] = "/tmp/plaitor-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string host = pattern;
    std::filesystem::create_directories(host + "/run");
    std::filesystem::create_directories(host + "/c");
    setenv("PLAITOR_RUN_DIR", (host + "/run").c_str(), 1);
    setenv("PLAITOR_DRIVE_C", (host + "/c").c_str(), 1);
    setenv("QIRO", host.c_str(), 1);

    const std::string file = host + "/run/Bench.cfg";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < lines; ++i) out << "Setting number " << i << " = some value of the setting " << i << "\r\n";
    }
    const std::string lastKey = "Setting number " + std::to_string(lines - 1);

    Platform::PosixBackend backend;
    Platform::InstallBackend(&backend);
    Data::InitDatabankAccess();
    const std::string path = Data::ResolveDatabankPath("Bench.cfg");
    if (Data::Query("Bench.cfg", lastKey).empty()) {
        std::fprintf(stderr, "databank_bench: the key was not found\n");
        return 1;
    }

    // Cache hit against stat.
    const double hit = NanosPerCall(rounds, [&] { Keep(static_cast<long>(Data::Query("Bench.cfg", lastKey).size())); });
    const double stats = NanosPerCall(rounds, [&] {
        struct stat st {};
        Keep(::stat(file.c_str(), &st));
    });
    const double exists = NanosPerCall(rounds, [&] { Keep(Platform::FileExists(path)); });
    const double stamp = NanosPerCall(rounds, [&] { Keep(static_cast<long>(Data::MakeStamp(path)->size())); });

    // Scan against one read of the whole file.
    Data::NoCache = true;
    const long scanRounds = rounds / 10 + 1;
    const double scan =
        NanosPerCall(scanRounds, [&] { Keep(static_cast<long>(Data::Query("Bench.cfg", lastKey).size())); });
    const double readOnce = NanosPerCall(scanRounds, [&] {
        char buffer[65536];
        int fd = ::open(file.c_str(), O_RDONLY);
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) Keep(got);
        ::close(fd);
    });
    const double readAll = NanosPerCall(scanRounds, [&] { Keep(static_cast<long>(Platform::ReadAll(path)->size())); });

    const auto bytes = std::filesystem::file_size(file);
    std::printf("databank: %d lines, %ju bytes; %ld rounds (%ld for scans)\n", lines,
                static_cast<std::uintmax_t>(bytes), rounds, scanRounds);
    std::printf("  Query from the read cache   %10.0f ns\n", hit);
    std::printf("    of which existence test   %10.0f ns\n", exists);
    std::printf("    of which stamp            %10.0f ns\n", stamp);
    std::printf("  stat(2) of the file         %10.0f ns   cache hit / stat = %.2f\n", stats, hit / stats);
    std::printf("  Query scanning to the end   %10.0f ns\n", scan);
    std::printf("  open+read+close of the file %10.0f ns   scan / read once = %.2f\n", readOnce, scan / readOnce);
    std::printf("  Platform::ReadAll           %10.0f ns   scan / ReadAll   = %.2f\n", readAll, scan / readAll);
    std::printf("  scan / cache hit            %10.2f\n", scan / hit);

    std::filesystem::remove_all(host);
    return 0;
}
