/*
 * Implements the core's Platform UI with Qt widgets: a row list, text box, status label, overview
 * strip and find bar. The core places controls in twips. SetGeometry stores them in places_, and
 * PlaceWidget converts them with the screen's logical DPI, sharing the list's place with the strip
 * at its right and the find bar at its bottom. Resizes, closes, drops, shortcuts and menu choices
 * go back to Window functions; drops and strip redraws run from the next turn of the event loop.
 * Resizes reach the core once Load has begun and closes once it has returned; after EndProgram
 * neither does, nor do drops.
 */
#include "qt/main_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <climits>
#include <cmath>

#include <algorithm>
#include <memory>
#include <utility>
#include "platform/posix.h"
#include "qt/list_view.h"
#include "qt/row_model.h"
#include "window.h"
#include "window_view.h"

namespace PlaitorQt {

using Platform::Control;
using Platform::Edge;

namespace {

// A control that hands every drag and drop to the window instead of
// handling it itself.
template <class Base>
class DropTarget : public Base {
public:
    // The Base widget is parented to the window. Its drag events go to MainWindow, so AcceptsDrops
    // alone decides for both controls.
    DropTarget(MainWindow* window, Control control) : Base(window), window_(window), control_(control) {}

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { window_->DragOver(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { window_->DragOver(event); }
    void dragLeaveEvent(QDragLeaveEvent* event) override { event->accept(); }
    // The drop carries the control it landed on, so the core can tell the list from the text box.
    void dropEvent(QDropEvent* event) override { window_->Dropped(control_, event); }

private:
    MainWindow* window_;
    Control control_;
};

// An edge's enum value picks its entry in a place; PlaceWidget reads entries 0 to 3 as left, top,
// width and height.
int Index(Edge edge) { return static_cast<int>(edge); }

// Left and Width lie along x, so they are converted with the horizontal DPI.
bool Horizontal(Edge edge) { return edge == Edge::Left || edge == Edge::Width; }

// For display: line ends as the widget keeps them.
QString Displayed(const std::string& bytes) {
    QString text = ToQString(bytes);
    // CRLF is replaced first so it becomes one newline, not two: 'a\r\nb\rc' gives 'a\nb\nc'.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace

MainWindow::MainWindow() {
    setObjectName(QStringLiteral("Window"));
    setAcceptDrops(false);  // the window's own surface takes no drops

    rows_ = new RowModel(this);
    auto* list = new DropTarget<QListView>(this, Control::ListBox);
    list->setObjectName(QStringLiteral("ListBox"));
    list->setModel(rows_);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With uniform sizes the view takes every row's height from one row instead of measuring each.
    list->setUniformItemSizes(true);
    // A list of millions of rows is laid out a stretch at a time between
    // turns of the event loop: laid out at once, each new set of rows (after
    // every file a merge reads, after its ordering, when the find bar takes
    // room) held the loop for up to a second at ten million rows.
    list->setLayoutMode(QListView::Batched);
    // At 10000 rows a batch, ten million rows are laid out over a thousand turns.
    list->setBatchSize(10000);
    // The list only starts drags. Drops on it are taken by DropTarget, and the viewport must
    // accept them too because the events arrive there.
    list->setDragDropMode(QAbstractItemView::DragOnly);
    list->setDefaultDropAction(Qt::CopyAction);
    list->setAcceptDrops(true);
    list->viewport()->setAcceptDrops(true);
    list_ = list;

    auto* text = new DropTarget<QPlainTextEdit>(this, Control::TextBox);
    text->setObjectName(QStringLiteral("TextBox"));
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setAcceptDrops(true);
    text->viewport()->setAcceptDrops(true);
    text_ = text;

    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    list_->setFont(fixed);
    text_->setFont(fixed);

    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("Label"));
    label_->setTextFormat(Qt::PlainText);

    // The list's context menu, made anew from the core's each time, and its
    // keys: Ctrl+O in the whole window, Ctrl+C in the list (the text box
    // keeps its own).
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The unique_ptr deletes the menu once exec returns. A chosen action's data holds its
        // command as an int, set by BuildContextMenu.
        std::unique_ptr<QMenu> menu(BuildContextMenu(Window::ContextMenu(), this));
        if (QAction* chosen = menu->exec(list_->viewport()->mapToGlobal(at)))
            Window::Run(static_cast<Window::Command>(chosen->data().toInt()));
    });
    auto* open = new QShortcut(QKeySequence::Open, this);
    connect(open, &QShortcut::activated, this, [] { Window::Run(Window::Command::OpenLogs); });
    // As a widget shortcut, Ctrl+C acts only while the list has focus.
    auto* copy = new QShortcut(QKeySequence::Copy, list_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, [] { Window::Run(Window::Command::Copy); });

