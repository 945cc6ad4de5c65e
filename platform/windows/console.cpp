// Standard input and output on Windows: ReadFile and WriteFile on the
// standard handles, and at a console the conversion of the menu's Shift-JIS
// to UTF-16 for WriteConsoleW, whatever the console's code page.
#include "console.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>

#include "platform.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace windows_console {

namespace {

HANDLE input_handle = INVALID_HANDLE_VALUE;
HANDLE output_handle = INVALID_HANDLE_VALUE;
bool stdin_console = false;
bool stdout_console = false;
DWORD found_output_mode = 0;
bool escapes_understood = false;  // the console acts on "\x1b[2J" itself

constexpr UINT shift_jis = 932;

// A page is well under 1 KB, so a whole one always fits and reaches the
// screen or the file in one write.
constexpr std::size_t held_capacity = 4096;
char held[held_capacity];
std::size_t held_size = 0;

// Each "\n" can become two units, and "\x1b[2J" grows by the cursor home.
char translated[held_capacity * 2];
wchar_t decoded[held_capacity];
wchar_t wide[held_capacity * 2 + 8];
std::size_t wide_size = 0;

constexpr char erase_display[] = "\x1b[2J";
constexpr std::size_t erase_size = sizeof erase_display - 1;
// Like the terminals of the POSIX build, the console's ED 2 erases but
// leaves the cursor where it was; the rows of a page count from the top
// left, so the cursor is homed as well.
constexpr wchar_t erase_and_home[] = L"\x1b[2J\x1b[H";
constexpr std::size_t erase_and_home_size = sizeof erase_and_home / sizeof(wchar_t) - 1;

void write_file(const char* bytes, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(output_handle, bytes, static_cast<DWORD>(size), &written, nullptr) ||
            written == 0)
            return;  // a failed write is not reported; the menu goes on
        bytes += written;
        size -= written;
    }
}

// Text mode as the C runtime has it: every line feed leaves as CR LF.
std::size_t with_crlf(const char* in, std::size_t size, char* out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (in[i] == '\n') out[n++] = '\r';
        out[n++] = in[i];
    }
    return n;
}

void write_wide() {
    const wchar_t* next = wide;
    std::size_t left = wide_size;
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(output_handle, next, static_cast<DWORD>(left), &written, nullptr) ||
            written == 0)
            break;
        next += written;
        left -= written;
    }
    wide_size = 0;
}

void append_wide(const wchar_t* units, std::size_t size) {
    std::memcpy(wide + wide_size, units, size * sizeof(wchar_t));
    wide_size += size;
}

// Bytes the code page has no character for come out as its default
// character; nothing is dropped.
void append_converted(const char* bytes, std::size_t size) {
    if (size == 0) return;
    const int n = MultiByteToWideChar(shift_jis, 0, bytes, static_cast<int>(size), decoded,
                                      static_cast<int>(held_capacity));
    for (int i = 0; i < n; ++i) {
        if (decoded[i] == L'\n') wide[wide_size++] = L'\r';
        wide[wide_size++] = decoded[i];
    }
}

// The screen-buffer calls do what ED 2 and a cursor home would, for a
// console that cannot be switched to escape sequences.
void erase_screen_buffer() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(output_handle, &info)) return;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const COORD origin = {0, 0};
    DWORD done = 0;
    FillConsoleOutputCharacterW(output_handle, L' ', cells, origin, &done);
    FillConsoleOutputAttribute(output_handle, info.wAttributes, cells, origin, &done);
    SetConsoleCursorPosition(output_handle, origin);
}

// The length of the held bytes up to the last whole Shift-JIS character:
// a lead byte whose second byte is not written yet waits for it.
std::size_t whole_characters(const char* bytes, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const std::size_t step = IsDBCSLeadByteEx(shift_jis, static_cast<BYTE>(bytes[i])) ? 2 : 1;
        if (i + step > size) break;
        i += step;
    }
    return i;
}

// The held bytes as one WriteConsoleW call, the screen erase included,
// unless the erase has to go through the screen-buffer calls.
void write_console(std::size_t size) {
    std::size_t start = 0;
    for (std::size_t i = 0; i + erase_size <= size; ++i) {
        if (std::memcmp(held + i, erase_display, erase_size) != 0) continue;
        append_converted(held + start, i - start);
        if (escapes_understood) {
            append_wide(erase_and_home, erase_and_home_size);
        } else {
            write_wide();
            erase_screen_buffer();
        }
        start = i + erase_size;
        i = start - 1;
    }
    append_converted(held + start, size - start);
    write_wide();
}

void flush_held(bool whole) {
    if (held_size == 0) return;
    if (!stdout_console) {
        write_file(translated, with_crlf(held, held_size, translated));
        held_size = 0;
        return;
    }
    const std::size_t ready = whole ? held_size : whole_characters(held, held_size);
    write_console(ready);
    std::memmove(held, held + ready, held_size - ready);
    held_size -= ready;
}

}  // namespace

void start() {
    input_handle = GetStdHandle(STD_INPUT_HANDLE);
    output_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD input_mode = 0;
    stdin_console = GetConsoleMode(input_handle, &input_mode) != 0;
    stdout_console = GetConsoleMode(output_handle, &found_output_mode) != 0;
    take_back();
}

void finish() {
    flush_held(true);
    put_back_mode();
}

void put_back_mode() {
    if (stdout_console) SetConsoleMode(output_handle, found_output_mode);
}

void take_back() {
    if (!stdout_console) return;
    escapes_understood = SetConsoleMode(output_handle, found_output_mode | ENABLE_PROCESSED_OUTPUT |
                                                           ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace windows_console

namespace platform {

using namespace windows_console;

void write_output(const char* bytes, std::size_t size) {
    while (size > 0) {
        if (held_size == held_capacity) flush_held(false);
        std::size_t n = held_capacity - held_size;
        if (n > size) n = size;
        std::memcpy(held + held_size, bytes, n);
        held_size += n;
        bytes += n;
        size -= n;
    }
}

void flush_output() { flush_held(false); }

std::size_t read_input(char* buffer, std::size_t capacity) {
    DWORD got = 0;
    // A pipe whose writer has gone fails with ERROR_BROKEN_PIPE, and a
    // console read that Ctrl-C cuts short returns nothing: both end the input.
    if (!ReadFile(input_handle, buffer, static_cast<DWORD>(capacity), &got, nullptr)) return 0;
    // At a console a line reaches here whole, CR LF included; Ctrl-Z first
    // on a line is how a person ends the input there, as with the C runtime.
    if (stdin_console && got > 0 && buffer[0] == '\x1a') return 0;
    return got;
}

bool input_is_terminal() { return stdin_console; }

bool output_is_terminal() { return stdout_console; }

}  // namespace platform
