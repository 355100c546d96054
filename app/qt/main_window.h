// The program's window in Qt 6 Widgets: the Ui of platform/ui.h mapped onto
// real widgets. It holds no logic of its own: start-up, layout, drops and
// shutdown are the Window module's (app/window.h); this class forwards the
// widgets' events to it and carries out its calls.
//
// Twips map to pixels through the logical DPI of the window's screen (1440
// twips per inch). The list is a QListView over a model of the rows, the text
// box a QPlainTextEdit with both scroll bars, the status caption a QLabel
// that sizes itself to its text.
//
// Drops. The shown control (list or text box) takes any dropped data; the
// local files among it become the drop's paths (in drive form, as the system
// names files), and a drop without files (plain text, the window's own rows
// or text dragged back onto it) is a drop without files. The drop is
// accepted as a copy, so that a file manager never moves the files, and its
// merge runs from the event loop right after the drop event returns; the
// dropping program does not wait for the merge. While a merge is pending or
// under way, or a find runs, the controls refuse drags and drops.
//
// Closing. A close (the window's close button, the desktop's, or one of the
// signals of close_on_signals.h) runs Form_Unload, which ends the program:
// a merge under way stops at its next yield and the event loop ends. A close
// that comes before Form_Load has finished waits until it has.
#pragma once

#include <QMenu>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "window_menu.h"
#include "window_merge.h"

class QLabel;
class QLineEdit;
class QListView;
class QTimer;
class QPlainTextEdit;
class QDropEvent;
class QMimeData;

namespace PlaitorQt {

class RowModel;
class RowDelegate;
class OverviewStrip;

class MainWindow : public QWidget, public Platform::Ui {
public:
    MainWindow();
    ~MainWindow() override;

    // Runs Form_Load; then brings up a window that loading left hidden (the
    // minimised state), and carries out a close that came during loading.
    void Load();

    QListView* ListBox() const { return list_; }
    QPlainTextEdit* TextBox() const { return text_; }
    QLabel* Label() const { return label_; }
    RowModel* Rows() const { return rows_; }
    QWidget* FindBar() const { return findBar_; }
    QLineEdit* FindField() const { return findField_; }
    QLabel* FindNote() const { return findNote_; }
    OverviewStrip* Strip() const { return strip_; }
    // What the rows highlight now.
    QString Highlight() const { return highlight_; }

    // Whether the shown control takes a drag or drop now.
    bool AcceptsDrops() const;
    // The drop's files in drive form, in drop order; none for other data.
    static Window::DropData DropDataOf(const QMimeData* mime);
    // A host file's path in the core's form (as drops and dialogs give them).
    static std::string CorePath(const QString& file);

    // Called by the controls.
    void DragOver(QDropEvent* event);
    void Dropped(Platform::Control control, QDropEvent* event);

    // Platform::Ui
    std::int32_t GetGeometry(Platform::Control control, Platform::Edge edge) override;
    bool SetGeometry(Platform::Control control, Platform::Edge edge, std::int32_t twips) override;
    int GetWindowState() override;
    bool SetWindowState(int state) override;
    void ShowWindow() override;
    void SetCaption(Platform::Control control, const std::string& text) override;
    std::string GetCaption(Platform::Control control) override;
    void SetToolTip(Platform::Control control, const std::string& text) override;
    std::string GetToolTip(Platform::Control control) override;
    void SetVisible(Platform::Control control, bool visible) override;
    bool IsVisible(Platform::Control control) override;
    void ListClear() override;
    void ListAppend(const std::string& text) override;
    std::int64_t ListCount() override;
    std::string ListRow(std::int64_t index) override;
    bool ListReplace(std::int64_t index, const std::string& text) override;
    bool ListSelect(std::int64_t index) override;
    void ListAssign(std::shared_ptr<const Platform::RowSource> rows) override;
    std::shared_ptr<const Platform::RowSource> ListSource() override;
    void SetListHighlight(const std::string& text, bool matchCase) override;
    void ListSourceGrew() override;
    bool ListShowsEnd() override;
    void ListScrollToEnd() override;
    void StartTimer(int milliseconds, std::function<void()> tick) override;
    void StopTimer() override;
    void SetFindBarVisible(bool visible) override;
    bool FindBarVisible() override;
    std::string FindBarText() override;
    void SetFindBarNote(const std::string& text) override;
    std::string TextBoxGet() override;
    void TextBoxSet(const std::string& text) override;
    void MessageBox(const std::string& text, const std::string& title) override;
    std::vector<std::int64_t> ListSelection() override;
    std::vector<std::string> ChooseFiles(const std::string& title) override;
    void SetClipboardText(const std::string& text) override;

    // The list's context menu of these items (a command's number in each
    // action's data); the caller owns it.
    static QMenu* BuildContextMenu(const std::vector<Window::MenuItem>& items, QWidget* parent);
    void DoEvents() override;
    void EndProgram() override;
    bool ProgramEnded() override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Place of a control in twips: left, top, width, height.
    using Twips = std::array<std::int32_t, 4>;

    QWidget* WidgetOf(Platform::Control control) const;
    double Dpi(Platform::Edge edge) const;
    int ToPixels(std::int32_t twips, Platform::Edge edge) const;
    std::int32_t ToTwips(int pixels, Platform::Edge edge) const;
    void PlaceWidget(Platform::Control control);
    // Shows the overview strip when the rows tell their files, and lays the
    // list out again.
    void RefreshStrip();
    bool ForwardsResize() const;

    QListView* list_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* label_ = nullptr;
    RowModel* rows_ = nullptr;
    RowDelegate* delegate_ = nullptr;
    OverviewStrip* strip_ = nullptr;
    QWidget* findBar_ = nullptr;
    QLineEdit* findField_ = nullptr;
    QLabel* findNote_ = nullptr;
    QString highlight_;
    bool stripPending_ = false;
    QTimer* timer_ = nullptr;
    std::function<void()> tick_;
    std::map<Platform::Control, Twips> places_;
    std::map<Platform::Control, std::string> captions_;
    // The text last given to the text box and what the widget made of it,
    // so that reading it back gives the same bytes while nobody edited it.
    std::string textBytes_;
    QString textShown_;

    bool loadStarted_ = false;
    bool loaded_ = false;
    bool closePending_ = false;
    bool dropPending_ = false;
    bool ended_ = false;
};

}  // namespace PlaitorQt
