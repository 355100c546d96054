// The checked append of the log writer and the message files.
#include "format/append.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace File {
namespace {

// True when a file of `length` bytes (more than 0) ends with a line end as
// the readers see one: CR, or CR LF. A LF alone ends no line.
bool EndsWithLineEnd(const std::string& path, std::int64_t length) {
    const int file = Platform::Open(path, Platform::OpenMode::Binary);
    if (file == 0) return true;  // cannot look: add nothing
    char last = '\r';
    char before = '\r';
    Platform::GetByte(file, length, last);
    if (length > 1) Platform::GetByte(file, length - 1, before);
    Platform::CloseQuietly(file);
    return last == '\r' || (last == '\n' && before == '\r');
}

// Undoes an append whose file is closed already: cuts the file back to
// `oldLength` when it holds exactly the bytes of this append beyond it (a
// program of the family that takes no lock may have appended since; its
// bytes are not cut). Removes a file that the append created and that is
// empty again.
void CutBackClosed(const std::string& path, std::int64_t oldLength, std::int64_t appended, bool created) {
    if (Platform::FileLength(path) == oldLength + appended) {
        const int file = Platform::Open(path, Platform::OpenMode::Binary);
        if (file != 0) {
            (void)Platform::SetLength(file, oldLength);
            Platform::CloseQuietly(file);
        }
    }
    if (created && Platform::FileLength(path) == 0) Platform::DeleteFile(path);
}

}  // namespace

bool AppendChecked(const std::string& path, const std::string& text, bool durable, std::string& reason,
                   int& fileNumber) {
    reason.clear();
    const bool created = Platform::KindOf(path) == Platform::PathKind::Missing;
    fileNumber = Platform::Open(path, Platform::OpenMode::Append);
    if (fileNumber == 0) {
        reason = Platform::LastError();
        return false;
    }
    const int file = fileNumber;
    const std::int64_t oldLength = created ? 0 : Platform::FileLength(path).value_or(0);
    std::string bytes;
    if (oldLength > 0 && !EndsWithLineEnd(path, oldLength)) bytes = "\r\n";
    bytes += text;

    // Write and flush; the first failure cuts the file back while it is open.
    bool done = Platform::WriteText(file, bytes);
    if (done && durable) done = Platform::Flush(file);
    if (!done) {
        reason = Platform::LastError();
        (void)Platform::SetLength(file, oldLength);
        Platform::CloseQuietly(file);
        if (created && Platform::FileLength(path) == 0) Platform::DeleteFile(path);
        return false;
    }
    if (!Platform::Close(file)) {
        // The host may have dropped bytes at the close: nothing says which,
        // so the append is undone as a whole.
        reason = Platform::LastError();
        CutBackClosed(path, oldLength, static_cast<std::int64_t>(bytes.size()), created);
        return false;
    }
    return true;
}

}  // namespace File
