// Module state, databank paths, the Data module's initialisation and its
// I/O log "Database_IO.log".
#include "data/data.h"

#include "databank_format.h"
#include "format/log_format.h"
#include "platform/platform.h"
#include "store.h"

namespace Data {

std::string DataTempDir;
std::string DataRunDir;
bool DatabankInitialising = false;
std::string LastDatabankName;
std::string LastDatabankPath;
bool IOLogEnabled = false;
bool NoCache = false;
bool NoWriteCache = false;

namespace {

std::string IOLogPath() { return Platform::RunDirectory() + "\\" + Format::IOLogName; }

}  // namespace

void ResetModuleState() {
    DataTempDir.clear();
    DataRunDir.clear();
    DatabankInitialising = false;
    LastDatabankName.clear();
    LastDatabankPath.clear();
    IOLogEnabled = false;
    NoCache = false;
    NoWriteCache = false;
    ClearCaches();
    ResetStoreState();
}

std::string ResolveDatabankPath(const std::string& name) {
    // The memo holds one pair, stored only when a resolution completes: a
    // resolution nested in the initialisation below never sees half of one.
    if (!NoCache && name == LastDatabankName) return LastDatabankPath;

    if (DataTempDir.empty() && !DatabankInitialising) InitDatabankAccess();

    // The run directory goes first, so a name "\x" without ":" lands there
    // (with a doubled separator) once the run directory is known.
    std::string path = name;
    if (!DataRunDir.empty() && name.find(':') == std::string::npos) path = DataRunDir + "\\" + name;
    if (!path.empty() && path[0] == '\\') path = DataTempDir + path;

    if (!NoCache) {
        LastDatabankName = name;
        LastDatabankPath = path;
    }
    return path;
}

void InitDatabankAccess() {
    DatabankInitialising = true;

    DataTempDir = Query(MasterDatabank, "Temporary path");
    const bool writeBack = DataTempDir.empty();
    if (DataTempDir.empty()) DataTempDir = Platform::GetEnv("QIRO");
    if (DataTempDir.empty()) DataTempDir = Platform::GetEnv("TEMP");
    if (DataTempDir.empty()) DataTempDir = Platform::GetEnv("TMP");
    if (DataTempDir.empty()) DataTempDir = Platform::RunDirectory();
    // A folder that others can write (a shared temporary folder) is not used
    // directly: swap files go to a private folder of this user's inside it,
    // and that is the path recorded. A value found in the master databank
    // is the family's shared choice and is used as it is.
    if (writeBack && Platform::OthersCanWrite(DataTempDir)) {
        const std::string own = Platform::PrivateFolder(DataTempDir);
        DataTempDir = own.empty() ? Platform::RunDirectory() : own;
    }
    // A copy: filler spaces of an in-place write must not reach DataTempDir.
    if (writeBack) Set(MasterDatabank, "Temporary path", std::string(DataTempDir));

    DataRunDir = Platform::RunDirectory();

    if (IOLogEnabled) {
        WriteIOLog(std::string(Format::MsgInitTempDir) + DataTempDir + Format::MsgInitRunPath + DataRunDir +
                   Format::MsgInitEnd);
        WriteIOLog(Format::MsgSeparatorLine);
    }

    DatabankInitialising = false;
}

void WriteIOLog(const std::string& message) { File::AppendLineTo(IOLogPath(), File::LogLine(message)); }

void RotateIOLog(bool keep) {
    File::RotateLogFile(IOLogPath(), keep);
    IOLogEnabled = true;
}

}  // namespace Data
