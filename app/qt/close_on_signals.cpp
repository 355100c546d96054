/*
 * Turns SIGTERM, SIGINT and SIGHUP into a close of the window. The handler writes one byte to one
 * end of a socket pair. A QSocketNotifier on the other end wakes the event loop, which drains the
 * bytes and closes the window.
 */
#include "qt/close_on_signals.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>

namespace PlaitorQt {
namespace {

int wakeUp[2] = {-1, -1};  // [0] read by the event loop, [1] written by the handler

// Only async-signal-safe work happens here. errno is saved and restored because write may change
// it under the code that was interrupted.
extern "C" void OnSignal(int) {
    int saved = errno;
    char byte = 1;
    ssize_t written = write(wakeUp[1], &byte, 1);
    (void)written;
    errno = saved;
}

QPointer<QSocketNotifier> notifier;

}  // namespace

bool CloseOnSignals(QWidget* window) {
    // The socket pair is made once; later calls reuse it. A failure leaves both ends at -1, so the
    // next call tries again.
    if (wakeUp[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, wakeUp) != 0) {
        wakeUp[0] = wakeUp[1] = -1;
        return false;
    }
    // A later call drops the earlier notifier, so only one window is closed.
    delete notifier;
    notifier = new QSocketNotifier(wakeUp[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char bytes[64];
        while (read(wakeUp[0], bytes, sizeof bytes) > 0) {}
        window->close();
    });

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    bool installed = true;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        if (sigaction(signal, &action, nullptr) != 0) installed = false;
    return installed;
}

}  // namespace PlaitorQt
