// Stands in for a person pressing Ctrl-C while the viewer runs: every
// process on the console gets the event, the menu that waits included.
#include <windows.h>

// The event reaches each process in its own time; this one waits to be ended
// by it, so the batch that started it has its own before it goes on.
int main() {
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 1;
    Sleep(10000);
    return 2;
}
