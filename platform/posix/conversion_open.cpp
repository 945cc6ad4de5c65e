// The menu's conversion opener: the system's iconv_open as it is. Test
// programs link an opener of their own in its place.
#include "conversion.h"

namespace posix_console {

iconv_t open_conversion(const char* to, const char* from) { return iconv_open(to, from); }

}  // namespace posix_console
