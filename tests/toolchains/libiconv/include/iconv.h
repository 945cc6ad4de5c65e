// An <iconv.h> of the kind that GNU libiconv installs beside a C library
// that has an iconv of its own: the functions renamed by macros, found only
// in a library apart, and the input declared const char**.
#pragma once

#include <stddef.h>

typedef void* iconv_t;

#define iconv_open libiconv_open
#define iconv libiconv
#define iconv_close libiconv_close

extern "C" {
iconv_t libiconv_open(const char* to, const char* from);
size_t libiconv(iconv_t cd, const char** in, size_t* in_left, char** out, size_t* out_left);
int libiconv_close(iconv_t cd);
}
