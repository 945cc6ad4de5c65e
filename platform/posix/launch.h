// Finding and starting the viewer on POSIX systems.
#pragma once

#include <stddef.h>

namespace posix_launch {

inline constexpr size_t path_capacity = 4096;

// Looks for a runnable regular file called `name` in the current directory,
// then in each directory of PATH, then in `fallback_dir` (may be null);
// stores its path in `out` (path_capacity bytes) and says whether it found one.
bool find_program(const char* name, const char* fallback_dir, char* out);

// Starts `path` with `argv` and the environment unchanged, ignoring SIGINT
// and SIGQUIT until it has ended; returns its wait status, -1 if it never ran.
int spawn_and_wait(const char* path, char* const argv[]);

// Where an installed copy of the program keeps its own viewer adapter, or
// an empty string when there is none.
const char* fallback_directory();

}  // namespace posix_launch
