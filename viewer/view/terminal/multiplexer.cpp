// Asking tmux, which stands between the viewer and the terminal and answers
// for it, what it passes on: its own program, run with fixed arguments and
// given a bounded time.
#include "terminal.h"

#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace terminal {

namespace {

constexpr std::size_t longest_features = 1024;

// Reads what `fd` gives until its end, `longest_features` bytes or the end
// of the wait; false when the wait ran out first.
bool read_within(int fd, std::chrono::steady_clock::time_point end, std::string& text) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() >= longest_features) return true;
    }
}

}  // namespace

std::optional<std::string> ask_tmux_features(int wait_ms) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("tmux"), const_cast<char*>("display-message"), const_cast<char*>("-p"),
                    const_cast<char*>("#{client_termfeatures}"), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "tmux", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    const bool ended = spawned == 0 &&
                       read_within(out[0], std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms), text);
    close(out[0]);
    if (spawned != 0) return std::nullopt;
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return printable(text, static_cast<int>(longest_features));
}

}  // namespace terminal
