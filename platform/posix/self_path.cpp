// The directories found from the program's own path: the same on every POSIX system.
#include "self_path.h"

#include <string.h>

namespace posix_self {

bool program_directory(char* out, size_t capacity) {
    if (!program_path(out, capacity)) return false;
    char* slash = strrchr(out, '/');
    if (slash == nullptr || out[0] != '/') return false;
    // The program at the root keeps "/" as its directory.
    slash[slash == out ? 1 : 0] = '\0';
    return true;
}

bool join(const char* dir, const char* relative, char* out, size_t capacity) {
    const size_t dir_size = strlen(dir);
    const size_t relative_size = strlen(relative);
    if (dir_size + 1 + relative_size + 1 > capacity) return false;
    memmove(out, dir, dir_size + 1);
    out[dir_size] = '/';
    memcpy(out + dir_size + 1, relative, relative_size + 1);
    return true;
}

}  // namespace posix_self
