// Interface files and logs: the File module's log writer, its temporary
// directory and the resolution of the names its callers give.
//
// Failures never reach the caller: a step that fails is skipped. Diagnostics
// go to "QMB_use.log" in the run directory while InterfaceLogEnabled is true.
// Thread-safety: one thread.
#pragma once

#include <string>

namespace File {

// ------------------------------------------------------------ module state
extern bool InterfaceLogEnabled;        // write "QMB_use.log"; set by RotateInterfaceLog
extern std::string InterfaceTempDir;    // empty until InitInterfaceFileAccess
extern bool InterfaceInitialising;      // true while InitInterfaceFileAccess runs
extern std::string LastInterfaceName;   // memo of ResolveInterfacePath
extern std::string LastInterfacePath;

// Puts every module variable back to its start value. For tests and tools.
void ResetModuleState();

// ----------------------------------------------------------------- logging
// Appends a log line with the message to the named log: a name without ":"
// lies in the run directory, and one without "." gets ".log".
void WriteLog(const std::string& name, const std::string& message);
// Appends the line and CR LF to the file that ResolveInterfacePath gives.
void AppendLine(const std::string& path, const std::string& line);
// Rotates "QMB_use.log" and switches it on.
void RotateInterfaceLog(bool keep);

// -------------------------------------------------- paths and temp folder
void InitInterfaceFileAccess();
std::string ResolveInterfacePath(const std::string& name);

}  // namespace File
