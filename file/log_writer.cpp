// The File module's log writer and the start-up rotation of "QMB_use.log".
#include <string>

#include "file/file.h"
#include "file/format/log_format.h"
#include "platform/platform.h"

namespace File {

bool InterfaceLogEnabled = false;

void WriteLog(const std::string& name, const std::string& message) {
    std::string path = name;
    // A bare name lies in the run directory.
    if (path.find(':') == std::string::npos) path = Platform::RunDirectory() + "\\" + path;
    // The test looks at the whole text, so a full stop in the run directory
    // counts as well.
    if (path.find('.') == std::string::npos) path += ".log";
    AppendLine(path, LogLine(message));
}

void AppendLine(const std::string& path, const std::string& line) {
    AppendLineTo(ResolveInterfacePath(path), line);
}

void RotateInterfaceLog(bool keep) {
    RotateLogFile(Platform::RunDirectory() + "\\QMB_use.log", keep);
    InterfaceLogEnabled = true;
}

}  // namespace File
