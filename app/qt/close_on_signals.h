// SIGTERM, SIGINT and SIGHUP (the desktop logging out or shutting down,
// Ctrl+C in the terminal that started the program, the terminal closing)
// close the window as its close button does, so that the program withdraws
// from the status registry before it ends.
//
// The signal handler only writes a byte to a socket pair; the window closes
// from the event loop when it next runs (at once while it waits for events,
// at the next yield during a merge). Each handler is taken back to the
// default after its first signal, so a second Ctrl+C ends a program that
// does not respond (for example inside a wait that does not yield).
#pragma once

class QWidget;

namespace PlaitorQt {

// Installs the handlers; the window closes at the first signal. Returns false
// when the handlers could not be installed. A later call moves them to
// another window.
bool CloseOnSignals(QWidget* window);

}  // namespace PlaitorQt
