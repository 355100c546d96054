// The Qt window on Qt's offscreen platform, on the memory machine: real drop
// events, resizes, closes and signals reach the Window module through the
// widgets, and their effects show in the machine's files.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <functional>
#include <memory>

#include "data/data.h"
#include "file/file.h"
#include "format/text.h"
#include "platform/memory.h"
#include "platform/native.h"
#include "qt/close_on_signals.h"
#include "qt/list_view.h"
#include "qt/main_window.h"
#include "qt/row_model.h"
#include "status/status.h"
#include "window.h"
#include "window_adapter.h"
#include "window_follow.h"
#include "window_menu.h"

using PlaitorQt::MainWindow;
using Platform::Control;
using Platform::Edge;

namespace {

using TestSupport::Combined;
using TestSupport::CountedRows;
using TestSupport::Merged;
using TestSupport::Settings;
using TestSupport::Status;

}  // namespace

// Each private slot is one QtTest case; cleanup runs after every one of them. A test that needs a
// window calls StartWindow first, which builds a fresh memory machine, resets the core modules and
// loads a new window. The test then drives the widgets with real Qt events and reads the effects
// back from the machine's files, the started commands and the window's accessors.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // The memory backend the platform layer is pointed at; it holds every file the tests write and
    // read back. It is replaced by each StartWindow and is destroyed after the window in cleanup.
    std::unique_ptr<Platform::MemoryBackend> machine;
    // The window under test, installed as the platform's Ui. Tests reach its widgets through its
    // accessors.
    std::unique_ptr<MainWindow> window;

    // A missing file reads as the text "<missing>", so a comparison with expected bytes fails
    // showing that value instead of throwing on an empty optional.
    std::string Bytes(const std::string& path) { return machine->FileBytes(path).value_or("<missing>"); }

    std::string Stored(const std::string& path, const std::string& key) {
        std::string bytes = Bytes(path);
        std::size_t at = 0;
        // Lines are split on CRLF only. A file with bare LF line ends is read as a single line.
        while (at < bytes.size()) {
            std::size_t end = bytes.find("\r\n", at);
            if (end == std::string::npos) end = bytes.size();
            std::string line = bytes.substr(at, end - at);
            std::size_t equals = line.find('=');
            // Only the first '=' splits key from value, so a value may itself contain '='.
            if (equals != std::string::npos && Text::EqualNoCase(Text::Trim(line.substr(0, equals)), key))
                return Text::Trim(line.substr(equals + 1));
            // Skips the CRLF. On a last line without one, end equals the size, so at passes the
            // size and the loop stops.
            at = end + 2;
        }
        return "<none>";
    }

    // A fresh machine and module state, the window designed and loaded with
    // the stored window state (empty: no settings file).
    void StartWindow(const std::string& storedState = "") {
        // A new machine for every test, so no file from an earlier test is seen. It is installed
        // before the module resets and before the window is built, so all of those steps run
        // against this machine.
        machine = std::make_unique<Platform::MemoryBackend>();
        Platform::InstallBackend(machine.get());
        // Time passes at every clock reading: the merge yields now and then
        // (it yields by the clock), and two writes of a file differ in time.
        machine->SetClockStep(0.05);
        // Every core module is reset, so no merge result, setting, status or follow state carries
        // over from the previous test.
        Data::ResetModuleState();
        File::ResetModuleState();
        STATUS::ResetModuleState();
        Window::ResetModuleState();
        // An empty stored state writes no settings at all (the "no settings" row). Otherwise
        // C:\FileLoc points at the settings file, and that file holds the window state.
        if (!storedState.empty()) {
            machine->PutFile("C:\\FileLoc", std::string("Plaitor settings=") + Settings + "\r\n");
            machine->PutFile(Settings, "Window state=" + storedState + "\r\n");
        }
        // a.log has its later entry first and an earlier one with a continuation line; b.log has
        // one entry between them in time. Merged, they give the three rows the drop tests expect.
        // Combined starts as "previous", so a test can tell whether a merge rewrote it.
        machine->PutFile("Z:\\logs\\a.log", "03-12-2004 15:03:09| a2\r\n03-12-2004 15:03:07| a1\r\ncontinued\r\n");
        machine->PutFile("Z:\\logs\\b.log", "03-12-2004 15:03:08| b1\r\n");
        machine->PutFile(Combined, "previous\r\n");

        // The files exist before the window is made. The window is installed as the Ui before
        // ApplyDesign and Load, so the design and Form_Load act on this window.
        window = std::make_unique<MainWindow>();
        Platform::InstallUi(window.get());
        Window::ApplyDesign();
        window->Load();
    }

    // Host paths as file URLs, as a file manager drops them.
    static QMimeData* Files(const QStringList& paths) {
        // The caller owns the returned data; DragAndDrop takes it over. With PLAITOR_DRIVE_Z set
        // to "/", these host paths come back as Z: paths.
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
        mime->setUrls(urls);
        return mime;
    }
    // Data with text and no URLs, which the window treats as a drop without files.
    static QMimeData* PlainText(const QString& text) {
        auto* mime = new QMimeData;
        mime->setText(text);
        return mime;
    }

    // The viewport is the widget of a scroll-area control that receives drag events. Any control
    // other than the list maps to the text box.
    QWidget* Target(Control control) {
        return control == Control::ListBox ? window->ListBox()->viewport() : window->TextBox()->viewport();
    }

    // A drag that enters the control and drops there; true when both the
    // enter and the drop were accepted as a copy.
    bool DragAndDrop(Control control, QMimeData* mime) {
        // Both events point at the same data, so it is owned until the function returns; sendEvent
        // handles each event before returning.
        std::unique_ptr<QMimeData> owned(mime);
        QWidget* target = Target(control);
        QPoint at = target->rect().center();
        // The drag offers both copy and move, as a file manager does; the window must choose copy
        // for the result to be true.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        // A refused enter returns false without sending a drop, as a real drag would end there.
        if (!enter.isAccepted()) return false;
        // The merge is only queued by this drop. Callers wait for it to finish with QTRY on
        // AcceptsDrops.
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
    }

    // Runs code from the event loop while the next merge runs.
    void DuringTheMerge(std::function<void()> action) { QTimer::singleShot(0, window.get(), std::move(action)); }

    // Uses the same conversion the window documents: twips times the screen's logical DPI over
    // 1440, rounded. At 96 DPI, 1440 twips give 96 pixels and 120 twips give 8.
    int Pixels(std::int32_t twips, bool horizontal) {
        QScreen* screen = window->screen();
        double dpi = horizontal ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY();
        return qRound(twips * dpi / 1440.0);
    }

