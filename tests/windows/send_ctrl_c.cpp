// Stands in for a person pressing Ctrl-C while the viewer runs: every
// process on the console gets the event, the menu that waits included.
#include <windows.h>

namespace {

HANDLE received = nullptr;

BOOL WINAPI on_console_event(DWORD) {
    SetEvent(received);
    return TRUE;
}

}  // namespace

// Each process gets the event on a thread of its own, in its own time. This
// one outlives its own by a margin, so the batch that started it has had
// its own before it could go on to its next line.
int main() {
    received = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 1;
    if (WaitForSingleObject(received, 10000) != WAIT_OBJECT_0) return 2;
    Sleep(2000);
    return 0;
}
