// The program's start on DOS, called by the start-up code once the memory
// is trimmed and the stack is set: the console, then the menu.
#include "console.h"
#include "selection.h"

extern "C" void dos_main() {
    dos_console::start();
    // DOS hands a .COM its arguments as one command tail, which the menu
    // would ignore anyway.
    kissmenu::run_menu(0, nullptr);
}
