// The console's access to iconv: opening a conversion, which a program may
// take from a file of its own (conversion_open.cpp in the menu), and a call
// that fits either declaration of iconv's input argument.
#pragma once

#include <iconv.h>
#include <stddef.h>

namespace posix_console {

// iconv_open(to, from), or an opener that stands in for it.
iconv_t open_conversion(const char* to, const char* from);

// Most systems declare iconv's input as char**, some (older GNU libiconv,
// Solaris, a few BSDs) as const char**. The converter is taken as a function
// pointer, so the input type is whatever the declaration says; iconv only
// reads through it either way.
template <typename Input>
size_t convert_with(size_t (*convert)(iconv_t, Input**, size_t*, char**, size_t*), iconv_t cd,
                    const char** in, size_t* in_left, char** out, size_t* out_left) {
    return convert(cd, const_cast<Input**>(in), in_left, out, out_left);
}

}  // namespace posix_console
