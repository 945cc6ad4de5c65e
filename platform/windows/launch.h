// Starting the command interpreter on Windows.
#pragma once

namespace windows_launch {

// Installs the console event handler that keeps the menu alive while a
// launched program takes Ctrl-C and Ctrl-Break.
void start();

}  // namespace windows_launch
