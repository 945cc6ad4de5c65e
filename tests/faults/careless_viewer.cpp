// A viewer that leaves the terminal changed behind it, as crashed or careless
// programs do: each argument names one change made to it.
//   raw         no line editing, no echo, no output processing
//   nonblock    reads that find nothing fail at once instead of waiting
//   suspend     output suspended (tcflow), so that the next write blocks
//   foreground  a process group of its own made the terminal's foreground
//               group, as a job-control program does, and never given back
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    // Said first: with output suspended this could not get out.
    static const char shown[] = "careless viewer done\n";
    write(STDOUT_FILENO, shown, sizeof shown - 1);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "raw") == 0) {
            termios t;
            if (tcgetattr(STDIN_FILENO, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(STDIN_FILENO, TCSANOW, &t);
            }
        } else if (std::strcmp(argv[i], "nonblock") == 0) {
            fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        } else if (std::strcmp(argv[i], "suspend") == 0) {
            tcdrain(STDOUT_FILENO);
            tcflow(STDOUT_FILENO, TCOOFF);
        } else if (std::strcmp(argv[i], "foreground") == 0) {
            // From its new, background group the call raises SIGTTOU.
            signal(SIGTTOU, SIG_IGN);
            setpgid(0, 0);
            tcsetpgrp(STDIN_FILENO, getpgrp());
        }
    }
    return 0;
}
