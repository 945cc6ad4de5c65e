// The program's start on Windows: the console, the launcher, the menu.
#include "console.h"
#include "launch.h"
#include "selection.h"

int main(int argc, char** argv) {
    windows_console::start();
    windows_launch::start();
    kissmenu::run_menu(argc, argv);
    windows_console::finish();
    return 0;
}
