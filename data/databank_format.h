// The fixed texts of the databank store: the databank file format, the names
// of the files the store keeps beside its databanks, and the messages that
// it writes to "Database_IO.log". The family's other programs read these
// files and logs too, so every text here is kept letter for letter.
#pragma once

namespace Data::Format {

// ------------------------------------------------------------- file format
// Every line written to a databank ends with CR LF. Readers are tolerant: a
// line also ends at a lone CR or a lone LF.
inline constexpr const char* LineEnd = "\r\n";
inline constexpr char KeySeparator = '=';

// ------------------------------------------------------------------ names
inline constexpr const char* IOLogName = "Database_IO.log";

// Swap file of a rewrite: DataTempDir + "\DSP." + folder + "." + file + ".TMP".
inline constexpr const char* SwapPrefix = "\\DSP.";
inline constexpr const char* SwapSuffix = ".TMP";
inline constexpr const char* SwapRootFolder = "Root";

// The line in a swap file of this program, followed by the databank path
// and CR LF: the family's other programs only test that the file exists;
// this program's writers tell by it that the swap file is theirs.
inline constexpr const char* SwapMarkerStart = "Swap file of plaitor for ";
// Further lines of it: the new file that the write fills, so that a writer
// that finds the swap file left behind deletes it too.
inline constexpr const char* SwapNewFileStart = "New content in ";

// ------------------------------------------------------------------ waits
// A swap file that stands longer than this is taken as left behind.
inline constexpr float SwapTimeoutSeconds = 7.0f;
// "Waiting..." lines come about once a second.
inline constexpr float SwapMessageIntervalSeconds = 1.0f;
// Pause between two tests of a swap file, in milliseconds.
inline constexpr int SwapPollMilliseconds = 1;

// --------------------------------------------------------------- messages
// Pieces of the messages; the operations join them with the values.
inline constexpr const char* MsgDatabase = "Database ";
inline constexpr const char* MsgSerial = " serial ";

// Initialisation.
inline constexpr const char* MsgInitTempDir = "Innitialized databank access with tempdir [";
inline constexpr const char* MsgInitRunPath = "], runpath [";
inline constexpr const char* MsgInitEnd = "]";
inline constexpr const char* MsgSeparatorLine = "   ";

// Query.
inline constexpr const char* MsgQuery = " Query [";
inline constexpr const char* MsgNotFound = "] ==>> DATABANK NOT FOUND!!";
inline constexpr const char* MsgFromWriteCache = "] ==>> DeCached from write cache [";
inline constexpr const char* MsgFromReadCache = "] ==>> DeCached from read cache [";
inline constexpr const char* MsgQueryResult = "] ==>> [";
inline constexpr const char* MsgClose = "]";

// RemoveEntry.
inline constexpr const char* MsgRemoveEntry = " RemoveEntry [";

// Set.
inline constexpr const char* MsgSet = " Set [";
inline constexpr const char* MsgSetValue = "], [";
inline constexpr const char* MsgAlreadyInWriteCache = "] value already recorded";
inline constexpr const char* MsgMethods = " Methods: ";
inline constexpr const char* MsgSwapSerial = " Swap serial ";
inline constexpr const char* MsgSetEnd = " Set";
inline constexpr const char* MsgBytesInscribed = " Bytes inscribed ";

// The methods text of Set.
inline constexpr const char* MethodRemoving = "Removing. ";
inline constexpr const char* MethodAppending = "Appending. ";
inline constexpr const char* MethodOverwriting = "Overwriting existant. ";
inline constexpr const char* MethodInscribing = "Inscribing. ";
inline constexpr const char* MethodEnlarged = "String enlarged (to ";
inline constexpr const char* MethodEnlargedEnd = " bytes). ";
inline constexpr const char* MethodStandard = "Doesn't fit in or is empty (using standard method). ";
inline constexpr const char* MethodAlreadyRecorded = " Value already recorded. Aborting write.";

// Swap allocation.
inline constexpr const char* MsgSwapConflict = "!!! Swap conflict [";
inline constexpr const char* MsgSwapWaiting = "] Waiting...";
inline constexpr const char* MsgSwapTimeout = "] TIMEOUT. File removed.";
inline constexpr const char* MsgDatabaseOpen = "Database [";
inline constexpr const char* MsgAllocatedSwap = "] ==>> allocated swap [";
// A swap file of this program whose writer is gone.
inline constexpr const char* MsgSwapLeftBehind = "] left behind by a writer that is gone. File removed.";

// A write that did not take place: "Database NAME ==>> cannot write [PATH]: REASON".
inline constexpr const char* MsgCannotWrite = " ==>> cannot write [";
inline constexpr const char* MsgCannotWriteReason = "]: ";
// A key or value that Set refuses.
inline constexpr const char* RefusedKeyLineEnd = "the key holds a line end (CR or LF)";
inline constexpr const char* RefusedKeyEquals = "the key holds \"=\"";
inline constexpr const char* RefusedValueLineEnd = "the value holds a line end (CR or LF)";

// Serial keys.
inline constexpr const char* MsgAppendSerial = " Append serial [";
inline constexpr const char* MsgAppendSerialValue = "] [";
inline constexpr const char* MsgFindSerial = " FindSerial ==>> [";
inline constexpr const char* MsgRemoveAllSerials = " RemoveAllSerials [";
inline constexpr const char* MsgRemoveAllSerialsNotFound = "] DATABANK NOT FOUND!!";
// The second message of RemoveAllSerials' rewrite starts the line: no blank
// in front of it, unlike Set's.
inline constexpr const char* MsgRemoveAllSerialsSwap = "Swap serial ";
inline constexpr const char* MsgRemoveAllSerialsEnd = " RemoveAllSerials";
inline constexpr const char* MsgSimpleAddSerial = " SimpleAddSerial [";
// RemoveSerial's one rewrite: "Database NAME serial N RemoveSerial [BASE]
// [VALUE] ==>> [HOLE] takes [MOVED] of [LASTKEY]", then "Swap serial M
// RemoveSerial".
inline constexpr const char* MsgRemoveSerial = " RemoveSerial [";
inline constexpr const char* MsgRemoveSerialHole = "] ==>> [";
inline constexpr const char* MsgRemoveSerialTakes = "] takes [";
inline constexpr const char* MsgRemoveSerialOf = "] of [";
inline constexpr const char* MsgRemoveSerialEnd = " RemoveSerial";

// Line queries and reverse lookup.
inline constexpr const char* MsgLineFromCache = " Query by linenumber [";
inline constexpr const char* MsgLineDeCached = "] ==>> DeCached [";
inline constexpr const char* MsgLineDeCachedSeparator = " = ";
inline constexpr const char* MsgQueryByLineNumber = " QueryByLineNumber [";
// Follows the file number at once, without a blank.
inline constexpr const char* MsgNumberOfLines = "(number of lines) ==>> [";
inline constexpr const char* MsgFindEntry = " FindEntry [";

// ------------------------------------------------------ housekeeping keys
inline constexpr const char* FlagKey = "INTERNAL FLAG";
inline constexpr const char* FlagExists = "EXISTS!";
inline constexpr const char* FlagDeleted = "DELETED!";
inline constexpr const char* MarkedKey = "TDS";
inline constexpr const char* UnrealDeleteKey = "Unreal delete";
inline constexpr const char* UnrealDeleteYes = "YES";
// The two lines of a databank made by MarkDatabank; the second is followed
// by the time (hh:mm:ss), one blank and the date (mm-dd-yyyy).
inline constexpr const char* NewMarkFlagLine = "INTERNAL FLAG = EXISTS!";
inline constexpr const char* NewMarkStampStart = "TDS = ";

}  // namespace Data::Format
