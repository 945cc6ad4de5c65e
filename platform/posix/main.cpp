// The program's start on POSIX systems: the locale, where the program stands,
// the console, the menu.
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "console.h"
#include "launch.h"
#include "selection.h"
#include "self_path.h"

namespace posix_launch {

namespace {

// Set by the build. The directory searched last for the viewer: relative to
// the program's own directory (an installed copy: the way from bin to its
// adapter in libexec), or else absolute; both empty in a build tree, where
// only the current directory and PATH are searched.
constexpr const char relative_fallback[] = KISSMENU_FALLBACK_RELATIVE;
constexpr const char absolute_fallback[] = KISSMENU_FALLBACK_DIR;

char fallback[path_capacity] = {};

// The adapter of an installed tree is the one beside this program, wherever
// the tree was installed or moved; the configured place is only for a
// system that cannot say where the program is.
void choose_fallback(const char* own_directory) {
    if (relative_fallback[0] == '\0' || own_directory == nullptr ||
        !posix_self::join(own_directory, relative_fallback, fallback, sizeof fallback)) {
        memcpy(fallback, absolute_fallback, sizeof absolute_fallback);
    }
}

}  // namespace

const char* fallback_directory() { return fallback; }

}  // namespace posix_launch

int main(int argc, char** argv) {
    setlocale(LC_ALL, "");
    static char own_directory[posix_launch::path_capacity];
    const bool known = posix_self::program_directory(own_directory, sizeof own_directory);
    // The adapter finds the programs installed beside the menu (the terminal
    // viewer) through this.
    if (known) setenv("KISSMENU_BINDIR", own_directory, 1);
    posix_launch::choose_fallback(known ? own_directory : nullptr);
    posix_console::start(nl_langinfo(CODESET));
    kissmenu::run_menu(argc, argv);
    posix_console::finish();
    return 0;
}
