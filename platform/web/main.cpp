// The program's start in the page: the menu, then the word to the page that
// it has ended.
#include "console.h"
#include "selection.h"

int main(int argc, char** argv) {
    kissmenu::run_menu(argc, argv);
    web_console::finish();
    return 0;
}
