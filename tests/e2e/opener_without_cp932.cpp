// A conversion opener that does not know the name CP932, as musl's iconv
// does not, and opens every other conversion as the system's would.
#include <errno.h>
#include <strings.h>

#include "conversion.h"

namespace posix_console {

iconv_t open_conversion(const char* to, const char* from) {
    if (strcasecmp(from, "CP932") == 0 || strcasecmp(to, "CP932") == 0) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return iconv_open(to, from);
}

}  // namespace posix_console
