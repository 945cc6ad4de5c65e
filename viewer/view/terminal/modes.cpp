// The terminal's modes while the viewer runs, and the signals that make it
// give them back: nothing here draws or reads keys.
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace terminal {

namespace {

// Alternate screen (with the cursor saved), cursor hidden, mouse reports of
// presses, drags and releases (1002) in SGR form (1006).
constexpr std::string_view take_sequence = "\x1b[?1049h\x1b[?25l\x1b[?1002h\x1b[?1006h";
// The same in reverse, after the colours are reset.
constexpr std::string_view give_sequence = "\x1b[0m\x1b[?1006l\x1b[?1002l\x1b[?25h\x1b[?1049l";

constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};

int signal_pipe[2] = {-1, -1};

void note_signal(int number) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t ignored = write(signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void handle(int number) {
    struct sigaction act {};
    act.sa_handler = note_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    sigaction(number, &act, nullptr);
}

void set_default(int number) {
    struct sigaction act {};
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    sigaction(number, &act, nullptr);
}

void unblock(int number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

termios raw_from(termios t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON);
    // Ctrl-C, Ctrl-Z and Ctrl-\ arrive as bytes; the program decides.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

}  // namespace

Size query_size(int fd) {
    Size s;
    winsize w{};
    if (ioctl(fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0) {
        s.cols = w.ws_col;
        s.rows = w.ws_row;
        if (w.ws_xpixel >= w.ws_col && w.ws_ypixel >= w.ws_row) {
            s.cell_width = w.ws_xpixel / w.ws_col;
            s.cell_height = w.ws_ypixel / w.ws_row;
        }
    }
    return s;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool open_session(Session& s, int in, int out) {
    s.in = in;
    s.out = out;
    s.taken = false;
    if (!isatty(out)) return false;
    s.in_is_terminal = isatty(in) && tcgetattr(in, &s.saved) == 0;
    return true;
}

void take(Session& s) {
    if (s.taken) return;
    if (s.in_is_terminal) {
        termios raw = raw_from(s.saved);
        tcsetattr(s.in, TCSADRAIN, &raw);
    }
    write_all(s.out, take_sequence);
    s.taken = true;
}

void give_back(Session& s) {
    if (!s.taken) return;
    write_all(s.out, give_sequence);
    if (s.in_is_terminal) tcsetattr(s.in, TCSADRAIN, &s.saved);
    s.taken = false;
}

int watch_signals() {
    if (signal_pipe[0] < 0) {
        if (pipe(signal_pipe) != 0) return -1;
        for (int fd : signal_pipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    for (int number : watched) handle(number);
    // A terminal that went away must not end the program while it writes.
    signal(SIGPIPE, SIG_IGN);
    return signal_pipe[0];
}

Signal next_signal(int* number) {
    unsigned char byte = 0;
    if (signal_pipe[0] < 0 || read(signal_pipe[0], &byte, 1) != 1) return Signal::none;
    if (number) *number = byte;
    switch (byte) {
        case SIGINT:
        case SIGTERM:
        case SIGHUP: return Signal::close;
        case SIGTSTP: return Signal::suspend;
        case SIGCONT: return Signal::resume;
        case SIGWINCH: return Signal::resize;
        default: return Signal::none;
    }
}

void die_of(Session& s, int number) {
    give_back(s);
    set_default(number);
    unblock(number);
    raise(number);
    // Only reached where the signal's default does not end the process.
    // cppcheck-suppress unreachableCode
    _exit(128 + number);
}

void suspend(Session& s, bool whole_group) {
    give_back(s);
    set_default(SIGTSTP);
    unblock(SIGTSTP);
    if (whole_group)
        kill(0, SIGTSTP);
    else
        raise(SIGTSTP);
    // Stopped here until SIGCONT (or at once, in a process group that no
    // shell watches, where the system discards the stop).
    handle(SIGTSTP);
    take(s);
}

}  // namespace terminal
