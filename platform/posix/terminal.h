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

// From hold_stop_key() on, Ctrl-Z (SIGTSTP) is caught and held back until
// the menu waits for a key: one pressed while the page is still being
// written stops the menu at that wait, which shows the page again after
// it, as after any other stop there. release_stop_key()
// gives back the action and the mask from before, as a viewer is to get
// them, and says whether they were held. Started with Ctrl-Z ignored, the
// menu never holds it.
void hold_stop_key();
bool release_stop_key();

enum class Wait { readable, continued_after_stop };

// Waits until `fd` can be read. While Ctrl-Z is held, it stops the menu
// meanwhile as usual; when the menu is continued after that, returns
// continued_after_stop so that the caller can show its page again.
Wait wait_until_readable(int fd);

}  // namespace posix_terminal
