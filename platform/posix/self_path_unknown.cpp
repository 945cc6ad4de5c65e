// The program's own path where the system has no call for it: unknown, so
// an installed program falls back to the adapter's configured place.
#include "self_path.h"

namespace posix_self {

bool program_path(char*, size_t) { return false; }

}  // namespace posix_self
