// The File module's temporary directory and the resolution of the names that
// its callers give. The twin of the Data module's InitDatabankAccess and
// ResolveDatabankPath, with three differences: no run directory is stored
// (the platform is asked at every resolution), the memo is always in use,
// and the announcement goes to "QMB_use.log".
#include <string>

#include "data/data.h"
#include "file/file.h"
#include "platform/platform.h"

namespace File {

std::string InterfaceTempDir;
std::string InterfaceSharedTempDir;
bool InterfaceInitialising = false;
std::string LastInterfaceName;
std::string LastInterfacePath;

void ResetModuleState() {
    InterfaceLogEnabled = false;
    InterfaceTempDir.clear();
    InterfaceSharedTempDir.clear();
    InterfaceInitialising = false;
    LastInterfaceName.clear();
    LastInterfacePath.clear();
}

void InitInterfaceFileAccess() {
    InterfaceInitialising = true;
    InterfaceTempDir = Data::Query(Data::MasterDatabank, "Temporary path");
    bool writeBack = false;
    if (InterfaceTempDir.empty()) {
        InterfaceTempDir = Platform::GetEnv("QIRO");
        writeBack = true;
    }
    if (InterfaceTempDir.empty()) InterfaceTempDir = Platform::GetEnv("TEMP");
    if (InterfaceTempDir.empty()) InterfaceTempDir = Platform::GetEnv("TMP");
    if (InterfaceTempDir.empty()) InterfaceTempDir = Platform::RunDirectory();
    // A folder that others can write is no place for this user's files:
    // anyone could plant a file or a link at a name chosen here. This
    // user's private folder inside it serves instead.
    InterfaceSharedTempDir.clear();
    if (Platform::OthersCanWrite(InterfaceTempDir)) {
        InterfaceSharedTempDir = InterfaceTempDir;
        InterfaceTempDir = Platform::PrivateFolder(InterfaceSharedTempDir);
        if (InterfaceTempDir.empty()) InterfaceTempDir = Platform::RunDirectory();
    }
    // Written whenever the master databank gave nothing, whichever source
    // chose the directory. A copy goes to Set, so that the module's own text
    // never receives filler spaces.
    if (writeBack) Data::Set(Data::MasterDatabank, "Temporary path", std::string(InterfaceTempDir));
    if (InterfaceLogEnabled) {
        WriteLog("QMB_use.log", "Innitialized interface file access with tempdir [" + InterfaceTempDir + "]");
        WriteLog("QMB_use.log", "   ");
    }
    InterfaceInitialising = false;
}

std::string ResolveInterfacePath(const std::string& name) {
    if (name == LastInterfaceName) return LastInterfacePath;
    // The caller's text may be one of the memo's own variables.
    const std::string asked = name;
    if (InterfaceTempDir.empty() && !InterfaceInitialising) InitInterfaceFileAccess();
    std::string path = asked;
    if (path.find(':') == std::string::npos) path = Platform::RunDirectory() + "\\" + path;
    // Tested after the run directory went in front: only a name with a colon,
    // or a run directory on a network share, starts with a backslash here.
    if (!path.empty() && path[0] == '\\') path = InterfaceTempDir + path;
    LastInterfaceName = asked;
    LastInterfacePath = path;
    return path;
}

}  // namespace File
