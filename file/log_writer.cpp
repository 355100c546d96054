// The File module's log writer and the start-up rotation of "QMB_use.log".
#include <string>

#include "file/file.h"
#include "format/append.h"
#include "format/log_format.h"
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
    // Checked: a line that cannot be written whole is cut back, so a full
    // disk leaves no torn line for the next one to join. A log line that is
    // lost is not reported further; the log is a diagnostic.
    std::string reason;
    int fileNumber = 0;
    AppendChecked(ResolveInterfacePath(path), line + "\r\n", false, reason, fileNumber);
}

void RotateInterfaceLog(bool keep) {
    RotateLogFile(Platform::RunDirectory() + "\\QMB_use.log", keep);
    InterfaceLogEnabled = true;
}

}  // namespace File
