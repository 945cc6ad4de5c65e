// The program's own path on Linux: the kernel's link /proc/self/exe.
#include <unistd.h>

#include "self_path.h"

namespace posix_self {

bool program_path(char* out, size_t capacity) {
    if (capacity == 0) return false;
    const ssize_t size = readlink("/proc/self/exe", out, capacity);
    // A full buffer may hold a cut path: readlink does not say.
    if (size <= 0 || static_cast<size_t>(size) >= capacity) return false;
    out[size] = '\0';
    return out[0] == '/';
}

}  // namespace posix_self
