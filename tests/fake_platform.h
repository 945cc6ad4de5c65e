// A scripted stand-in for the platform layer: standard input comes from a
// string, output and launches are recorded for the tests to look at.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fake {

struct Launch {
    std::string command_line;
    std::size_t written_before;  // bytes written to output when it ran
    std::size_t flushed_before;  // of those, bytes flushed when it ran
    std::size_t input_taken;     // bytes of input delivered when it ran
};

struct Read {
    std::size_t written_before;
    std::size_t flushed_before;
};

struct Script {
    std::string input;
    bool input_tty = false;
    bool output_tty = false;
    // A terminal in canonical mode hands over one line per read; a pipe
    // hands over whatever fits.
    bool line_per_read = false;
    // Past the end of input, give up after this many reads: a loop that
    // keeps reading at end of input fails the test instead of hanging it.
    std::size_t reads_past_end_allowed = 8;
};

// Starts a fresh run with `script`; clears everything recorded.
void reset(const Script& script);

const std::string& output();            // every byte written, in order
std::size_t write_calls();              // how many write_output calls brought them
std::size_t flushed();                  // how many of them were flushed
const std::vector<Launch>& launches();  // every run_command, in order
const std::vector<Read>& reads();       // every read_input call, in order
bool read_past_end_too_often();

}  // namespace fake
