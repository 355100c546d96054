#include "window.h"

#include <limits>
#include <optional>

#include "data/data.h"
#include "file/file.h"
#include "format/text.h"
#include "platform/platform.h"
#include "status/status.h"
#include "window_follow.h"
#include "window_view.h"

namespace Window {

using Platform::Control;
using Platform::Edge;

std::string SettingsPath;

namespace {

bool merging = false;

// The failures of the merge just ended, one message box for them all;
// false when there were none.
bool ShowFailures() {
    std::string text;
    for (const Merge::Message& message : MergeMessages) {
        if (!Merge::IsFailure(message)) continue;
        if (!text.empty()) text += "\r\n";
        text += Merge::MessageText(message, message.path);
    }
    if (!text.empty()) Platform::MessageBox(text, AppId);
    return !text.empty();
}

// A drop of files that gave no entry at all: which files, and why.
void ShowNoEntry() {
    if (LastMerge.files == 0 || LastMerge.entries > 0 || LastMerge.stopped) return;
    std::string text = "The dropped files gave no entry to merge:";
    for (const Merge::InputReport& input : LastMerge.inputs) {
        std::string why = !input.read        ? "cannot be read: " + input.reason
                          : input.bytes == 0 ? std::string("empty")
                                             : std::string();
        for (const Merge::Message& message : MergeMessages)
            if (why.empty() && message.path == input.path && message.kind == Merge::Told::NoEntry) {
                // The note without its "plaitor: PATH: " in front.
                const std::string head = "plaitor: " + message.path + ": ";
                why = Merge::MessageText(message, message.path).substr(head.size());
            }
        text += "\r\n" + input.path + ": " + (why.empty() ? std::string("no entry") : why);
    }
    if (!LastMerge.timeOrder)
        text += std::string("\r\nLogs whose lines hold no '|' merge by their time stamps with \"") + MergeOrderKey +
                "=time\" in " + SettingsFileName + ".";
    Platform::MessageBox(text, AppId);
}

void Place(Control control, const Placement& placement) {
    Platform::SetGeometry(control, Edge::Left, placement.left);
    Platform::SetGeometry(control, Edge::Top, placement.top);
    Platform::SetGeometry(control, Edge::Width, placement.width);
    Platform::SetGeometry(control, Edge::Height, placement.height);
}

// Sets one edge to a value worked out in 64 bits; a value that does not fit
// fails like a negative size does.
void SetEdge(Control control, Edge edge, std::int64_t twips) {
    if (twips < std::numeric_limits<std::int32_t>::min() || twips > std::numeric_limits<std::int32_t>::max()) return;
    Platform::SetGeometry(control, edge, static_cast<std::int32_t>(twips));
}

std::int64_t Get(Control control, Edge edge) { return Platform::GetGeometry(control, edge); }

}  // namespace

void ApplyDesign() {
    Platform::SetGeometry(Control::Window, Edge::Width, DesignWidth);
    Platform::SetGeometry(Control::Window, Edge::Height, DesignHeight);
    Place(Control::ListBox, ListBoxDesign);
    Place(Control::TextBox, TextBoxDesign);
    Place(Control::Label, LabelDesign);
    Platform::ListClear();
    Platform::SetVisible(Control::ListBox, false);
    Platform::TextBoxSet("");
    Platform::SetVisible(Control::TextBox, true);
    Platform::SetCaption(Control::Label, CaptionIdle);
    Platform::SetVisible(Control::Label, true);
}

void Form_Load() {
    Data::RotateIOLog(true);
    File::RotateInterfaceLog(true);
    STATUS::RotateStatusLog(false);
    File::InitInterfaceFileAccess();
    Data::InitDatabankAccess();
    STATUS::InitStatus();
    STATUS::RegisterApplication(AppName);
    STATUS::SetAdditionalInfo(AppName, "ID", AppId);
    STATUS::SetAdditionalInfo(AppName, "Author", AuthorCredit);

    SettingsPath = Data::Query(Data::MasterDatabank, SettingsKey);
    if (SettingsPath.empty()) {
        SettingsPath = Platform::RunDirectory() + "\\" + SettingsFileName;
        Data::Set(Data::MasterDatabank, SettingsKey, std::string(SettingsPath));
    }

    // A text without a leading number gives 0; a state other than 0, 1 or
    // 2 cannot be set and the window keeps the one it has.
    std::optional<std::int32_t> state =
        Text::RoundToInt32(Text::LeadingNumber(Data::Query(SettingsPath, WindowStateKey)));
    if (state) Platform::SetWindowState(*state);

    Platform::SetCaption(Control::Window, AppId);

    if (Platform::GetWindowState() == Platform::StateMinimised) return;
    Platform::ShowWindow();
    Platform::DoEvents();
}

void Form_Resize() {
    Data::Set(SettingsPath, WindowStateKey, Text::Decimal(Platform::GetWindowState()));

    std::int64_t width = Get(Control::Window, Edge::Width);
    std::int64_t height = Get(Control::Window, Edge::Height);
    SetEdge(Control::TextBox, Edge::Width, width - 3 * Get(Control::TextBox, Edge::Left));
    SetEdge(Control::TextBox, Edge::Height, height - 7 * Get(Control::TextBox, Edge::Top));
    SetEdge(Control::ListBox, Edge::Width, width - 3 * Get(Control::ListBox, Edge::Left));
    SetEdge(Control::ListBox, Edge::Height, height - 5 * Get(Control::ListBox, Edge::Top));
    // Follows the text box's height as it now is: when its step was skipped,
    // the height it kept.
    SetEdge(Control::Label, Edge::Top, Get(Control::TextBox, Edge::Height) + 2 * Get(Control::TextBox, Edge::Top));
}

void Form_Unload() {
    // Every entry of the followed files complete by now is written.
    StopFollowing();
    STATUS::UnregisterApplication(AppName);
    Platform::EndProgram();
}

bool Drop(Control control, const DropData& data) {
    if (control != Control::ListBox && control != Control::TextBox) return false;
    if (merging || Finding() || Platform::ProgramEnded()) return false;
    merging = true;
    struct Done {
        ~Done() { merging = false; }
    } done;
    if (control == Control::ListBox)
        ListBox_OLEDragDrop(data);
    else
        TextBox_OLEDragDrop(data);
    if (!Platform::ProgramEnded() && !ShowFailures()) ShowNoEntry();
    return true;
}

bool MergeRunning() { return merging; }

void ResetModuleState() {
    SettingsPath.clear();
    merging = false;
    ResetViewState();
    ResetFollowState();
}

}  // namespace Window
