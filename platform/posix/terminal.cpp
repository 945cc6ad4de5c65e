// The controlling terminal around a launch and around the wait for a key on
// POSIX systems. Only job control, termios modes and the display reset live
// here; the menu's own bytes go through the console.
#include "terminal.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "platform.h"

namespace posix_terminal {

namespace {

// True when the menu may act on the terminal as its owner: its process
// group is the foreground group, or the terminal is not the controlling
// one, so that no job owns it.
bool terminal_is_ours(int fd) {
    const pid_t group = tcgetpgrp(fd);
    if (group < 0) return errno == ENOTTY;
    return group == getpgrp();
}

// A viewer that made itself the foreground group and ended without giving
// it back leaves the menu in the background: its next read would fail or
// stop it. As a shell does after a job, take it back; from the background
// the call raises SIGTTOU, and held, the call goes through.
void take_foreground(int fd) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(fd, getpgrp());
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Field by field: termios has padding, which a compare of the whole struct
// would read.
bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A viewer that crashes, is killed or just forgets can leave the terminal
// raw: no echo, Enter sending a bare CR and line feeds no longer sent as
// CR LF. TCSANOW, because output may still be suspended.
void restore_modes(int fd, const termios& saved) {
    termios now = {};
    if (tcgetattr(fd, &now) == 0 && same_modes(now, saved)) return;
    tcsetattr(fd, TCSANOW, &saved);
}

// What a viewer can leave set that breaks the page or the prompt, each put
// back to the terminal's default:
//   ESC [ r       the scrolling region is the whole screen
//   ESC [ m       no colours or attributes
//   SI ESC ( B    G0 in use, and G0 the ASCII set rather than line drawing
//   ESC >         the keypad sends digits
//   ESC [ ? 7;25 h  auto-wrap on, the cursor shown
//   ESC [ ? 1;9;1000;1002;1003;1004;1005;1006;1015;2004 l
//                 cursor keys as usual; no mouse or focus reports in any of
//                 their encodings; no bracketed paste
// The alternate screen stays as the viewer left it: leaving it is the
// viewer's business, and switching screens would show the person a
// different one.
constexpr char display_reset[] =
    "\x1b[r\x1b[m\x0f\x1b(B\x1b>\x1b[?7;25h\x1b[?1;9;1000;1002;1003;1004;1005;1006;1015;2004l";

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t continued = 0;

void on_stop_key(int /*signal*/) { stop_requested = 1; }
void on_continue(int /*signal*/) { continued = 1; }

// While the stop key is held: SIGTSTP's action and the signal mask from
// before, which a viewer gets back.
bool holding = false;
struct sigaction tstp_before;
sigset_t mask_before;

struct sigaction stop_key_catcher() {
    struct sigaction catcher = {};
    catcher.sa_handler = on_stop_key;
    sigemptyset(&catcher.sa_mask);
    return catcher;
}

// Stops the menu as SIGTSTP's default action does, with the signal held
// again and the catcher back on return; true when it was then continued.
// In an orphaned process group the system drops the stop: nothing happens.
bool stop_until_continued(const struct sigaction& catcher) {
    struct sigaction by_default = {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    struct sigaction on_cont = {};
    on_cont.sa_handler = on_continue;
    sigemptyset(&on_cont.sa_mask);
    struct sigaction old_cont;
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);

    continued = 0;
    sigaction(SIGCONT, &on_cont, &old_cont);
    sigaction(SIGTSTP, &by_default, nullptr);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    kill(getpid(), SIGTSTP);  // delivered, and so stopping, before kill returns
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &catcher, nullptr);
    sigaction(SIGCONT, &old_cont, nullptr);
    return continued != 0;
}

}  // namespace

BeforeLaunch before_launch() {
    BeforeLaunch b = {};
    b.fd = -1;
    const int streams[] = {STDIN_FILENO, STDOUT_FILENO};
    for (int fd : streams) {
        if (isatty(fd) == 1) {
            b.fd = fd;
            break;
        }
    }
    if (b.fd < 0) return b;
    b.foreground = terminal_is_ours(b.fd);
    b.have_modes = tcgetattr(b.fd, &b.modes) == 0;
    return b;
}

void after_launch(const BeforeLaunch& before) {
    if (before.fd < 0) return;
    if (before.foreground && !terminal_is_ours(before.fd)) take_foreground(before.fd);
    // In the background the modes and the screen are the foreground job's,
    // whatever they are now: the viewer cannot have changed them.
    if (!terminal_is_ours(before.fd)) return;
    if (before.have_modes) restore_modes(before.fd, before.modes);
    if (!platform::output_is_terminal()) return;
    // Output suspended (tcflow, or Ctrl-S) would block the page's write.
    tcflow(STDOUT_FILENO, TCOON);
    // Held, so that it leaves in the page's own write; redirected output
    // never gets it.
    platform::write_output(display_reset, sizeof display_reset - 1);
}

void hold_stop_key() {
    if (holding) return;
    struct sigaction now;
    sigaction(SIGTSTP, nullptr, &now);
    // Started with Ctrl-Z ignored: it stays so.
    if (now.sa_handler == SIG_IGN) return;
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_BLOCK, &tstp, &mask_before);
    tstp_before = now;
    stop_requested = 0;
    const struct sigaction catcher = stop_key_catcher();
    sigaction(SIGTSTP, &catcher, nullptr);
    holding = true;
}

bool release_stop_key() {
    if (!holding) return false;
    // A Ctrl-Z still held stops the menu here, as it would have where it
    // was pressed.
    sigaction(SIGTSTP, &tstp_before, nullptr);
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    holding = false;
    return true;
}

Wait wait_until_readable(int fd) {
    if (!holding) return Wait::readable;
    // SIGTSTP is let through only inside pselect, so that a Ctrl-Z can
    // neither slip in before the wait begins nor go unnoticed during it.
    sigset_t during_wait = mask_before;
    sigdelset(&during_wait, SIGTSTP);
    const struct sigaction catcher = stop_key_catcher();
    for (;;) {
        if (stop_requested != 0) {
            stop_requested = 0;
            if (stop_until_continued(catcher)) return Wait::continued_after_stop;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        // Failures other than a signal are left for the read to report.
        if (pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &during_wait) >= 0 ||
            errno != EINTR)
            return Wait::readable;
    }
}

}  // namespace posix_terminal
