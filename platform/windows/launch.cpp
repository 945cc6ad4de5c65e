// Running a menu command line on Windows: the interpreter that COMSPEC names
// gets "/C" and the line unchanged, as the C runtime's system() hands it on,
// and the menu waits for it; Ctrl-C and Ctrl-Break are the viewer's.
#include "launch.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>


#include "console.h"
#include "platform.h"

namespace windows_launch {

namespace {

// Every process on the console gets Ctrl-C and Ctrl-Break, each on a thread
// of its own and in no set order, so the menu may get one only after the
// viewer has already ended from it: a flag kept around the wait would miss
// those. The menu therefore leaves both to the viewer at all times. At the
// prompt Ctrl-C still ends it: the console's read returns nothing then,
// which the menu takes for the end of its input. Closing the console or
// logging off ends it as usual, with the console's mode put back first.
BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    windows_console::put_back_mode();
    return FALSE;
}

constexpr char switch_run_and_end[] = " /C ";

// "<COMSPEC> /C <line>" into `out`; false when it would not fit.
bool compose(const wchar_t* comspec, const char* command_line, wchar_t* out, std::size_t room) {
    std::size_t n = 0;
    for (const wchar_t* c = comspec; *c != L'\0'; ++c) {
        if (n + 1 >= room) return false;
        out[n++] = *c;
    }
    const char* const texts[] = {switch_run_and_end, command_line};
    for (const char* text : texts) {
        for (const char* c = text; *c != '\0'; ++c) {
            if (n + 1 >= room) return false;
            out[n++] = static_cast<wchar_t>(static_cast<unsigned char>(*c));
        }
    }
    out[n] = L'\0';
    return true;
}

// STARTF_USESTDHANDLES passes handles by value, so the child can use them
// only if they are inheritable; a handle the menu itself inherited already
// is, one that the system made for a new console may not be.
void make_inheritable(HANDLE h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

void start_and_wait(const wchar_t* comspec, wchar_t* line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    make_inheritable(startup.hStdInput);
    make_inheritable(startup.hStdOutput);
    make_inheritable(startup.hStdError);

    PROCESS_INFORMATION child = {};
    // No environment block and no directory: the child gets the menu's own.
    if (!CreateProcessW(comspec, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child))
        return;
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}

}  // namespace

void start() { SetConsoleCtrlHandler(on_console_event, TRUE); }

}  // namespace windows_launch

namespace platform {

void run_command(const char* command_line) {
    // The interpreter's path is taken as UTF-16, so a COMSPEC outside the
    // ANSI code page still starts; the menu's command lines are plain ASCII.
    wchar_t comspec[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"COMSPEC", comspec, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;

    // CreateProcessW may write into the command line, so it gets a copy.
    wchar_t line[MAX_PATH + 64];
    if (!windows_launch::compose(comspec, command_line, line, MAX_PATH + 64)) return;

    windows_console::put_back_mode();
    windows_launch::start_and_wait(comspec, line);
    windows_console::take_back();
}

}  // namespace platform
