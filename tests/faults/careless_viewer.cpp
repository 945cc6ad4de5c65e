// A viewer that leaves the terminal changed behind it, as crashed or careless
// programs do: each argument names one change made to standard input.
//   raw       no line editing, no echo, no output processing
//   nonblock  reads that find nothing fail at once instead of waiting
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "raw") == 0) {
            termios t;
            if (tcgetattr(STDIN_FILENO, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(STDIN_FILENO, TCSANOW, &t);
            }
        } else if (std::strcmp(argv[i], "nonblock") == 0) {
            fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        }
    }
    static const char shown[] = "careless viewer done\n";
    write(STDOUT_FILENO, shown, sizeof shown - 1);
    return 0;
}
