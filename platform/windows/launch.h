// Starting the command interpreter on Windows.
#pragma once

namespace windows_launch {

// Installs the console event handler that leaves Ctrl-C and Ctrl-Break to a
// launched program instead of ending the menu.
void start();

}  // namespace windows_launch
