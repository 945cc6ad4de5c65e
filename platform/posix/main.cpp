// The program's start on POSIX systems: the locale, the console, the menu.
#include <langinfo.h>
#include <locale.h>

#include "console.h"
#include "launch.h"
#include "selection.h"

namespace posix_launch {

// Set by the build to the installed adapter's directory; empty in a build
// tree, where only the current directory and PATH are searched.
const char* fallback_directory() { return KISSMENU_FALLBACK_DIR; }

}  // namespace posix_launch

int main(int argc, char** argv) {
    setlocale(LC_ALL, "");
    posix_console::start(nl_langinfo(CODESET));
    kissmenu::run_menu(argc, argv);
    posix_console::finish();
    return 0;
}
