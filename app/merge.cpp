#include "app/merge.h"

#include "platform/platform.h"
#include "platform/ui.h"

namespace Window {

using Platform::Control;

std::string CombinedOverride;
bool OpenCombined = true;

namespace {

// Yields once; true when the program is still to go on.
bool Yield() {
    Platform::DoEvents();
    return !Platform::ProgramEnded();
}

void ShowList() {
    Platform::SetVisible(Control::ListBox, true);
    Platform::SetVisible(Control::TextBox, false);
}

}  // namespace

bool StartsEntry(std::string_view line) {
    return line.find('|') != std::string_view::npos && line.find("|  ") == std::string_view::npos;
}

std::string_view EntryKey(std::string_view entry) { return entry.substr(0, entry.find('|')); }

std::string CombinedPath() {
    if (!CombinedOverride.empty()) return CombinedOverride;
    return Platform::RunDirectory() + "\\" + CombinedName;
}

void TextBox_OLEDragDrop(const DropData& data) {
    Platform::SetCaption(Control::Label, CaptionReceiving);
    Platform::ListClear();
    for (const std::string& path : data.files) {
        AddLogFile(path);
        if (Platform::ProgramEnded()) return;
    }
    ReconstructSeries();
    StoreToFile();
    if (Platform::ProgramEnded()) return;
    Platform::SetCaption(Control::Label, CaptionIdle);
}

void ListBox_OLEDragDrop(const DropData& data) { TextBox_OLEDragDrop(data); }

void AddLogFile(const std::string& path) {
    Platform::SetCaption(Control::Label, CaptionAdding + path);
    ShowList();
    int file = Platform::Open(path, Platform::OpenMode::Read);
    if (file == 0) return;
    std::string line;
    while (!Platform::AtEnd(file)) {
        if (!Platform::ReadLine(file, line)) break;
        if (StartsEntry(line)) {
            Platform::ListAppend(line);
        } else {
            std::int64_t last = Platform::ListCount() - 1;
            if (last >= 0) Platform::ListReplace(last, Platform::ListRow(last) + "\r\n" + line);
        }
        if (!Yield()) break;
    }
    Platform::Close(file);
}

void ReconstructSeries() {
    Platform::SetCaption(Control::Label, CaptionReconstructing);
    ShowList();
    std::int64_t n = Platform::ListCount();
    for (std::int64_t i = 0; i < n; ++i) {
        Platform::ListSelect(i);
        for (std::int64_t j = 0; j < n; ++j) {
            if (j == i) continue;
            std::string rowI = Platform::ListRow(i);
            std::string rowJ = Platform::ListRow(j);
            // Plain byte order: characters compare by their unsigned codes.
            if (EntryKey(rowI) < EntryKey(rowJ)) {
                Platform::ListReplace(i, rowJ);
                Platform::ListReplace(j, rowI);
            }
        }
    }
}

void StoreToFile() {
    Platform::SetCaption(Control::Label, CaptionStoring);
    std::string path = CombinedPath();
    int file = Platform::Open(path, Platform::OpenMode::Write);
    std::int64_t n = Platform::ListCount();
    for (std::int64_t i = 0; i < n; ++i) {
        Platform::WriteLine(file, Platform::ListRow(i));
        if (!Yield()) {
            Platform::Close(file);
            return;
        }
    }
    Platform::Close(file);
    if (OpenCombined) Platform::Shell("Start " + path, Platform::StyleMinimisedNoFocus);
}

void ShowCombined() {
    Platform::SetCaption(Control::Label, CaptionReconfiguring);
    Platform::TextBoxSet("");
    std::int64_t n = Platform::ListCount();
    for (std::int64_t i = 0; i < n; ++i) {
        Platform::TextBoxSet(Platform::TextBoxGet() + Platform::ListRow(i) + "\r\n");
        if (!Yield()) return;
    }
    Platform::SetVisible(Control::ListBox, false);
    Platform::SetVisible(Control::TextBox, true);
}

}  // namespace Window
