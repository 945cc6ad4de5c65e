// The program's own path on FreeBSD: the kernel's record of the running
// process (sysctl kern.proc.pathname of the calling process, -1).
#include <sys/types.h>
#include <sys/sysctl.h>

#include "self_path.h"

namespace posix_self {

bool program_path(char* out, size_t capacity) {
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
    size_t size = capacity;
    if (sysctl(name, 4, out, &size, nullptr, 0) != 0 || size == 0 || size > capacity) return false;
    out[size - 1] = '\0';
    return out[0] == '/';
}

}  // namespace posix_self
