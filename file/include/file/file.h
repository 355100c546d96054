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
extern bool InterfaceLogEnabled;      // write "QMB_use.log"; set by RotateInterfaceLog
extern std::string InterfaceTempDir;  // empty until InitInterfaceFileAccess
// The folder that the temporary directory's rule chose when other users can
// write it; InterfaceTempDir is then this user's private folder inside it.
// Empty otherwise. Removals of older versions left their copies there.
extern std::string InterfaceSharedTempDir;
extern bool InterfaceInitialising;     // true while InitInterfaceFileAccess runs
extern std::string LastInterfaceName;  // memo of ResolveInterfacePath
extern std::string LastInterfacePath;

// Puts every module variable back to its start value. For tests and tools.
void ResetModuleState();

// ----------------------------------------------------------------- logging
// Appends a log line with the message to the named log: a name without ":"
// lies in the run directory, and one without "." gets ".log".
void WriteLog(const std::string& name, const std::string& message);
// Appends the line and CR LF to the file that ResolveInterfacePath gives.
// A line that cannot be written whole is cut back (no torn line stays), and
// a file whose last line has no line end gets one first.
void AppendLine(const std::string& path, const std::string& line);
// Rotates "QMB_use.log" and switches it on.
void RotateInterfaceLog(bool keep);

// -------------------------------------------------- paths and temp folder
// Chooses InterfaceTempDir: the master databank's "Temporary path", else
// "QIRO", "TEMP", "TMP", else the run directory; the choice is written back
// when the master databank had none. A folder that other users can write
// (as "/tmp") is not used directly: this user's private folder inside it
// (Platform::PrivateFolder) takes its place, and that is what is stored;
// when no private folder can be had, the run directory is used.
void InitInterfaceFileAccess();
std::string ResolveInterfacePath(const std::string& name);

}  // namespace File
