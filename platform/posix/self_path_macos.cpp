// The program's own path on macOS: dyld's record of it, with its links and
// dots resolved (dyld gives the path the program was started by).
#include <limits.h>
#include <mach-o/dyld.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "self_path.h"

namespace posix_self {

bool program_path(char* out, size_t capacity) {
    char started_as[PATH_MAX];
    uint32_t size = sizeof started_as;
    if (_NSGetExecutablePath(started_as, &size) != 0) return false;
    char resolved[PATH_MAX];
    if (realpath(started_as, resolved) == nullptr) return false;
    const size_t length = strlen(resolved);
    if (length + 1 > capacity) return false;
    memcpy(out, resolved, length + 1);
    return true;
}

}  // namespace posix_self
