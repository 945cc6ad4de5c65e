// Where the running program's own file is, and the directories found from it.
#pragma once

#include <stddef.h>

namespace posix_self {

// Stores the absolute path of the running program's file in `out`
// (`capacity` bytes, NUL-terminated), as the system records it; false when
// the system cannot say or the path does not fit. One definition per system,
// in self_path_<system>.cpp.
bool program_path(char* out, size_t capacity);

// Stores the directory that holds the running program in `out`; false when
// it is not known or does not fit.
bool program_directory(char* out, size_t capacity);

// Stores `dir`/`relative` in `out`; false when it does not fit.
bool join(const char* dir, const char* relative, char* out, size_t capacity);

}  // namespace posix_self