private slots:
    // Runs once, before the first test.
    void initTestCase() {
        // Host paths of the drops map to Z: (the whole file system).
        qputenv("PLAITOR_DRIVE_Z", "/");
    }

    // Runs after every test, failed ones too. Following stops while the machine still exists. The
    // Ui is uninstalled before the window is destroyed, so no core call reaches a deleted window,
    // and the window goes before the machine.
    void cleanup() {
        // Files a test left followed are let go of while its machine is there.
        Window::StopFollowing();
        Platform::InstallUi(nullptr);
        window.reset();
        machine.reset();
    }

    // ------------------------------------------------------------ start-up

    void startsDesignedInTheStoredState_data() {
        // Each row gives the stored state text and the window state expected after loading (0
        // normal, 1 minimised, 2 maximised).
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("state");
        QTest::newRow("no settings") << "" << 0;
        QTest::newRow("normal") << "0" << 0;
        QTest::newRow("minimised") << "1" << 1;
        QTest::newRow("maximised") << "2" << 2;
        // A stored value of 1.5 is expected to start the window maximised.
        QTest::newRow("1.5 is maximised") << "1.5" << 2;
    }
    // Loading shows the window in the stored state with the designed title and caption. The text
    // box is shown and the list hidden, and the text box is empty and placed 120 twips from the
    // left and the top.
    void startsDesignedInTheStoredState() {
        QFETCH(QString, stored);
        QFETCH(int, state);
        StartWindow(stored.toStdString());

        QVERIFY(window->isVisible());
        QCOMPARE(window->GetWindowState(), state);
        QCOMPARE(window->isMinimized(), state == 1);
        QCOMPARE(window->isMaximized(), state == 2);
        QCOMPARE(window->windowTitle(), QStringLiteral("QIRO Plaitor utility v100"));
        QCOMPARE(window->Label()->text(), QStringLiteral("Drag and drop in log files, please..."));
        // Children of a minimised window report not visible, so only isVisibleTo is checked in
        // every state.
        QVERIFY(window->TextBox()->isVisible() || state == 1);
        QVERIFY(window->TextBox()->isVisibleTo(window.get()));
        QVERIFY(!window->ListBox()->isVisibleTo(window.get()));
        QCOMPARE(window->TextBox()->toPlainText(), QString());
        QCOMPARE(window->TextBox()->x(), Pixels(120, true));
        QCOMPARE(window->TextBox()->y(), Pixels(120, false));
        // After Form_Load, the status file marks the program as running.
        QCOMPARE(QString::fromStdString(Stored(Status, "Plaitor running")), QStringLiteral("Yes"));
        // Being shown is a resize: the state is stored.
        QTRY_COMPARE(QString::fromStdString(Stored(Settings, "Window state")), QString::number(state));
    }

    // ---------------------------------------------------------------- drops

    void dropRunsAMerge_data() {
        // QtTest columns cannot hold the Control enum, so it travels as an int and is cast back in
        // the test.
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("rows");
        const int text = static_cast<int>(Control::TextBox);
        const int list = static_cast<int>(Control::ListBox);
        // Dropped files are merged into Merged, three rows, wherever they land and whether or not
        // text comes with them.
        QTest::newRow("files on the text box") << text << "files" << QByteArray(Merged) << 3;
        QTest::newRow("files on the list") << list << "files" << QByteArray(Merged) << 3;
        QTest::newRow("files with their text") << text << "files and text" << QByteArray(Merged) << 3;
        // Plain text and a non-local URL are drops without files. The merge still runs: Combined
        // ends up empty, the list has no rows, and one command is still started.
        QTest::newRow("plain text on the text box") << text << "text" << QByteArray() << 0;
        QTest::newRow("plain text on the list") << list << "text" << QByteArray() << 0;
        QTest::newRow("a web address") << text << "web" << QByteArray() << 0;
    }
    void dropRunsAMerge() {
        QFETCH(int, target);
        QFETCH(QString, kind);
        QFETCH(QByteArray, expected);
        QFETCH(int, rows);
        StartWindow();
        Control control = static_cast<Control>(target);
        // The list is shown only after a first merge, so a plain-text drop on the text box comes
        // first. Combined is then set back to "previous", so the check below sees only this drop's
        // write.
        if (control == Control::ListBox) {
            // The list is shown from the first merge on.
            QVERIFY(DragAndDrop(Control::TextBox, PlainText("x")));
            QTRY_VERIFY(window->AcceptsDrops());
            QVERIFY(window->ListBox()->isVisible());
            machine->PutFile(Combined, "previous\r\n");
        }
        // Counted before the drop, so the check below proves exactly one command per merge.
        std::size_t startedBefore = machine->StartedCommands().size();

        QMimeData* mime = nullptr;
        if (kind == "files" || kind == "files and text") {
            mime = Files({"/logs/a.log", "/logs/b.log"});
            // URLs and text together: only the URLs are used, and the result equals a drop of the
            // files alone.
            if (kind == "files and text") mime->setText("/logs/a.log\n/logs/b.log");
        } else if (kind == "text") {
            mime = PlainText("03-12-2004 15:03:08| dragged text");
        } else {
            // An http URL is not a local file, so the drop carries no paths.
            mime = new QMimeData;
            mime->setUrls({QUrl("https://example.invalid/a.log")});
        }
        QVERIFY(DragAndDrop(control, mime));
        // Drops are refused until the queued merge has finished, so this waits out the whole
        // merge.
        QTRY_VERIFY(window->AcceptsDrops());

        QCOMPARE(QByteArray::fromStdString(Bytes(Combined)), expected);
        QCOMPARE(window->Rows()->rowCount(), rows);
        // Each merge ends by opening the combined file with a started command, minimised and
        // without focus.
        QCOMPARE(machine->StartedCommands().size(), startedBefore + 1);
        QCOMPARE(QString::fromStdString(machine->StartedCommands().back().commandLine),
                 QStringLiteral("Start C:\\Apps\\Plaitor\\Combined.txt"));
        QCOMPARE(machine->StartedCommands().back().style, Platform::StyleMinimisedNoFocus);
        // After the merge the caption shows the starting prompt again, and the list has replaced
        // the text box.
        QCOMPARE(window->Label()->text(), QStringLiteral("Drag and drop in log files, please..."));
        QVERIFY(window->ListBox()->isVisible());
        QVERIFY(!window->TextBox()->isVisible());
        // The caption's tooltip tells what the merge gave.
        QCOMPARE(window->Label()->toolTip(), QString::fromStdString(Window::MergeSummary(Window::LastMerge)));
        // The summary begins with the row count, with "entry" used only for a count of one.
        QVERIFY(window->Label()->toolTip().startsWith(QString::number(rows) + (rows == 1 ? " entry" : " entries")));
    }

    // DropDataOf is static, so no window is needed. A space survives the URL decoding, the web URL
    // is skipped, and a non-ASCII name comes out as UTF-8 bytes in the Z: form. Null data gives no
    // files.
    void droppedPathsComeInDriveForm() {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile("/logs/my log.txt"), QUrl("https://example.invalid/x.log"),
                      QUrl::fromLocalFile(QString::fromUtf8("/logs/\xc3\xbcnic\xc3\xb6"
                                                            "de.log"))});
        Window::DropData data = MainWindow::DropDataOf(&mime);
        QCOMPARE(data.files.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(data.files[0]), QStringLiteral("Z:\\logs\\my log.txt"));
        QCOMPARE(data.files[1], std::string("Z:\\logs\\\xc3\xbcnic\xc3\xb6"
                                            "de.log"));
        QVERIFY(MainWindow::DropDataOf(nullptr).files.empty());
    }

    // a.log is dropped twice so the merge has more to do. While it runs, a drag is refused at its
    // enter, and a drop sent without any enter is refused too. Neither starts a second merge.
    void aDropDuringAMergeIsRefused() {
        StartWindow();
        bool probed = false, running = false, enterRefused = false, dropRefused = false;
        QVERIFY(DragAndDrop(Control::TextBox, Files({"/logs/a.log", "/logs/b.log", "/logs/a.log"})));
        DuringTheMerge([&] {
            probed = true;
            running = Window::MergeRunning();
            enterRefused = !DragAndDrop(Control::ListBox, Files({"/logs/b.log"}));
            std::unique_ptr<QMimeData> mime(Files({"/logs/b.log"}));
            // Sent with no enter first, so the drop handler's own refusal is tested, not just the
            // enter's.
            QDropEvent direct(QPointF(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(Target(Control::ListBox), &direct);
            dropRefused = !direct.isAccepted();
        });
        QTRY_VERIFY(probed && window->AcceptsDrops());
        QVERIFY(running);
        QVERIFY(enterRefused);
        QVERIFY(dropRefused);
        // The merge under way wrote what was dropped for it, once.
        QCOMPARE(window->Rows()->rowCount(), 5);
        QCOMPARE(machine->StartedCommands().size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(Bytes(Combined)),
                 QStringLiteral("03-12-2004 15:03:07| a1\r\ncontinued\r\n03-12-2004 15:03:07| a1\r\ncontinued\r\n"
                                "03-12-2004 15:03:08| b1\r\n03-12-2004 15:03:09| a2\r\n03-12-2004 15:03:09| a2\r\n"));
        // Taken again afterwards.
        QVERIFY(DragAndDrop(Control::ListBox, Files({"/logs/b.log"})));
        QTRY_VERIFY(window->AcceptsDrops());
        QCOMPARE(QString::fromStdString(Bytes(Combined)), QStringLiteral("03-12-2004 15:03:08| b1\r\n"));
    }

    // ------------------------------------------------------ resize and close

    void resizeStoresTheStateAndLaysOut() {
        // The window is resized through the Ui in twips. Layout follows from the resize event, so
        // QTRY waits until the text box width tracks the window width.
        StartWindow();
        window->SetGeometry(Control::Window, Edge::Width, 9000);
        window->SetGeometry(Control::Window, Edge::Height, 6000);
        QTRY_COMPARE(window->GetGeometry(Control::TextBox, Edge::Width),
                     window->GetGeometry(Control::Window, Edge::Width) - 360);
        std::int32_t width = window->GetGeometry(Control::Window, Edge::Width);
        std::int32_t height = window->GetGeometry(Control::Window, Edge::Height);
        // The layout keeps fixed twip margins: the text box is 840 twips shorter than the window,
        // the list 600 shorter, and the label's top sits at the window height minus 600.
        QCOMPARE(window->GetGeometry(Control::TextBox, Edge::Height), height - 840);
        QCOMPARE(window->GetGeometry(Control::ListBox, Edge::Height), height - 600);
        QCOMPARE(window->GetGeometry(Control::Label, Edge::Top), height - 840 + 240);
        QCOMPARE(window->TextBox()->width(), Pixels(width - 360, true));
        // The label's pixel place is its twip top converted with the vertical DPI.
        QCOMPARE(window->Label()->y(), Pixels(height - 600, false));
        QCOMPARE(QString::fromStdString(Stored(Settings, "Window state")), QStringLiteral("0"));

        // Each state change is stored as 0, 1 or 2. States change through window events, so every
        // check waits.
        window->showMaximized();
        QTRY_COMPARE(QString::fromStdString(Stored(Settings, "Window state")), QStringLiteral("2"));
        window->showMinimized();
        QTRY_COMPARE(QString::fromStdString(Stored(Settings, "Window state")), QStringLiteral("1"));
        window->showNormal();
        QTRY_COMPARE(QString::fromStdString(Stored(Settings, "Window state")), QStringLiteral("0"));
    }

    void twipsFollowTheScreensDpi() {
        StartWindow();
        // 1440 twips is one inch, so the pixel values equal the logical DPI and twice it.
        QVERIFY(window->SetGeometry(Control::ListBox, Edge::Left, 1440));
        QVERIFY(window->SetGeometry(Control::ListBox, Edge::Width, 2880));
        QCOMPARE(window->ListBox()->x(), Pixels(1440, true));
        QCOMPARE(window->ListBox()->width(), Pixels(2880, true));
        QCOMPARE(window->GetGeometry(Control::ListBox, Edge::Width), 2880);
        // Negative widths and heights are refused, and the earlier place, in twips and in pixels,
        // stays as it was.
        QVERIFY(!window->SetGeometry(Control::ListBox, Edge::Width, -15));
        QVERIFY(!window->SetGeometry(Control::TextBox, Edge::Height, -1));
        QCOMPARE(window->GetGeometry(Control::ListBox, Edge::Width), 2880);
        QCOMPARE(window->ListBox()->width(), Pixels(2880, true));
    }

    // A close ends the program: ProgramEnded turns true, the window hides, and the status file
    // says the program no longer runs.
    void closeUnregisters() {
        StartWindow();
        QVERIFY(window->close());
        QVERIFY(window->ProgramEnded());
        QVERIFY(!window->isVisible());
        QCOMPARE(QString::fromStdString(Stored(Status, "Plaitor running")), QStringLiteral("No"));
    }

    // A close from inside the merge stops it at its next yield. Combined keeps "previous", no
    // command is started, and drops stay refused after the end. While the merge ran, the caption
    // began with "Adding file: ".
    void closeDuringAMergeEndsItWithoutWriting() {
        StartWindow();
        bool running = false;
        QString caption;
        QVERIFY(DragAndDrop(Control::TextBox, Files({"/logs/a.log", "/logs/b.log", "/logs/a.log"})));
        DuringTheMerge([&] {
            running = Window::MergeRunning();
            caption = window->Label()->text();
            window->close();
        });
        QTRY_VERIFY(window->ProgramEnded() && !Window::MergeRunning());
        QVERIFY(running);
        QVERIFY2(caption.startsWith(QStringLiteral("Adding file: ")), qPrintable(caption));
        QCOMPARE(QString::fromStdString(Bytes(Combined)), QStringLiteral("previous\r\n"));
        QVERIFY(machine->StartedCommands().empty());
        QCOMPARE(QString::fromStdString(Stored(Status, "Plaitor running")), QStringLiteral("No"));
        QVERIFY(!window->isVisible());
        QVERIFY(!window->AcceptsDrops());
    }

    void signalsCloseTheWindow_data() {
        // One row per signal, each in a freshly started window.
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalsCloseTheWindow() {
        QFETCH(int, signal);
        StartWindow();
        // CloseOnSignals must report success before the signal is raised. The close arrives
        // through the event loop, so ProgramEnded is awaited.
        QVERIFY(PlaitorQt::CloseOnSignals(window.get()));
        std::raise(signal);
        QTRY_VERIFY(window->ProgramEnded());
        QVERIFY(!window->isVisible());
        QCOMPARE(QString::fromStdString(Stored(Status, "Plaitor running")), QStringLiteral("No"));
        // The handler is back to the default: take it over again so that a
        // stray signal cannot end the test run.
        std::signal(signal, SIG_IGN);
    }

    // ---------------------------------------------------- list and text box

    void rowsDragOutAsText() {
        // A multi-line entry is dragged as one text, its lines joined by CRLF with no final line
        // end. The list shows it on one line with " ¶ " between the lines. Rows offer copy only,
        // so a drag never removes them.
        StartWindow();
        QVERIFY(DragAndDrop(Control::TextBox, Files({"/logs/a.log"})));
        QTRY_VERIFY(window->AcceptsDrops());
        QVERIFY(window->ListBox()->dragEnabled());
        QModelIndex first = window->Rows()->index(0);
        QVERIFY(window->Rows()->flags(first) & Qt::ItemIsDragEnabled);
        QCOMPARE(window->Rows()->supportedDragActions(), Qt::CopyAction);
        std::unique_ptr<QMimeData> dragged(window->Rows()->mimeData({first}));
        QCOMPARE(dragged->text(), QStringLiteral("03-12-2004 15:03:07| a1\r\ncontinued"));
        // Shown on one line.
        QCOMPARE(window->Rows()->data(first, Qt::DisplayRole).toString(),
                 QStringLiteral("03-12-2004 15:03:07| a1 \u00B6 continued"));
    }

    // CountedRows counts the rows it is asked for. Assigning, selecting both ends and repainting
    // should ask for only the visible rows, proving the million rows are never copied. The time
    // taken is logged, not checked.
    void aMillionRowsStayResponsive() {
        StartWindow();
        window->SetVisible(Control::ListBox, true);
        auto rows = std::make_shared<CountedRows>(1000000);
        QElapsedTimer clock;
        clock.start();
        window->ListAssign(rows);
        QVERIFY(window->ListSelect(999999));
        QCoreApplication::processEvents();
        QVERIFY(window->ListSelect(500000));
        QCoreApplication::processEvents();
        window->ListBox()->viewport()->repaint();
        qint64 elapsed = clock.elapsed();
        // The view asks only for the rows it shows: no row is copied.
        QVERIFY2(rows->asked < 1000, qPrintable(QStringLiteral("asked for %1 rows").arg(rows->asked)));
        QVERIFY(rows->asked > 0);
        QCOMPARE(window->ListCount(), std::int64_t(1000000));
        QCOMPARE(window->ListBox()->currentIndex().row(), 500000);
        QCOMPARE(window->ListRow(999999), std::string("row 999999| entry"));
        qInfo("a million rows shown, selected and scrolled to in %lld ms", static_cast<long long>(elapsed));
        // Changing a row makes the rows the list's own.
        QVERIFY(window->ListReplace(0, "changed| row"));
        QCOMPARE(window->ListRow(0), std::string("changed| row"));
        // Rows that were not changed still read the source's text.
        QCOMPARE(window->ListRow(1), std::string("row 1| entry"));
    }

    // The text has CRLF, a bare CR and a byte that is not valid UTF-8. The widget shows each line
    // end as a newline and the byte as "é". Reading back unchanged text gives the original bytes;
    // after an edit it gives the widget's text.
    void textBoxGivesBackItsBytes() {
        StartWindow();
        const std::string bytes = "a| one\r\nb\xe9 two\rthree";
        window->TextBoxSet(bytes);
        QCOMPARE(window->TextBox()->toPlainText(), QString::fromUtf8("a| one\nb\xc3\xa9 two\nthree"));
        QCOMPARE(window->TextBoxGet(), bytes);
        window->TextBox()->setPlainText("typed");
        QCOMPARE(window->TextBoxGet(), std::string("typed"));
    }

    // The context menu is made of the core's items: separators, a line that
    // only tells, commands with their keys, enabled or not, checked or not.
    void contextMenuShowsTheCoresItems() {
        // An item with no command and no text becomes a separator. One with text and no command
        // becomes a disabled line that only informs.
        const std::vector<Window::MenuItem> items = {
            {Window::Command::OpenLogs, "Open log files...", "Ctrl+O", false, false, true},
            {{}, "", "", false, false, false},
            {Window::Command::Copy, "Copy", "Ctrl+C", false, false, false},
            {Window::Command::OrderByTime, "Order by time stamps", "", true, true, true},
            {{}, "3 entries from 2 files", "", false, false, false},
        };
        // With a null parent the menu belongs to the unique_ptr and is deleted at the end of the
        // test.
        std::unique_ptr<QMenu> menu(MainWindow::BuildContextMenu(items, nullptr));
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 5);
        QCOMPARE(actions[0]->text(), QStringLiteral("Open log files..."));
        QCOMPARE(actions[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
        QCOMPARE(actions[0]->data().toInt(), static_cast<int>(Window::Command::OpenLogs));
        QVERIFY(actions[1]->isSeparator());
        QVERIFY(!actions[2]->isEnabled());
        QVERIFY(actions[3]->isCheckable() && actions[3]->isChecked());
        QCOMPARE(actions[4]->text(), QStringLiteral("3 entries from 2 files"));
        QVERIFY(!actions[4]->isEnabled());
    }

    // Several rows can be selected; Ctrl+C in the list copies them, each
    // with its line end, a multi-line entry with its lines.
    void copyKeyCopiesTheSelectedRows() {
        StartWindow();
        std::unique_ptr<QMimeData> files(Files({"/logs/a.log", "/logs/b.log"}));
        // Window::Drop called directly has finished the merge when it returns: the three rows are
        // there at once.
        QVERIFY(Window::Drop(Control::ListBox, MainWindow::DropDataOf(files.get())));
        QCOMPARE(window->Rows()->rowCount(), 3);
        QItemSelectionModel* selection = window->ListBox()->selectionModel();
        selection->select(window->Rows()->index(2, 0), QItemSelectionModel::Select);
        selection->select(window->Rows()->index(0, 0), QItemSelectionModel::Select);
        // Rows selected in the order 2 then 0 come back in ascending order.
        QCOMPARE(window->ListSelection(), (std::vector<std::int64_t>{0, 2}));
        // Cleared first, so the QTRY below can only pass on this copy's text.
        QGuiApplication::clipboard()->clear();
        window->activateWindow();
        window->ListBox()->setFocus();
        QTest::keyClick(window->ListBox(), Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(),
                     QStringLiteral("03-12-2004 15:03:07| a1\r\ncontinued\r\n03-12-2004 15:03:09| a2\r\n"));
    }

    // Opened with two files, as "plaitor FILE..." opens it: the rows carry
    // their file's band and tooltip, the strip shows beside the list; Ctrl+F
    // shows the find bar, typed text is highlighted, Enter and Shift+Enter
    // go from match to match, Ctrl+C copies the found row, Esc closes the
    // bar and the list lays out as before.
    void findBandAndStripOnTwoFiles() {
        StartWindow();
        const QRect listAlone = window->ListBox()->geometry();
        QVERIFY(window->FindBar()->isHidden());
        QVERIFY(window->Strip()->isHidden());
        std::unique_ptr<QMimeData> files(Files({"/logs/a.log", "/logs/b.log"}));
        // The drop runs from the event loop, as a real drop's merge does, so the test waits for
        // the rows and for the merge to end.
        QTimer::singleShot(0, window.get(),
                           [&files] { Window::Drop(Control::ListBox, MainWindow::DropDataOf(files.get())); });
        QTRY_COMPARE(window->Rows()->rowCount(), 3);
        QTRY_VERIFY(!Window::MergeRunning());

        // FileOf gives each row's file by its place in the drop: row 0 comes from a.log, row 1
        // from b.log.
        QCOMPARE(window->Rows()->FileOf(0), 0);
        QCOMPARE(window->Rows()->FileOf(1), 1);
        const QString tip = window->Rows()->data(window->Rows()->index(1), Qt::ToolTipRole).toString();
        // The tooltip begins with the file's host path and the entry's line number in that file.
        QVERIFY2(tip.startsWith(PlaitorQt::ToQString(Platform::HostPath("Z:\\logs\\b.log")) + ", line 1\r\n"),
                 qPrintable(tip));
        // With rows from two files the strip is shown, and the list shrinks so that the strip
        // begins at the pixel just after the list's right edge.
        QVERIFY(!window->Strip()->isHidden());
        QVERIFY(window->ListBox()->geometry().width() < listAlone.width());
        QCOMPARE(window->ListBox()->geometry().right() + 1, window->Strip()->geometry().left());

        window->activateWindow();
        window->ListBox()->setFocus();
        // Ctrl+F opens the find bar below the list. The highlight follows the field's text as it
        // is typed.
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(!window->FindBar()->isHidden());
        QVERIFY(window->ListBox()->geometry().bottom() < window->FindBar()->geometry().top());
        QTest::keyClicks(window->FindField(), QStringLiteral("A"));
        QCOMPARE(window->Highlight(), QStringLiteral("A"));
        QTest::keyClick(window->FindField(), Qt::Key_Backspace);
        QTest::keyClicks(window->FindField(), QStringLiteral("a2"));
        QCOMPARE(window->Highlight(), QStringLiteral("a2"));
        // Return finds forward: "a2" is row 2. Shift+Return then searches backward from there, and
        // "03-12" matches first at row 1.
        QTest::keyClick(window->FindField(), Qt::Key_Return);
        QCOMPARE(window->ListSelection(), (std::vector<std::int64_t>{2}));
        window->FindField()->setText(QStringLiteral("03-12"));
        QTest::keyClick(window->FindField(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(window->ListSelection(), (std::vector<std::int64_t>{1}));
        QCOMPARE(window->FindNote()->text(), QString());
        window->FindField()->setText(QStringLiteral("nowhere"));
        // F3 with no match shows "Not found" and leaves the selection as it was.
        QTest::keyClick(window->FindField(), Qt::Key_F3);
        QCOMPARE(window->FindNote()->text(), QStringLiteral("Not found"));
        QCOMPARE(window->ListSelection(), (std::vector<std::int64_t>{1}));

        QGuiApplication::clipboard()->clear();
        // Escape hides the bar, clears the highlight, gives focus back to the list and restores
        // its height. Ctrl+C then copies the selected row 1, b1.
        QTest::keyClick(window->FindField(), Qt::Key_Escape);
        QVERIFY(window->FindBar()->isHidden());
        QCOMPARE(window->Highlight(), QString());
        QVERIFY(window->ListBox()->hasFocus());
        QCOMPARE(window->ListBox()->geometry().height(), listAlone.height());
        QTest::keyClick(window->ListBox(), Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("03-12-2004 15:03:08| b1\r\n"));

        // A click on the strip's bottom goes to the last row.
        QTest::mouseClick(window->Strip(), Qt::LeftButton, {}, QPoint(2, window->Strip()->height() - 1));
        // The click's y near the strip's bottom maps to the last row, row 2.
        QCOMPARE(window->ListSelection(), (std::vector<std::int64_t>{2}));
    }

    // "Follow" in the real list: the rows the files gain are added at the
    // end of the list, which stays at its end when it showed the end and
    // stays where the user scrolled it otherwise; "Combined.txt" gets them.
    void followGrowsTheListAndKeepsItsEnd() {
        // a.log gets 200 entries, 201 rows with b1, enough to make the list scroll. The Follow
        // item is found by its text in the core's context menu, and the command number in its data
        // runs the command.
        StartWindow();
        std::string a;
        for (int i = 0; i < 200; ++i)
            a += "03-12-2004 14:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50) + "| a\r\n";
        machine->PutFile("Z:\\logs\\a.log", a);
        std::unique_ptr<QMimeData> files(Files({"/logs/a.log", "/logs/b.log"}));
        QTimer::singleShot(0, window.get(),
                           [&files] { Window::Drop(Control::ListBox, MainWindow::DropDataOf(files.get())); });
        QTRY_COMPARE(window->Rows()->rowCount(), 201);
        QTRY_VERIFY(!Window::MergeRunning());

        std::unique_ptr<QMenu> menu(MainWindow::BuildContextMenu(Window::ContextMenu(), nullptr));
        QAction* follow = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Follow")) follow = action;
        QVERIFY(follow && follow->isCheckable() && !follow->isChecked() && follow->isEnabled());
        QVERIFY(Window::Run(static_cast<Window::Command>(follow->data().toInt())));
        QVERIFY(Window::Following());

        QScrollBar* bar = window->ListBox()->verticalScrollBar();
        // With the list at its end, a new entry in b.log adds row 201 at the bottom. The list
        // stays scrolled to the end with that row in view, and Combined gains the lines.
        window->ListBox()->scrollToBottom();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        QVERIFY(window->ListShowsEnd());
        std::string b = "03-12-2004 15:03:08| b1\r\n03-12-2004 15:04:00| b2\r\n";
        machine->PutFile("Z:\\logs\\b.log", b);
        QTRY_COMPARE(window->Rows()->rowCount(), 202);
        QCOMPARE(window->ListRow(201), std::string("03-12-2004 15:04:00| b2"));
        QTRY_VERIFY(bar->value() == bar->maximum() && window->ListShowsEnd());
        const QRect last = window->ListBox()->visualRect(window->Rows()->index(201));
        QVERIFY(window->ListBox()->viewport()->rect().contains(last.center()));
        QVERIFY(Bytes(Combined).ends_with("03-12-2004 15:03:08| b1\r\n03-12-2004 15:04:00| b2\r\n"));

        // Scrolled to the top, the list keeps its place while a row is added. The wait gives a
        // late scroll time to happen before the check.
        window->ListBox()->scrollToTop();
        QCOMPARE(bar->value(), 0);
        QVERIFY(!window->ListShowsEnd());
        machine->PutFile("Z:\\logs\\b.log", b + "03-12-2004 15:05:00| b3\r\n");
        QTRY_COMPARE(window->Rows()->rowCount(), 203);
        QTest::qWait(50);
        QCOMPARE(bar->value(), 0);
        QVERIFY(Bytes(Combined).ends_with("03-12-2004 15:05:00| b3\r\n"));

        // Running Follow again turns following off.
        QVERIFY(Window::Run(Window::Command::Follow));
        QVERIFY(!Window::Following());
    }

    // MessageBox blocks until the box is closed, so a 10 ms timer polls for the active modal box,
    // records what it shows and accepts it, letting the call return.
    void messageBoxIsAModalWarning() {
        StartWindow();
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title, text;
        bool modal = false;
        QMessageBox::StandardButtons buttons;
        auto* poll = new QTimer(window.get());
        connect(poll, &QTimer::timeout, [&, poll] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            poll->stop();
            icon = box->icon();
            title = box->windowTitle();
            text = box->text();
            modal = box->isModal();
            buttons = box->standardButtons();
            box->accept();
        });
        poll->start(10);
        window->MessageBox("Too big.\r\n\r\nPress OK to begin.", "QIRO STATUS subsystem");
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(title, QStringLiteral("QIRO STATUS subsystem"));
        QCOMPARE(text, QStringLiteral("Too big.\r\n\r\nPress OK to begin."));
        QVERIFY(modal);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
};

// QTEST_MAIN supplies main with an application object. The moc include is needed because Q_OBJECT
// sits in this source file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
