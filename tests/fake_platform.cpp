// The tests' definition of the platform interface: no device is touched.
#include "fake_platform.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace fake {

namespace {

Script current;
// Index into current.input of the next byte to hand over; it never passes the end, because
// read_input caps each step at what remains.
std::size_t input_next = 0;
std::size_t reads_past_end = 0;
bool too_many_reads = false;
std::string written;
std::size_t write_count = 0;
std::size_t flushed_size = 0;
std::vector<Launch> launch_log;
std::vector<Read> read_log;

}  // namespace

void reset(const Script& script) {
    current = script;
    input_next = 0;
    reads_past_end = 0;
    too_many_reads = false;
    written.clear();
    write_count = 0;
    flushed_size = 0;
    launch_log.clear();
    read_log.clear();
}

const std::string& output() { return written; }
std::size_t write_calls() { return write_count; }
std::size_t flushed() { return flushed_size; }
const std::vector<Launch>& launches() { return launch_log; }
const std::vector<Read>& reads() { return read_log; }
bool read_past_end_too_often() { return too_many_reads; }

}  // namespace fake

namespace platform {

using namespace fake;

void write_output(const char* bytes, std::size_t size) {
    written.append(bytes, size);
    ++write_count;
}

// Flushed bytes are thus always a prefix of written; a launch or read logged with the two sizes
// equal had no output pending.
void flush_output() { flushed_size = written.size(); }

std::size_t read_input(char* buffer, std::size_t capacity) {
    // Logged before the end-of-input check, so reads that return 0 are recorded too.
    read_log.push_back(Read{written.size(), flushed_size});
    if (input_next >= current.input.size()) {
        // With the default allowance of 8, eight reads return 0 and the ninth aborts.
        if (++reads_past_end > current.reads_past_end_allowed) {
            // The loop under test would spin for ever: stop it here.
            too_many_reads = true;
            std::abort();
        }
        return 0;
    }
    std::size_t n = current.input.size() - input_next;
    if (n > capacity) n = capacity;
    if (current.line_per_read) {
        const std::size_t line_end = current.input.find('\n', input_next);
        // The + 1 keeps the newline: "3 5\n0\n" gives 4 bytes, then 2. A line longer than capacity
        // is split over several reads.
        if (line_end != std::string::npos && line_end - input_next + 1 < n)
            n = line_end - input_next + 1;
    }
    std::memcpy(buffer, current.input.data() + input_next, n);
    input_next += n;
    return n;
}

bool input_is_terminal() { return current.input_tty; }

bool output_is_terminal() { return current.output_tty; }

void run_command(const char* command_line) {
    // input_next counts bytes handed over, not bytes parsed: one large read of "4\n99\n" already
    // makes it 5.
    launch_log.push_back(Launch{command_line, written.size(), flushed_size, input_next});
}

}  // namespace platform
