// The housekeeping keys of a databank: "INTERNAL FLAG" ("EXISTS!" for a
// live databank, "DELETED!" for one deleted but kept), "TDS" (when it was
// first marked) and "Unreal delete" ("YES" turns deletion into marking).
//
// A databank that MarkDatabank creates is written beside its path and put
// in place in one step, so a reader never finds it half written; like every
// write of this program it holds the databank's swap file meanwhile.
#include <cstdio>

#include "data/caches.h"
#include "data/data.h"
#include "data/databank_format.h"
#include "data/store.h"
#include "file/format/text.h"
#include "platform/platform.h"

namespace Data {
namespace {

// "hh:mm:ss mm-dd-yyyy" of one reading of the clock: the log line's time
// and date texts, time first.
std::string TimeAndDateNow() {
    const Platform::LocalTime t = Platform::Now();
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d-%02d-%04d", t.hour, t.minute, t.second, t.month, t.day,
                  t.year);
    return text;
}

enum class Created { Yes, No, AppearedMeanwhile };

// Creates the databank with its two marking lines, unless a file of the
// path exists by the time the new file would be put in place.
Created CreateMarked(const std::string& name, const std::string& path) {
    const SwapClaim claim = ClaimSwap(name);
    Created result = Created::No;
    if (Platform::FileExists(path)) {
        result = Created::AppearedMeanwhile;
    } else {
        const std::string fresh = path + Format::NewContentSuffix;
        const int file = Platform::Open(fresh, Platform::OpenMode::Write);
        if (file != 0) {
            const bool written = WriteDatabankLine(file, Format::NewMarkFlagLine) &&
                                 WriteDatabankLine(file, Format::NewMarkStampStart + TimeAndDateNow()) &&
                                 Platform::Flush(file);
            const bool closed = Platform::Close(file);
            if (written && closed && Platform::RenameFile(fresh, path)) {
                result = Created::Yes;
            } else {
                Platform::DeleteFile(fresh);
                if (Platform::FileExists(path)) result = Created::AppearedMeanwhile;
            }
        }
    }
    ReleaseSwap(claim);
    return result;
}

}  // namespace

void MarkDatabank(const std::string& name) {
    const std::string path = ResolveDatabankPath(name);
    if (path.empty() || path.back() == '\\') return;  // names no databank
    if (!Platform::FileExists(path)) {
        // A databank that another program made meanwhile is marked as an
        // existing one below.
        if (CreateMarked(name, path) != Created::AppearedMeanwhile) return;
    }

    if (Query(name, Format::MarkedKey).empty()) {
        // Taken before the Set changes the file.
        const std::string lastWrite = FileDateTimeText(path);
        if (!lastWrite.empty()) Set(name, Format::MarkedKey, lastWrite);
    }

    const std::string flag = Query(name, Format::FlagKey);
    if (flag == Format::FlagExists) return;
    // Set takes a value that differs only in case for one already recorded
    // and writes nothing; the flag then goes first, so that it is written
    // anew as "EXISTS!".
    if (Text::EqualNoCase(flag, Format::FlagExists)) RemoveEntry(name, Format::FlagKey);
    Set(name, Format::FlagKey, std::string(Format::FlagExists));
}

void DeleteDatabank(const std::string& name) {
    const std::string path = ResolveDatabankPath(name);
    if (!Platform::FileExists(path)) return;

    if (Text::EqualNoCase(Text::Trim(Query(name, Format::UnrealDeleteKey)), Format::UnrealDeleteYes)) {
        Set(name, Format::FlagKey, std::string(Format::FlagDeleted));
        return;
    }
    // Not while another writer of this program rewrites it: its new content
    // would bring the databank back.
    const SwapClaim claim = ClaimSwap(name);
    Platform::DeleteFile(path);
    ReleaseSwap(claim);
}

}  // namespace Data
