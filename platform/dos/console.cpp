// Standard input and output on DOS: handles 0 and 1 through int 21h, in the
// text mode DOS programs are expected to keep (CR LF line ends, Ctrl-Z as
// the end of input).
#include "console.h"

#include "dos.h"
#include "platform.h"

namespace dos_console {

namespace {

bool stdin_device = false;
bool stdout_device = false;

// The longest page is 434 bytes with its CRs, so a whole page fits and the
// console gets it in one write; redirected output is written a buffer at a
// time. Every byte here stays resident while a set runs.
constexpr std::size_t held_capacity = 512;
char held[held_capacity];
std::size_t held_size = 0;

// Once a Ctrl-Z or the end has been read, nothing more is asked of DOS: a
// file would go on to deliver whatever follows the Ctrl-Z.
bool input_ended = false;

constexpr char ctrl_z = 0x1A;

void hold(char b) {
    if (held_size == held_capacity) platform::flush_output();
    held[held_size++] = b;
}

}  // namespace

void start() {
    stdin_device = (dos::device_information(dos::standard_input) & dos::is_device) != 0;
    stdout_device = (dos::device_information(dos::standard_output) & dos::is_device) != 0;
}

}  // namespace dos_console

namespace platform {

using namespace dos_console;

void write_output(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n') hold('\r');
        hold(bytes[i]);
    }
}

void flush_output() {
    if (held_size == 0) return;
    dos::write(dos::standard_output, held, static_cast<std::uint16_t>(held_size));
    held_size = 0;
}

std::size_t read_input(char* buffer, std::size_t capacity) {
    if (input_ended) return 0;
    const std::uint16_t asked = capacity > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(capacity);
    const std::uint16_t got = dos::read(dos::standard_input, buffer, asked);
    for (std::uint16_t i = 0; i < got; ++i) {
        if (buffer[i] == ctrl_z) {
            input_ended = true;
            return i;
        }
    }
    if (got == 0) input_ended = true;
    return got;
}

bool input_is_terminal() { return stdin_device; }

bool output_is_terminal() { return stdout_device; }

}  // namespace platform
