// Lumaret, the desktop application. The entry point only hands over to the window shell.

#include "shell/gtk/gtk_host.h"

int main(int argc, char** argv) {
    return lumaret::shell::gtk::run(argc, argv);
}
