// One suite of the file behaviour that every backend owes the system, run
// against the memory backend and against the backend of the host the tests
// are built for (posix on Linux, win32 on Windows), each in a folder of its
// own.
//
// A test reaches the backend through the platform layer's free functions
// (the backend is installed for the test) and through the few host-side
// acts below that the platform layer does not offer: setting access bits,
// letting other users write a folder, planting a symbolic link. Where a
// backend has no such thing, the act answers false and the test says so
// and skips that part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/backend.h"

namespace Platform {

class ConformanceHost {
public:
    virtual ~ConformanceHost() = default;

    // The backend under test; the suite installs it.
    virtual Backend& Machine() = 0;
    // The path text of an empty folder that the test owns; it is gone after
    // the host is destroyed.
    virtual std::string Folder() const = 0;
    // True when two names that differ in letter case name two files.
    virtual bool CaseSensitive() const = 0;
    // Lets `milliseconds` of the backend's time pass (a real wait on a host,
    // a move of the clock in memory).
    virtual void LetTimePass(int milliseconds) = 0;

    // A reading of the backend's clock in seconds, for measuring waits (the
    // host's steady clock; the machine's clock in memory).
    virtual double Seconds() = 0;
    // Plays another program that does `act` `milliseconds` from now, while
    // the test's thread goes on (and waits): on a thread of its own on a
    // host, scheduled on the clock in memory. `act` reaches the files
    // through Machine() only, never through the file numbers of the
    // platform layer, which belong to the test's thread.
    virtual void DuringWait(int milliseconds, std::function<void()> act) = 0;
    // Waits until every act of DuringWait has been done.
    virtual void Settle() = 0;

    // Permission bits of the POSIX kind; false or empty where the backend
    // keeps none.
    virtual bool SetAccess(const std::string& path, unsigned bits) = 0;
    virtual std::optional<unsigned> Access(const std::string& path) = 0;
    // Makes the folder one that other users can write (as /tmp); false
    // where the backend has no other users.
    virtual bool ShareWithOthers(const std::string& folder) = 0;
    // Puts a symbolic link at `path` that points to `target`; false where
    // the backend has no links.
    virtual bool PlantLink(const std::string& path, const std::string& target) = 0;
};

std::unique_ptr<ConformanceHost> MakeMemoryConformanceHost();
// The backend of the host the tests are built for.
std::unique_ptr<ConformanceHost> MakeNativeConformanceHost();

}  // namespace Platform
