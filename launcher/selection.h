// The program's entry routine: the selection loop, the number reader and the
// launch of one command line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kissmenu {

// What standard input has delivered and the reader has not yet taken. It is
// filled a read at a time, so a line of any length passes through it.
struct Input {
    static constexpr std::size_t capacity = 512;
    char bytes[capacity];
    std::size_t next;  // first byte not yet taken
    std::size_t end;   // one past the last byte delivered
    bool ended;        // standard input has ended or failed; nothing more comes
    bool mid_line;     // bytes of a line have been taken, its line end not yet
};

constexpr Input empty_input() { return Input{{}, 0, 0, false, false}; }

enum class ReadKind : std::uint8_t {
    number,         // `value` holds it
    not_a_number,   // text that does not start with a digit; dropped up to white space
    out_of_range,   // digits whose value does not fit a signed 16-bit integer
    end_of_input,   // nothing but white space was left
};

struct ReadResult {
    ReadKind kind;
    std::int16_t value;
};

// Reads one signed decimal number: white space passed over, at most one
// sign, ASCII digits; the byte after the digits stays for the next read.
ReadResult read_number(Input& in);

// Takes what is left of the line that the last byte taken came from, its
// line end included; waits for more input only while that line is unfinished.
void discard_rest_of_line(Input& in);

// The page that 0 turns to: 0, 1, 2 and round to 0.
std::int16_t next_page(std::int16_t page);

// Flushes output, drops the rest of a typed line at a terminal, then runs
// the command line and waits for it.
void launch_command(const char* command_line, Input& in);

// Opens the title set, then paints, reads and acts until 99 or the end of
// standard input. The arguments are accepted and ignored.
void run_menu(int argc, char** argv);

}  // namespace kissmenu
