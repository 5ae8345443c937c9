#pragma once

// The desktop host: one GTK 3 window with a WebKitGTK 4.1 web view that shows the embedded
// front-end under lumaret://localhost, with the command bridge over a script message handler.

namespace lumaret::shell::gtk {

// The process's whole life: builds the application context on an 8 MiB start-up thread, prepares
// the shell, runs the setup step once the main loop is ready and returns the exit code when the
// main window is gone (0), or 101 when start-up or setup failed.
int run(int argc, char** argv);

}  // namespace lumaret::shell::gtk
