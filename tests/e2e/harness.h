// Running the built program from tests: a throw-away collection directory,
// fake viewers, and a time-bounded run through pipes or a pseudo-terminal.
// Nothing here knows what the menu shows; the tests decide what to expect.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// The program under test, as the build produced it.
const std::string& program_path();

// A fresh directory under the system's temporary directory; removed with all
// it holds when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& bytes, bool executable = false);
std::string read_file(const std::string& path);  // empty when it does not exist
void make_dir(const std::string& path);

// Writes an executable /bin/sh script `dir`/KISS whose body is `body`.
void write_viewer(const std::string& dir, const std::string& body);

// A viewer body that appends one line "$#|$1" per start to `record_path`
// (the arguments as received, byte for byte) and then runs `then`.
std::string recording_viewer(const std::string& record_path, const std::string& then = "");

struct Options {
    std::string dir;                           // the program's current directory
    std::map<std::string, std::string> set_env;  // added to or replacing the test's environment
    std::vector<std::string> unset_env;        // removed from it
    double timeout_seconds = 20;               // the whole run is killed after this
    std::string program = program_path();
    std::vector<std::string> args;             // after argv[0]
    // Runs in the child after its standard streams are in place and just
    // before exec: the place to close or replace a descriptor, set a limit.
    std::function<void()> in_child;
};

struct Result {
    std::string output;  // everything the program wrote to standard output
    std::string errors;  // and to standard error (pipes only)
    int status = -1;     // wait status
    bool timed_out = false;
    bool exited_with(int code) const;
    bool killed_by(int signal) const;
};

// Runs the program with `input` on a pipe that is closed once all of it is
// written, standard output and standard error on pipes of their own.
Result run_piped(const Options& options, const std::string& input);

// The program on a pseudo-terminal (80 columns, 24 rows) that is its
// standard input, output and error and its controlling terminal; it runs in
// a session of its own, so a viewer it starts shares the terminal.
struct Pty {
    pid_t pid = -1;
    int master = -1;
    std::string output;  // every byte read from the terminal so far
    int status = -1;
    bool ended = false;
    double deadline = 0;  // monotonic seconds
    Pty() = default;
    ~Pty();  // kills what is still running
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

// Starts the program; false if it could not. The time bound of `options`
// holds for the whole session: no wait below goes past it.
bool start_pty(Pty& pty, const Options& options);

// Makes `options` start an interactive bash (no start-up files, prompt
// "SHELL> ") in place of the program, for runs under a job-control shell;
// false when there is no bash.
bool use_interactive_shell(Options& options);

// Types `bytes` at the terminal, as the person would (line discipline on:
// a line reaches the program at "\r", "\x03" is Ctrl-C, "\x04" Ctrl-D).
void type(Pty& pty, const std::string& bytes);

// Reads until `text` has appeared `count` times in output[from..]; false
// when the time runs out or the terminal closes first.
bool wait_for(Pty& pty, const std::string& text, double seconds, std::size_t from = 0,
              std::size_t count = 1);

// Reads whatever arrives for `seconds`, for checks that nothing more comes.
void settle(Pty& pty, double seconds);

// Waits up to `seconds` for the program to end (reading what it still
// writes), then kills it; true if it ended by itself.
bool wait_exit(Pty& pty, double seconds);

std::size_t count_of(const std::string& haystack, const std::string& needle, std::size_t from = 0);

}  // namespace e2e
