// Stands in for a person pressing Ctrl-C while the viewer runs: every
// process on the console gets the event, the menu that waits included.
#include <windows.h>

int main() { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 0 : 1; }
