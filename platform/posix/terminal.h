// The controlling terminal around a launch and around the wait for a key on
// POSIX systems: job control, the terminal's modes, what the screen shows.
#pragma once

#include <termios.h>

namespace posix_terminal {

// What the menu knows of the terminal just before it starts a viewer.
struct BeforeLaunch {
    int fd;           // standard input, or else standard output; -1 when neither is a terminal
    bool foreground;  // the menu's process group was the terminal's foreground group
    bool have_modes;
    termios modes;
};

BeforeLaunch before_launch();

// After the viewer has ended: takes the foreground back if the menu had it,
// and, as long as the terminal is the menu's own, puts its modes back, lets
// suspended output go on and queues the display reset ahead of the next page.
void after_launch(const BeforeLaunch& before);

enum class Wait { readable, continued_after_stop };

// Waits until `fd` can be read. Ctrl-Z (SIGTSTP) meanwhile stops the menu as
// usual; when it is continued after that, returns continued_after_stop so
// that the caller can show its page again.
Wait wait_until_readable(int fd);

}  // namespace posix_terminal
