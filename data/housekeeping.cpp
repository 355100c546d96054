// The housekeeping keys of a databank: "INTERNAL FLAG" ("EXISTS!" for a
// live databank, "DELETED!" for one deleted but kept), "TDS" (when it was
// first marked) and "Unreal delete" ("YES" turns deletion into marking).
//
// A databank that MarkDatabank creates is written beside its path and put
// in place in one step, so a reader never finds it half written. Both
// operations hold the databank's lock from their first read to their last
// write, so that each is one step among this program's processes; the Query
// and Set calls inside find the lock held by their own process.
#include <cstdio>

#include "caches.h"
#include "data/data.h"
#include "databank_format.h"
#include "format/text.h"
#include "platform/platform.h"
#include "store.h"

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
// path exists by the time the new file would be put in place. The caller
// holds the databank's lock.
Created CreateMarked(const std::string& name, const std::string& path) {
    if (Platform::FileExists(path)) return Created::AppearedMeanwhile;
    SwapClaim claim(name, path);
    if (!claim.Ok()) {
        NoteWriteFailure(name, path, claim.Reason());
        return Created::No;
    }
    const std::string content = std::string(Format::NewMarkFlagLine) + Format::LineEnd + Format::NewMarkStampStart +
                                TimeAndDateNow() + Format::LineEnd;
    std::string fresh;
    const int file = Platform::OpenNewBeside(path, fresh);
    if (file == 0) {
        NoteWriteFailure(name, path, Platform::LastError());
        return Created::No;
    }
    claim.NoteNewFile(fresh);
    std::string failure;
    if (!Platform::WriteText(file, content) || !Platform::Flush(file)) failure = Platform::LastError();
    if (!Platform::Close(file) && failure.empty()) failure = Platform::LastError();
    if (failure.empty() && Platform::RenameFile(fresh, path)) return Created::Yes;
    if (failure.empty()) failure = Platform::LastError();
    Platform::DeleteFile(fresh);
    if (Platform::FileExists(path)) return Created::AppearedMeanwhile;
    NoteWriteFailure(name, path, failure);
    return Created::No;
}

}  // namespace

void MarkDatabank(const std::string& name) {
    const std::string path = ResolveDatabankPath(name);
    if (path.empty() || path.back() == '\\') return;  // names no databank
    const DatabankLock lock(path, Platform::LockKind::Exclusive);
    if (!lock.Held()) {
        NoteWriteFailure(name, path, lock.Reason());
        return;
    }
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
    const DatabankLock lock(path, Platform::LockKind::Exclusive);
    if (!lock.Held()) {
        NoteWriteFailure(name, path, lock.Reason());
        return;
    }

    if (Text::EqualNoCase(Text::Trim(Query(name, Format::UnrealDeleteKey)), Format::UnrealDeleteYes)) {
        Set(name, Format::FlagKey, std::string(Format::FlagDeleted));
        return;
    }
    // Not while another writer of this program rewrites it: its new content
    // would bring the databank back.
    SwapClaim claim(name, path);
    if (!claim.Ok()) {
        NoteWriteFailure(name, path, claim.Reason());
    } else if (!Platform::DeleteFile(path) && Platform::FileExists(path)) {
        NoteWriteFailure(name, path, Platform::LastError());
    }
}

}  // namespace Data