    // Where each row came from: the band (its legend as the tooltip over
    // it) and the strip beside the list.
    delegate_ = new RowDelegate(rows_, list_);
    list_->setItemDelegate(delegate_);
    // The viewport's filter catches tooltips over the band in eventFilter.
    list_->viewport()->installEventFilter(this);
    strip_ = new OverviewStrip(this);
    strip_->hide();
    // The strip is drawn again at the next turn of the event loop, once for
    // all the changes before it: its rows may take a while to read.
    auto refresh = [this] {
        // std::exchange sets the flag and returns its old value, so changes made before the queued
        // call runs add no further call.
        if (std::exchange(stripPending_, true)) return;
        QTimer::singleShot(0, this, [this] {
            stripPending_ = false;
            RefreshStrip();
        });
    };
    connect(rows_, &QAbstractItemModel::modelReset, this, refresh);
    connect(rows_, &QAbstractItemModel::rowsInserted, this, refresh);

    // The find bar under the list, hidden until Ctrl+F; Enter and F3 go on,
    // Shift with them back, Esc closes it.
    findBar_ = new QWidget(this);
    findBar_->setObjectName(QStringLiteral("FindBar"));
    auto* layout = new QHBoxLayout(findBar_);
    layout->setContentsMargins(0, 2, 0, 0);
    auto* findLabel = new QLabel(QStringLiteral("Find:"), findBar_);
    findField_ = new QLineEdit(findBar_);
    findField_->setObjectName(QStringLiteral("FindField"));
    findField_->setClearButtonEnabled(true);
    // This filter turns Enter and Escape into find commands before the line edit sees them.
    findField_->installEventFilter(this);
    findNote_ = new QLabel(findBar_);
    findNote_->setObjectName(QStringLiteral("FindNote"));
    layout->addWidget(findLabel);
    layout->addWidget(findField_, 1);
    layout->addWidget(findNote_);
    findBar_->hide();
    connect(findField_, &QLineEdit::textChanged, this, [] { Window::FindTextChanged(); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [] { Window::Run(Window::Command::Find); });
    auto* next = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(next, &QShortcut::activated, this, [] { Window::Run(Window::Command::FindNext); });
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this);
    connect(previous, &QShortcut::activated, this, [] { Window::Run(Window::Command::FindPrevious); });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == findField_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool back = (key->modifiers() & Qt::ShiftModifier) != 0;
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                Window::Run(back ? Window::Command::FindPrevious : Window::Command::FindNext);
                // Returning true keeps the key from the line edit.
                return true;
            case Qt::Key_Escape:
                Window::Run(Window::Command::CloseFind);
                return true;
            default:
                break;
        }
    }
    if (watched == list_->viewport() && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Only the first BandWidth pixels show the legend. Elsewhere, or with an empty legend, the
        // event goes on to the default handling.
        if (help->pos().x() < BandWidth && !Window::FileLegend().empty()) {
            QToolTip::showText(help->globalPos(), ToQString(Window::FileLegend()), list_->viewport());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QMenu* MainWindow::BuildContextMenu(const std::vector<Window::MenuItem>& items, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("ContextMenu"));
    for (const Window::MenuItem& item : items) {
        // An item with neither a command nor text becomes a separator.
        if (!item.command && item.text.empty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(ToQString(item.text));
        action->setEnabled(item.enabled);
        if (!item.shortcut.empty()) action->setShortcut(QKeySequence(ToQString(item.shortcut)));
        action->setCheckable(item.checkable);
        action->setChecked(item.checked);
        if (item.command) action->setData(static_cast<int>(*item.command));
    }
    return menu;
}

MainWindow::~MainWindow() {
    // The core is detached only if it still points at this window, so a window installed since is
    // left in place.
    if (&Platform::CurrentUi() == this) Platform::InstallUi(nullptr);
}

void MainWindow::Load() {
    // loadStarted_ is set before Form_Load, so resizes during loading reach the core, while closes
    // wait for loaded_.
    loadStarted_ = true;
    Window::Form_Load();
    loaded_ = true;
    // If Form_Load ended the program, the window is neither shown nor closed.
    if (ended_) return;
    if (!isVisible()) show();
    // A close that closeEvent held back during loading runs now.
    if (closePending_) close();
}

// ---------------------------------------------------------------- events

bool MainWindow::ForwardsResize() const { return loadStarted_ && !ended_ && isVisible(); }

// Being shown counts as a resize (the pending resize of a window that was
// sized while hidden arrives before it is visible).
void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (ForwardsResize()) Window::Form_Resize();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (ForwardsResize()) Window::Form_Resize();
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimising, maximising and restoring reach the core as a resize.
    if (event->type() == QEvent::WindowStateChange && ForwardsResize()) Window::Form_Resize();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // After EndProgram the close is accepted without calling Form_Unload.
    if (ended_) {
        event->accept();
        return;
    }
    // Before Form_Load has returned, the close is ignored and remembered, and Load closes the
    // window afterwards.
    if (!loaded_) {
        closePending_ = true;
        event->ignore();
        return;
    }
    Window::Form_Unload();
    event->accept();
}

// ----------------------------------------------------------------- drops

bool MainWindow::AcceptsDrops() const {
    // Drops are refused before loading, after the end, while an earlier drop waits to run, during
    // a merge and during a find. The refused drag shows as not accepted.
    return loaded_ && !ended_ && !dropPending_ && !Window::MergeRunning() && !Window::Finding();
}

Window::DropData MainWindow::DropDataOf(const QMimeData* mime) {
    Window::DropData data;
    if (!mime || !mime->hasUrls()) return data;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) data.files.push_back(CorePath(url.toLocalFile()));
    return data;
}

std::string MainWindow::CorePath(const QString& file) {
    // encodeName gives the name's bytes as the file system takes them. DrivePath maps them to the
    // core's form, and an empty result falls back to the host path unchanged.
    QByteArray host = QFile::encodeName(file);
    std::string hostPath(host.constData(), static_cast<std::size_t>(host.size()));
    std::string path = Platform::DrivePath(hostPath);
    return path.empty() ? hostPath : path;
}

void MainWindow::DragOver(QDropEvent* event) {
    if (!AcceptsDrops()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainWindow::Dropped(Control control, QDropEvent* event) {
    if (!AcceptsDrops()) {
        event->ignore();
        return;
    }
    Window::DropData dropped = DropDataOf(event->mimeData());
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The drop runs from the event loop with a copy of its data, after the drop event has
    // returned. dropPending_ refuses further drops until then.
    dropPending_ = true;
    QTimer::singleShot(0, this, [this, control, dropped] {
        dropPending_ = false;
        Window::Drop(control, dropped);
    });
}

// -------------------------------------------------------------- geometry

QWidget* MainWindow::WidgetOf(Control control) const {
    switch (control) {
        case Control::Window:
            return const_cast<MainWindow*>(this);
        case Control::ListBox:
            return list_;
        case Control::TextBox:
            return text_;
        case Control::Label:
            return label_;
    }
    // Reached only for a value outside the four controls handled.
    return nullptr;
}

double MainWindow::Dpi(Edge edge) const {
    QScreen* shown = screen();
    if (!shown) shown = QGuiApplication::primaryScreen();
    double dpi = 0;
    if (shown) dpi = Horizontal(edge) ? shown->logicalDotsPerInchX() : shown->logicalDotsPerInchY();
    // Without a screen, or with a DPI that is not positive, 96 is used.
    return dpi > 0 ? dpi : 96.0;
}

int MainWindow::ToPixels(std::int32_t twips, Edge edge) const {
    // pixels = twips × dpi / 1440, rounded: at 96 DPI, 1440 twips give 96 pixels and 7 twips round
    // to 0.
    double pixels = std::round(static_cast<double>(twips) * Dpi(edge) / 1440.0);
    // Results are clamped to half the int range on each side, so the sum of two of them, such as
    // left plus width, still fits in an int.
    if (pixels > INT_MAX / 2) return INT_MAX / 2;
    if (pixels < INT_MIN / 2) return INT_MIN / 2;
    return static_cast<int>(pixels);
}

std::int32_t MainWindow::ToTwips(int pixels, Edge edge) const {
    // The inverse conversion: at 120 DPI, 100 pixels give 1200 twips.
    return static_cast<std::int32_t>(std::lround(static_cast<double>(pixels) * 1440.0 / Dpi(edge)));
}

void MainWindow::PlaceWidget(Control control) {
    const Twips& place = places_[control];
    QWidget* widget = WidgetOf(control);
    QRect rect(ToPixels(place[0], Edge::Left), ToPixels(place[1], Edge::Top), ToPixels(place[2], Edge::Width),
               ToPixels(place[3], Edge::Height));
    if (control == Control::ListBox && strip_ && findBar_) {
        // The list's place holds the strip at its right and the find bar
        // at its bottom, when they are shown.
        if (!findBar_->isHidden()) {
            // Above the status caption where the list reaches down to it.
            int bottom = rect.bottom();
            // When the label starts inside the list's place, the bar ends just above the label.
            const QRect label = label_->geometry();
            if (!label_->isHidden() && label.top() > rect.top() && label.top() <= bottom) bottom = label.top() - 1;
            // The bar takes its preferred height, but no more than the room from the list's top: a
            // list 20 pixels high with a 28-pixel bar gets a 20-pixel bar and no height of its
            // own.
            const int bar = std::min(bottom + 1 - rect.top(), findBar_->sizeHint().height());
            findBar_->setGeometry(rect.left(), bottom + 1 - bar, rect.width(), bar);
            rect.setBottom(bottom - bar);
        }
        if (!strip_->isHidden()) {
            // The strip is at most OverviewStrip::Width pixels and never wider than the list,
            // which gives up that width at its right.
            const int strip = std::min(rect.width(), OverviewStrip::Width);
            rect.setWidth(rect.width() - strip);
            strip_->setGeometry(rect.right() + 1, rect.top(), strip, rect.height());
        }
    }
    widget->setGeometry(rect);
}

void MainWindow::RefreshStrip() {
    // Refresh runs every time, so a shown strip is redrawn even when its visibility stays. The
    // list is placed again only when the strip appears or disappears.
    const bool show = strip_->Refresh() && !list_->isHidden();
    if (show == !strip_->isHidden()) return;
    strip_->setVisible(show);
    if (places_.count(Control::ListBox)) PlaceWidget(Control::ListBox);
}

std::int32_t MainWindow::GetGeometry(Control control, Edge edge) {
    if (control == Control::Window) {
        QRect frame = frameGeometry();
        switch (edge) {
            case Edge::Left:
                return ToTwips(frame.x(), edge);
            case Edge::Top:
                return ToTwips(frame.y(), edge);
            case Edge::Width:
                return ToTwips(frame.width(), edge);
            case Edge::Height:
                return ToTwips(frame.height(), edge);
        }
        return 0;
    }
    // The label's size is read from the widget, which sizes itself to its text, not from the
    // stored place.
    if (control == Control::Label && (edge == Edge::Width || edge == Edge::Height))
        return ToTwips(edge == Edge::Width ? label_->width() : label_->height(), edge);
    auto found = places_.find(control);
    // A control never placed reads 0 for every edge.
    return found == places_.end() ? 0 : found->second[static_cast<std::size_t>(Index(edge))];
}

bool MainWindow::SetGeometry(Control control, Edge edge, std::int32_t twips) {
    // Negative sizes are refused; negative positions are allowed.
    if ((edge == Edge::Width || edge == Edge::Height) && twips < 0) return false;
    if (control == Control::Window) {
        int pixels = ToPixels(twips, edge);
        QRect frame = frameGeometry();
        switch (edge) {
            case Edge::Left:
                move(pixels, frame.y());
                break;
            case Edge::Top:
                move(frame.x(), pixels);
                break;
            // The outer size includes the frame: the inner size is what is
            // left of it (on an unmapped window the frame is not known yet).
            case Edge::Width:
                // The frame's thickness is the frame width less the inner width: an outer 810 with
                // 10 pixels of frame gives an inner 800.
                resize(std::max(0, pixels - (frame.width() - width())), height());
                break;
            case Edge::Height:
                resize(width(), std::max(0, pixels - (frame.height() - height())));
                break;
        }
        return true;
    }
    places_[control][static_cast<std::size_t>(Index(edge))] = twips;
    if (control == Control::Label) {
        // The stored size is first taken from the label's current size, then the edge just set is
        // written again, so a width or height that was set still counts.
        Twips& place = places_[control];
        place[2] = ToTwips(label_->width(), Edge::Width);
        place[3] = ToTwips(label_->height(), Edge::Height);
        place[static_cast<std::size_t>(Index(edge))] = twips;
    }
    PlaceWidget(control);
    // The find bar's place depends on where the label sits, so moving the label places the list
    // again.
    if (control == Control::Label && !findBar_->isHidden()) PlaceWidget(Control::ListBox);
    return true;
}

// ------------------------------------------------------ state and captions

int MainWindow::GetWindowState() {
    Qt::WindowStates state = windowState();
    // Minimised wins when maximised is also set; full screen reads as maximised.
    if (state & Qt::WindowMinimized) return Platform::StateMinimised;
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) return Platform::StateMaximised;
    return Platform::StateNormal;
}

bool MainWindow::SetWindowState(int state) {
    // Window state flags other than the three size states, such as active, are kept.
    Qt::WindowStates others = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    switch (state) {
        case Platform::StateNormal:
            setWindowState(others);
            return true;
        case Platform::StateMinimised:
            setWindowState(others | Qt::WindowMinimized);
            return true;
        case Platform::StateMaximised:
            setWindowState(others | Qt::WindowMaximized);
            return true;
        // Unknown states are refused and nothing changes.
        default:
            return false;
    }
}

void MainWindow::ShowWindow() { show(); }

void MainWindow::SetCaption(Control control, const std::string& text) {
    captions_[control] = text;
    if (control == Control::Window) {
        setWindowTitle(ToQString(text));
    } else if (control == Control::Label) {
        label_->setText(ToQString(text));
        label_->adjustSize();  // sizes itself to its text
    }
}

std::string MainWindow::GetCaption(Control control) { return captions_[control]; }

void MainWindow::SetToolTip(Control control, const std::string& text) {
    if (control == Control::Window)
        setToolTip(ToQString(text));
    else
        WidgetOf(control)->setToolTip(ToQString(text));
}

std::string MainWindow::GetToolTip(Control control) {
    // toStdString gives the text as UTF-8.
    return (control == Control::Window ? toolTip() : WidgetOf(control)->toolTip()).toStdString();
}

void MainWindow::SetVisible(Control control, bool visible) {
    WidgetOf(control)->setVisible(visible);
    if (control == Control::ListBox) {
        // Hiding the list hides its find bar too, and the strip follows the list through
        // RefreshStrip.
        if (!visible) findBar_->hide();
        RefreshStrip();
    }
}

bool MainWindow::IsVisible(Control control) {
    if (control == Control::Window) return isVisible();
    // isHidden, not isVisible: a child reports its own flag even while the window itself is not
    // shown.
    return !WidgetOf(control)->isHidden();
}

// ------------------------------------------------------------------ list

void MainWindow::ListClear() { rows_->Clear(); }
void MainWindow::ListAppend(const std::string& text) { rows_->Append(text); }
std::int64_t MainWindow::ListCount() { return rows_->Count(); }
std::string MainWindow::ListRow(std::int64_t index) { return rows_->Row(index); }
bool MainWindow::ListReplace(std::int64_t index, const std::string& text) { return rows_->Replace(index, text); }

bool MainWindow::ListSelect(std::int64_t index) {
    // The index is checked against the int row count before it is narrowed.
    if (index < 0 || index >= rows_->rowCount()) return false;
    QModelIndex row = rows_->index(static_cast<int>(index));
    list_->setCurrentIndex(row);
    list_->scrollTo(row);
    return true;
}

void MainWindow::ListAssign(std::shared_ptr<const Platform::RowSource> rows) { rows_->Assign(std::move(rows)); }

std::shared_ptr<const Platform::RowSource> MainWindow::ListSource() { return rows_->Source(); }

void MainWindow::SetListHighlight(const std::string& text, bool matchCase) {
    highlight_ = ToQString(text);
    delegate_->SetHighlight(highlight_, matchCase);
    list_->viewport()->update();
}

void MainWindow::ListSourceGrew() { rows_->Grew(); }

bool MainWindow::ListShowsEnd() {
    const QScrollBar* bar = list_->verticalScrollBar();
    // An empty list counts as showing its end.
    return rows_->rowCount() == 0 || bar->value() >= bar->maximum();
}

void MainWindow::ListScrollToEnd() {
    const int last = rows_->rowCount() - 1;
    // An empty list has nothing to scroll to.
    if (last < 0) return;
    list_->scrollTo(rows_->index(last), QAbstractItemView::PositionAtBottom);
    // The list lays new rows out a batch at a time: once it has, the end
    // is where the scroll bar ends.
    QTimer::singleShot(0, list_, [this] { list_->scrollToBottom(); });
}

// ----------------------------------------------------------------- timer

void MainWindow::StartTimer(int milliseconds, std::function<void()> tick) {
    tick_ = std::move(tick);
    if (!timer_) {
        timer_ = new QTimer(this);
        connect(timer_, &QTimer::timeout, this, [this] {
            // The tick may stop or replace the timer.
            const std::function<void()> running = tick_;
            if (running) running();
        });
    }
    // One QTimer serves every call; a running timer restarts with the new interval.
    timer_->start(milliseconds);
}

void MainWindow::StopTimer() {
    if (timer_) timer_->stop();
    // Clearing tick_ also releases whatever the function captured.
    tick_ = nullptr;
}

// ------------------------------------------------------------- find bar

void MainWindow::SetFindBarVisible(bool visible) {
    if (visible && list_->isHidden()) return;  // it belongs to the list
    findBar_->setVisible(visible);
    // The list is placed again so the bar takes or gives back room from the list's place.
    if (places_.count(Control::ListBox)) PlaceWidget(Control::ListBox);
    if (visible) {
        // With the old text selected, typing replaces it.
        findField_->setFocus();
        findField_->selectAll();
    } else {
        list_->setFocus();
    }
}

bool MainWindow::FindBarVisible() { return !findBar_->isHidden(); }

std::string MainWindow::FindBarText() {
    // Returned as UTF-8 bytes.
    const QByteArray bytes = findField_->text().toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void MainWindow::SetFindBarNote(const std::string& text) { findNote_->setText(ToQString(text)); }

// -------------------------------------------------------------- text box

std::string MainWindow::TextBoxGet() {
    QString now = text_->toPlainText();
    // While the widget still shows what TextBoxSet put, the original bytes come back, with the
    // line ends that Displayed changed. After an edit, the widget's text comes back as UTF-8.
    if (now == textShown_) return textBytes_;
    QByteArray bytes = now.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void MainWindow::TextBoxSet(const std::string& text) {
    textBytes_ = text;
    text_->setPlainText(Displayed(text));
    // The shown text is read back from the widget, so the comparison in TextBoxGet is against what
    // the widget itself returns.
    textShown_ = text_->toPlainText();
}

// ----------------------------------------------------- boxes and the loop

void MainWindow::MessageBox(const std::string& text, const std::string& title) {
    QMessageBox box(QMessageBox::Warning, ToQString(title), ToQString(text), QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    box.setObjectName(QStringLiteral("MessageBox"));
    // exec runs a nested event loop until the box is dismissed.
    box.exec();
}

void MainWindow::DoEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

std::vector<std::int64_t> MainWindow::ListSelection() {
    std::vector<std::int64_t> rows;
    // selectedIndexes may list a row more than once and in any order, so the rows are sorted and
    // made unique: 5, 2, 5 give 2, 5.
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::vector<std::string> MainWindow::ChooseFiles(const std::string& title) {
    const QStringList chosen =
        QFileDialog::getOpenFileNames(isVisible() ? this : nullptr, ToQString(title), QString(),
                                      QStringLiteral("Log files (*.log *.txt *.gz *.zst *.bz2 *.xz);;All files (*)"));
    std::vector<std::string> paths;
    for (const QString& file : chosen) paths.push_back(CorePath(file));
    return paths;
}

void MainWindow::SetClipboardText(const std::string& text) { QGuiApplication::clipboard()->setText(ToQString(text)); }

void MainWindow::EndProgram() {
    // ended_ keeps later resizes, drops and closes from reaching the core.
    ended_ = true;
    // hide does not send a close event, so closeEvent and Form_Unload do not run here.
    hide();
    // Ends the event loop that runs the program. Without one running (tests)
    // there is nothing to end, and asking would end every later loop, modal
    // boxes included, at once.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

bool MainWindow::ProgramEnded() { return ended_; }

}  // namespace PlaitorQt
