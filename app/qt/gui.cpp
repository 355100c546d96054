#include "qt/gui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "qt/close_on_signals.h"
#include "qt/main_window.h"
#include "qt/stall_probe.h"
#include "window.h"
#include "window_menu.h"

namespace PlaitorQt {
namespace {

const char* NoWindowAdvice =
    "plaitor: 'plaitor merge FILE...' merges log files without a window; 'plaitor --help' tells more.\n";

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Messages while Qt connects to the display: a failure there is fatal to
// Qt; it is said plainly and the program ends with status 1.
QtMessageHandler previousHandler = nullptr;

void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        if (!display || !*display) display = std::getenv("DISPLAY");
        std::fprintf(stderr, "plaitor: cannot open the window: the display '%s' could not be reached\n%s",
                     display ? display : "", NoWindowAdvice);
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/plaitor/icons/plaitor-%1.png").arg(size), QSize(size, size));
    return icon;
}

// Saves the window as the screen shows it, a moment after it was first
// exposed (or after ten seconds in any case, a minimised window included).
// With `find` (PLAITOR_SCREENSHOT_FIND, for the pictures of the manual), the
// merge of the files named is awaited and the text found first, as a user
// finds it: Ctrl+F, the text, Enter.
void SaveScreenshotWhenUp(MainWindow& window, const QString& path, const QString& find) {
    struct Watch {
        QElapsedTimer sinceStart;
        qint64 exposedAt = -1;
        qint64 foundAt = -1;
    };
    auto watch = std::make_shared<Watch>();
    watch->sinceStart.start();
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, path, find, poll, watch] {
        qint64 now = watch->sinceStart.elapsed();
        QWindow* handle = window.windowHandle();
        if (watch->exposedAt < 0 && handle && handle->isExposed()) watch->exposedAt = now;
        bool painted = watch->exposedAt >= 0 && now - watch->exposedAt >= 500;
        if (!find.isEmpty() && now < 10000) {
            if (watch->foundAt < 0) {
                if (!painted || Window::MergeRunning() || window.ListCount() == 0) return;
                Window::Run(Window::Command::Find);
                window.FindField()->setText(find);
                Window::Run(Window::Command::FindNext);
                watch->foundAt = now;
            }
            painted = now - watch->foundAt >= 500;
        }
        if (!painted && now < 10000) return;
        poll->stop();
        QRect frame = window.frameGeometry();
        QPixmap picture;
        if (QScreen* screen = window.screen())
            picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        if (picture.isNull()) picture = window.grab();
        if (picture.save(path, "PNG"))
            std::fprintf(stderr, "plaitor: screenshot saved to %s\n", qPrintable(path));
        else
            std::fprintf(stderr, "plaitor: could not save a screenshot to %s\n", qPrintable(path));
    });
    poll->start(100);
}

}  // namespace

int RunWindow(int& argc, char** argv, const std::vector<std::string>& files) {
    if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "plaitor: cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY are not set)\n%s",
                     NoWindowAdvice);
        return 1;
    }
    previousHandler = qInstallMessageHandler(StartupMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(previousHandler);

    QApplication::setApplicationName(QStringLiteral("plaitor"));
    QApplication::setDesktopFileName(QStringLiteral("plaitor"));
    QApplication::setWindowIcon(ProgramIcon());
    // The window's close ends the program (Form_Unload), not the last
    // window closing: a message box at start-up closes before it is shown.
    QApplication::setQuitOnLastWindowClosed(false);

    int status = 0;
    {
        MainWindow window;
        Platform::InstallUi(&window);
        CloseOnSignals(&window);
        Window::ApplyDesign();
        QByteArray screenshot = qgetenv("PLAITOR_SCREENSHOT");
        if (!screenshot.isEmpty())
            SaveScreenshotWhenUp(window, QString::fromLocal8Bit(screenshot),
                                 QString::fromLocal8Bit(qgetenv("PLAITOR_SCREENSHOT_FIND")));
        window.Load();
        // PLAITOR_STALL_LOG: the benchmark's measure of the event loop's stalls.
        std::unique_ptr<StallProbe> probe = StartStallProbe(window);
        // Files named on the command line: merged once the event loop runs.
        if (!files.empty())
            QTimer::singleShot(0, &window, [files] { Window::Drop(Platform::Control::ListBox, {files}); });
        if (!window.ProgramEnded()) status = QApplication::exec();
        probe.reset();
        Platform::InstallUi(nullptr);
    }
    return status;
}

}  // namespace PlaitorQt
