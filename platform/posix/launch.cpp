// Running a menu command line on POSIX systems. A shell would take the
// backslashes of "KISS Y_ETC\Y_TITLE.CNF" as escapes, so this layer plays
// the DOS command interpreter itself: it finds the viewer and starts it
// directly with the DOS path as its one argument.
#include "launch.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"
#include "terminal.h"

extern char** environ;

namespace posix_launch {

namespace {

bool is_runnable_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// Joins `dir` (of `dir_size` bytes; empty means the current directory, as in
// PATH) and `name` into `out`; false when the result would not fit.
bool join_path(const char* dir, size_t dir_size, const char* name, char* out) {
    if (dir_size == 0) {
        dir = ".";
        dir_size = 1;
    }
    const size_t name_size = strlen(name);
    if (dir_size + 1 + name_size + 1 > path_capacity) return false;
    memcpy(out, dir, dir_size);
    out[dir_size] = '/';
    memcpy(out + dir_size + 1, name, name_size + 1);
    return true;
}

bool find_in_path_list(const char* name, const char* list, char* out) {
    while (list != nullptr) {
        const char* colon = strchr(list, ':');
        const size_t size = colon ? static_cast<size_t>(colon - list) : strlen(list);
        if (join_path(list, size, name, out) && is_runnable_file(out)) return true;
        list = colon ? colon + 1 : nullptr;
    }
    return false;
}

}  // namespace

bool find_program(const char* name, const char* fallback_dir, char* out) {
    if (join_path("", 0, name, out) && is_runnable_file(out)) return true;
    const char* path = getenv("PATH");
    if (path != nullptr && path[0] != '\0' && find_in_path_list(name, path, out)) return true;
    return fallback_dir != nullptr && fallback_dir[0] != '\0' &&
           join_path(fallback_dir, strlen(fallback_dir), name, out) && is_runnable_file(out);
}

int spawn_and_wait(const char* path, char* const argv[]) {
    // As system() does: while the viewer runs, Ctrl-C and Ctrl-\ are its
    // business; the menu waits them out. The child gets them back at their
    // default.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old_int, old_quit;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    if (old_int.sa_handler != SIG_IGN) sigaddset(&defaults, SIGINT);
    if (old_quit.sa_handler != SIG_IGN) sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    int status = -1;
    pid_t pid;
    if (posix_spawn(&pid, path, nullptr, &attr, argv, environ) == 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawnattr_destroy(&attr);

    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return status;
}

}  // namespace posix_launch

namespace platform {

void run_command(const char* command_line) {
    // The catalogue's lines are "KISS", one space and one argument.
    const char* space = strchr(command_line, ' ');
    if (space == nullptr) return;
    char name[16];
    const size_t name_size = static_cast<size_t>(space - command_line);
    if (name_size == 0 || name_size >= sizeof name) return;
    memcpy(name, command_line, name_size);
    name[name_size] = '\0';

    char path[posix_launch::path_capacity];
    if (!posix_launch::find_program(name, posix_launch::fallback_directory(), path)) return;

    char* argv[] = {name, const_cast<char*>(space + 1), nullptr};
    const bool stop_key_held = posix_terminal::release_stop_key();
    const posix_terminal::BeforeLaunch before = posix_terminal::before_launch();
    posix_launch::spawn_and_wait(path, argv);
    posix_terminal::after_launch(before);
    if (stop_key_held) posix_terminal::hold_stop_key();
}

}  // namespace platform
