// Standard input and output on POSIX systems: read(2) and write(2) on file
// descriptors 0 and 1, and what a terminal needs beyond the menu's own bytes.
#include "console.h"

#include <errno.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "conversion.h"
#include "platform.h"
#include "terminal.h"

namespace posix_console {

namespace {

bool stdin_tty = false;
bool stdout_tty = false;

// Redirected, the bytes go out in writes of 64 KiB, which a file or a pipe
// takes at the least cost a page. At a terminal the page is written as soon
// as it is whole; it is well under 1 KB, so it always fits in 4 KiB and
// goes out in a single write.
constexpr size_t held_capacity = 65536;
constexpr size_t terminal_capacity = 4096;
char held[held_capacity];
size_t held_size = 0;
size_t held_limit = terminal_capacity;

// Room for the held bytes grown by conversion (two Shift-JIS bytes can
// become up to four bytes of UTF-8) and by the cursor moves added.
char converted[terminal_capacity * 2 + 64];

iconv_t to_terminal = reinterpret_cast<iconv_t>(-1);

// At a terminal the last write is the page the menu waits on, so it is what
// a repaint sends again.
size_t shown_size = 0;

void write_all(const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Left non-blocking by whoever started the menu: wait for room.
            pollfd out = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (n <= 0) return;  // a failed write is not reported; the menu goes on
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

bool is_shift_jis(const char* codeset) {
    static const char* const names[] = {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932",
                                        "WINDOWS-31J", "MS_KANJI", "CSSHIFTJIS"};
    for (const char* name : names)
        if (strcasecmp(codeset, name) == 0) return true;
    return false;
}

// The C and POSIX locales name plain ASCII, which cannot show the menu at
// all; nearly every terminal of today is UTF-8, so that is what they get.
bool is_plain_ascii(const char* codeset) {
    return strcasecmp(codeset, "ANSI_X3.4-1968") == 0 || strcasecmp(codeset, "ASCII") == 0 ||
           strcasecmp(codeset, "US-ASCII") == 0 || codeset[0] == '\0';
}

// The menu's texts are Shift-JIS; CP932 is the name of the set they were
// written in, but some iconvs (musl's) know only SHIFT_JIS. The two differ in
// 0x5C and 0x7E (yen sign and overline in Shift-JIS), in seven characters of
// row 1 (0x815F, 0x8160, 0x8161, 0x817C, 0x8191, 0x8192, 0x81CA) and in the
// rows only CP932 has (lead bytes 0x87, 0xED, 0xEE, 0xF0 to 0xFC). The texts
// hold none of them, so either name gives the same characters; the terminal
// tests read every page through a program whose opener refuses CP932.
void open_for_terminal(const char* codeset) {
    if (is_shift_jis(codeset)) return;
    const char* target = is_plain_ascii(codeset) ? "UTF-8" : codeset;
    to_terminal = open_conversion(target, "CP932");
    if (to_terminal == reinterpret_cast<iconv_t>(-1))
        to_terminal = open_conversion(target, "SHIFT_JIS");
}

bool converting() { return to_terminal != reinterpret_cast<iconv_t>(-1); }

// xterm, VTE, tmux and the Linux console erase on ED 2 but leave the cursor
// where it was; the menu's rows count from the top left, so home it too.
constexpr char erase_display[] = "\x1b[2J";
constexpr size_t erase_size = sizeof erase_display - 1;
constexpr char cursor_home[] = "\x1b[H";
constexpr size_t home_size = sizeof cursor_home - 1;

// Lead bytes of Shift-JIS double-byte characters; every other byte stands
// alone.
size_t shift_jis_char_size(const char* at, size_t left) {
    const unsigned char b = static_cast<unsigned char>(at[0]);
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    return lead && left >= 2 ? 2 : 1;
}

size_t convert_run(const char* in, size_t in_size, char* out, size_t out_room) {
    if (!converting()) {
        const size_t n = in_size < out_room ? in_size : out_room;
        memcpy(out, in, n);
        return n;
    }
    const char* in_next = in;
    char* out_next = out;
    size_t in_left = in_size;
    size_t out_left = out_room;
    while (in_left > 0 && out_left > 0) {
        if (convert_with(iconv, to_terminal, &in_next, &in_left, &out_next, &out_left) !=
            static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) break;
        // A character the terminal's character set cannot show, or a lone
        // lead byte: stand a question mark in for it and go on. The whole
        // character is skipped, or its trail byte would show as a letter.
        const size_t skip = shift_jis_char_size(in_next, in_left);
        *out_next++ = '?';
        --out_left;
        in_next += skip;
        in_left -= skip;
    }
    iconv(to_terminal, nullptr, nullptr, nullptr, nullptr);
    return static_cast<size_t>(out_next - out);
}

// Copies the held bytes as the terminal should see them.
size_t prepare_for_terminal(char* out, size_t out_room) {
    size_t out_size = 0;
    size_t start = 0;
    for (size_t i = 0; i + erase_size <= held_size; ++i) {
        if (memcmp(held + i, erase_display, erase_size) != 0) continue;
        out_size += convert_run(held + start, i + erase_size - start, out + out_size,
                                out_room - out_size);
        if (out_room - out_size >= home_size) {
            memcpy(out + out_size, cursor_home, home_size);
            out_size += home_size;
        }
        start = i + erase_size;
        i = start - 1;
    }
    out_size += convert_run(held + start, held_size - start, out + out_size, out_room - out_size);
    return out_size;
}

// Fills what is held, writes it out and goes on, as often as the bytes need.
// Apart from the copy that nearly every page takes, so that the copy pays
// for no loop.
[[gnu::noinline]] void hold_across_writes(const char* bytes, size_t size) {
    while (size > 0) {
        if (held_size == held_limit) platform::flush_output();
        size_t n = held_limit - held_size;
        if (n > size) n = size;
        memcpy(held + held_size, bytes, n);
        held_size += n;
        bytes += n;
        size -= n;
    }
}

// Output whose reader has gone must fail like any other write, not end the
// menu. A handler rather than SIG_IGN, so that the viewer, whose exec resets
// caught signals, still gets the default.
void ignore_broken_pipe(int /*signal*/) {}

}  // namespace

void start(const char* codeset) {
    struct sigaction on_pipe = {};
    on_pipe.sa_handler = ignore_broken_pipe;
    sigemptyset(&on_pipe.sa_mask);
    sigaction(SIGPIPE, &on_pipe, nullptr);

    stdin_tty = isatty(STDIN_FILENO) == 1;
    stdout_tty = isatty(STDOUT_FILENO) == 1;
    held_limit = stdout_tty ? terminal_capacity : held_capacity;
    if (stdout_tty) {
        open_for_terminal(codeset);
        // A Ctrl-Z from the first page on shows the page again after it.
        posix_terminal::hold_stop_key();
    }
}

void finish() {
    platform::flush_output();
    if (converting()) iconv_close(to_terminal);
    to_terminal = reinterpret_cast<iconv_t>(-1);
}

}  // namespace posix_console

namespace platform {

using namespace posix_console;

void write_output(const char* bytes, size_t size) {
    if (size > held_limit - held_size) {
        hold_across_writes(bytes, size);
        return;
    }
    memcpy(held + held_size, bytes, size);  // nearly always: the page fits
    held_size += size;
}

void flush_output() {
    if (held_size == 0) return;
    if (stdout_tty) {
        shown_size = prepare_for_terminal(converted, sizeof converted);
        write_all(converted, shown_size);
    } else {
        write_all(held, held_size);
    }
    held_size = 0;
}

size_t read_input(char* buffer, size_t capacity) {
    for (;;) {
        // Back from Ctrl-Z, the screen holds the shell's lines: show the
        // page again, as full-screen programs do.
        if (stdout_tty) {
            while (posix_terminal::wait_until_readable(STDIN_FILENO) ==
                   posix_terminal::Wait::continued_after_stop)
                write_all(converted, shown_size);
        }
        const ssize_t n = read(STDIN_FILENO, buffer, capacity);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        // A descriptor left non-blocking by whoever started the menu: wait
        // for the person instead of taking "nothing yet" for the end.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd in = {STDIN_FILENO, POLLIN, 0};
            if (poll(&in, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return 0;  // closed, a directory, or failing: as at its end
    }
}

bool input_is_terminal() { return stdin_tty; }

bool output_is_terminal() { return stdout_tty; }

}  // namespace platform
