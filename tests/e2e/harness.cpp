// The end-to-end harness: processes, pipes, pseudo-terminals and temporary
// directories for the tests that run the built program.
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>  // forkpty on the BSDs and macOS
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

// Runs a program in a child process and gathers what it writes, within a time limit. run_piped and
// start_pty both fill an Exec before forking, and the child then goes through exec_child.
// run_piped carries the whole run in one poll loop and returns a Result, while start_pty leaves a
// live session in a Pty, where type and the waits share its output, its ended flag and its
// deadline. The descriptors kept by the parent are made non-blocking, and drain depends on that.
extern char** environ;

namespace e2e {

namespace {

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Rounds up so that 0 means only that the time is up: with 0.0004 s left the result is 0 + 1 = 1
// ms, where a plain cast would give the 0 that callers take as a time-out.
int millis_until(double deadline) {
    const double left = deadline - now();
    if (left <= 0) return 0;
    return static_cast<int>(left * 1000) + 1;
}

std::vector<std::string> child_environment(const Options& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // An inherited variable that set_env also names is left out, so the child gets one entry
        // for it. A name in both set_env and unset_env ends up set, because the set_env values are
        // appended after this loop.
        bool dropped = options.set_env.count(name) > 0;
        for (const std::string& u : options.unset_env) dropped = dropped || u == name;
        if (!dropped) env.push_back(entry);
    }
    for (const auto& [name, value] : options.set_env) env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into the strings' own buffers, so the list must be complete before this call
// and must neither grow nor move while they are in use. The null at the end tells execve where the
// list stops.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Everything the child needs is built before fork, so that between fork and
// exec it calls nothing but async-signal-safe functions and `in_child`.
struct Exec {
    std::vector<std::string> argv_strings;
    std::vector<std::string> env_strings;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string dir;
};

void prepare(Exec& x, const Options& options) {
    x.argv_strings.push_back(options.program);
    for (const std::string& a : options.args) x.argv_strings.push_back(a);
    x.env_strings = child_environment(options);
    x.argv = pointers_to(x.argv_strings);
    x.envp = pointers_to(x.env_strings);
    x.dir = options.dir;
}

// The test runner may have changed these; the program must start as it
// would from a shell.
void reset_signals() {
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_child(Exec& x, const Options& options) {
    // The directory changes before execve, so a relative program path is looked up from
    // options.dir. Status 126 marks a failed chdir and 127 a failed execve; _exit skips the exit
    // handlers and stdio buffers copied from the parent.
    if (!x.dir.empty() && chdir(x.dir.c_str()) != 0) _exit(126);
    reset_signals();
    if (options.in_child) options.in_child();
    execve(x.argv[0], x.argv.data(), x.envp.data());
    _exit(127);
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there on `fd` into `out`; false at end of file or error.
bool drain(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;  // 0: end; EIO: a pty whose other side has closed
    }
}

void kill_group(pid_t pid) {
    // A pid of 0 would signal the caller's own group, and with -1 the second kill would reach
    // every process it may signal.
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    // The child may not have reached setpgid yet; no group has its number then, and this call
    // alone ends it.
    kill(pid, SIGKILL);
}

}  // namespace

const std::string& program_path() {
    static const std::string path = KISSMENU_PROGRAM;
    return path;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kissmenu-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes, bool executable) {
    {
        // The block closes the stream, so the bytes are written out before chmod sets the exact
        // mode, whatever the umask.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    chmod(path.c_str(), executable ? 0755 : 0644);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void make_dir(const std::string& path) { std::filesystem::create_directories(path); }

void write_viewer(const std::string& dir, const std::string& body) {
    write_file(dir + "/KISS", "#!/bin/sh\n" + body + "\n", true);
}

std::string recording_viewer(const std::string& record_path, const std::string& then) {
    // printf '%s' passes the argument on untouched, backslashes included.
    return "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + record_path + "'\n" + then;
}

bool Result::exited_with(int code) const {
    return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool Result::killed_by(int signal) const {
    return !timed_out && WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

Result run_piped(const Options& options, const std::string& input) {
    Result result;
    Exec x;
    prepare(x, options);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) abort();

    const pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so that a time-out also ends the viewer it runs.
        setpgid(0, 0);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The child must drop in[1] above all: holding a write end of its own input, it would
        // never see end of file. The parent closes out[1] and err[1] below for the same reason, so
        // that drain can see the end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        exec_child(x, options);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    set_nonblocking(in[1]);
    set_nonblocking(out[0]);
    set_nonblocking(err[0]);

    // The program may stop reading before all of its input is written.
    struct sigaction ignore = {}, old_pipe;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);

    const double deadline = now() + options.timeout_seconds;
    size_t written = 0;
    int to_child = in[1];
    if (input.empty()) {
        close(to_child);
        to_child = -1;
    }
    bool out_open = true, err_open = true;
    bool reaped = false;
    // Input and output have to move in the same loop. If all input were written first, one larger
    // than the pipe could leave the harness waiting to write while the program waited for its full
    // output pipe to be read.
    while (out_open || err_open) {
        // A viewer left running in the background may hold the pipes open
        // after the program itself has ended: what the program wrote is in
        // them by then, so take it and stop.
        if (waitpid(pid, &result.status, WNOHANG) == pid) {
            reaped = true;
            if (out_open) drain(out[0], result.output);
            if (err_open) drain(err[0], result.errors);
            break;
        }
        pollfd fds[3];
        nfds_t n = 0;
        if (out_open) fds[n++] = {out[0], POLLIN, 0};
        if (err_open) fds[n++] = {err[0], POLLIN, 0};
        if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
        const int timeout = millis_until(deadline);
        if (timeout == 0) {
            result.timed_out = true;
            break;
        }
        // The 50 ms cap brings the loop back to waitpid even when the pipes are quiet, as when a
        // background viewer holds them open. After EINTR every revents is still 0, so the pass
        // below does nothing.
        if (poll(fds, n, timeout < 50 ? timeout : 50) < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == out[0]) out_open = drain(out[0], result.output);
            if (fds[i].fd == err[0]) err_open = drain(err[0], result.errors);
            if (fds[i].fd == to_child) {
                const ssize_t k = write(to_child, input.data() + written, input.size() - written);
                if (k > 0) written += static_cast<size_t>(k);
                // Closing here gives the program its end of file. It happens once the last byte is
                // out or the write has failed for good, as with EPIPE; after a partial write or a
                // full pipe, a later pass goes on from `written`.
                if ((k < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                    close(to_child);
                    to_child = -1;
                }
            }
        }
    }
    if (to_child >= 0) close(to_child);
    close(out[0]);
    close(err[0]);
    sigaction(SIGPIPE, &old_pipe, nullptr);

    // Output closed: the program has ended or is about to. Give it until the
    // deadline, then end it and anything it started.
    while (!reaped) {
        // After a time-out in the loop above the child is still asked for once before it is
        // killed, but timed_out stays true even if it has just ended.
        const pid_t done = waitpid(pid, &result.status, WNOHANG);
        if (done == pid) break;
        if (result.timed_out || now() >= deadline) {
            result.timed_out = true;
            kill_group(pid);
            waitpid(pid, &result.status, 0);
            break;
        }
        usleep(2000);
    }
    kill(-pid, SIGKILL);  // a viewer left behind in the background
    return result;
}

Pty::~Pty() {
    // Once ended is set the pid has been reaped and may belong to another process, so it must not
    // be signalled again.
    if (!ended && pid > 0) {
        kill_group(pid);
        waitpid(pid, &status, 0);
    }
    if (master >= 0) close(master);
}

bool start_pty(Pty& pty, const Options& options) {
    Exec x;
    prepare(x, options);
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    // forkpty starts a new session whose group number is the child's pid, so kill_group works
    // without a setpgid here. On failure pty.pid is left alone, and the destructor finds no
    // process to kill.
    const pid_t pid = forkpty(&pty.master, nullptr, nullptr, &size);
    if (pid < 0) return false;
    if (pid == 0) exec_child(x, options);
    pty.pid = pid;
    pty.deadline = now() + options.timeout_seconds;
    set_nonblocking(pty.master);
    return true;
}

bool use_interactive_shell(Options& options) {
    for (const char* bash : {"/bin/bash", "/usr/bin/bash"}) {
        if (access(bash, X_OK) != 0) continue;
        options.program = bash;
        options.args = {"--norc", "--noprofile", "-i"};
        options.set_env["PS1"] = "SHELL> ";
        return true;
    }
    return false;
}

void type(Pty& pty, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size() && now() < pty.deadline) {
        const ssize_t n = write(pty.master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p = {pty.master, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
}

namespace {

// Waits for output until `done` says so, the terminal closes, or the time is
// up; true only in the first case.
bool read_until(Pty& pty, double seconds, const std::function<bool()>& done) {
    double deadline = now() + seconds;
    if (deadline > pty.deadline) deadline = pty.deadline;
    for (;;) {
        // Asked before the clock, so text that has already arrived counts even with no time left.
        if (done()) return true;
        const int timeout = millis_until(deadline);
        if (timeout == 0) return false;
        pollfd p = {pty.master, POLLIN, 0};
        if (poll(&p, 1, timeout) < 0 && errno != EINTR) return false;
        // The last bytes can come together with the close, and drain appends them before it
        // returns false, so `done` is asked once more.
        if (p.revents != 0 && !drain(pty.master, pty.output)) return done();
    }
}

}  // namespace

bool wait_for(Pty& pty, const std::string& text, double seconds, std::size_t from,
              std::size_t count) {
    return read_until(pty, seconds, [&] { return count_of(pty.output, text, from) >= count; });
}

void settle(Pty& pty, double seconds) {
    read_until(pty, seconds, [] { return false; });
}

bool wait_exit(Pty& pty, double seconds) {
    double deadline = now() + seconds;
    if (deadline > pty.deadline) deadline = pty.deadline;
    while (!pty.ended) {
        // Reading comes first in every pass, since a program blocked on a full terminal could not
        // end. The drain after waitpid picks up what was written between the two calls.
        drain(pty.master, pty.output);
        if (waitpid(pty.pid, &pty.status, WNOHANG) == pty.pid) {
            pty.ended = true;
            drain(pty.master, pty.output);
            return true;
        }
        if (now() >= deadline) break;
        pollfd p = {pty.master, POLLIN, 0};
        poll(&p, 1, 5);
    }
    if (pty.ended) return true;
    kill_group(pty.pid);
    waitpid(pty.pid, &pty.status, 0);
    pty.ended = true;
    return false;
}

std::size_t count_of(const std::string& haystack, const std::string& needle, std::size_t from) {
    std::size_t n = 0;
    if (needle.empty()) return 0;
    // Matches do not overlap: "aa" in "aaa" is found at 0, the search goes on from 2, and the
    // count is 1. An empty needle would never move on, hence the early return.
    for (std::size_t at = haystack.find(needle, from); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

}  // namespace e2e
