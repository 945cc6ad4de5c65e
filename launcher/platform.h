// The few services the menu needs from the machine under it. Only these
// declarations live here: each target defines them in its own folder under
// platform/, and the tests link a fake that defines them too.
#pragma once

#include <cstddef>

namespace platform {

// Queues bytes for standard output; they may stay held until flush_output().
void write_output(const char* bytes, std::size_t size);

// Hands everything queued on to standard output; failures are ignored.
void flush_output();

// Waits for standard input and stores up to `capacity` bytes of it; returns
// how many, and 0 only at its end or when it cannot be read.
std::size_t read_input(char* buffer, std::size_t capacity);

// True when standard input is an interactive terminal.
bool input_is_terminal();

// True when standard output is an interactive terminal.
bool output_is_terminal();

// Runs one NUL-terminated command line through the command interpreter and
// returns once it has ended; returns at once when nothing can be started.
void run_command(const char* command_line);

}  // namespace platform
