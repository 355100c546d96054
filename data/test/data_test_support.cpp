/*
 * Helpers for the databank tests: a fixture that gives each test a fresh Data module on an
 * installed memory backend, with the temporary folder made and named in the master databank, and
 * readers for file bytes and log messages.
 */
#include "test/data_test_support.h"

#include "platform/platform.h"

namespace DataTest {

std::vector<std::string> MessagesOf(const std::string& logBytes) {
    std::vector<std::string> messages;
    std::size_t at = 0;
    while (at < logBytes.size()) {
        std::size_t end = logBytes.find("\r\n", at);
        if (end == std::string::npos) end = logBytes.size();
        const std::string line = logBytes.substr(at, end - at);
        const std::size_t bar = line.find("| ");
        messages.push_back(bar == std::string::npos ? "<no bar: " + line + ">" : line.substr(bar + 2));
        // Skips the CR LF; when the last line has none, end is the size, so at passes it and the
        // loop stops.
        at = end + 2;
    }
    return messages;
}

void MemoryDatabank::SetUp() {
    Data::ResetModuleState();
    Platform::InstallBackend(&machine);
    machine.AddDirectory(TempDir);
    machine.PutFile("C:\\FileLoc", "Temporary path=" + TempDir + "\r\n");
}

void MemoryDatabank::TearDown() {
    Platform::ForgetOpenFiles();
    Data::ResetModuleState();
}

void MemoryDatabank::Start() {
    Data::InitDatabankAccess();
    Data::RotateIOLog(false);
}

std::string MemoryDatabank::Bytes(const std::string& path) const {
    return machine.FileBytes(path).value_or("<missing>");
}

std::vector<std::string> MemoryDatabank::Messages() const { return MessagesOf(machine.FileBytes(IOLog).value_or("")); }

void MemoryDatabank::ClearLog() {
    // Only empties a log that exists, so no log file is made here.
    if (machine.FileBytes(IOLog)) machine.PutFile(IOLog, "");
}

}  // namespace DataTest
