// Set-up and tear-down of the Windows console layer, and the console's hand-
// over to a launched program.
#pragma once

namespace windows_console {

// Looks at the standard handles and, when output is a console, turns on its
// handling of escape sequences for the menu's screen erase.
void start();

// Writes out what is held and puts the console's output mode back.
void finish();

// The output mode as the menu found it, for a launched program or for the
// end of the run; take_back() turns the menu's mode on again.
void put_back_mode();
void take_back();

}  // namespace windows_console
