// The library behind include/iconv.h: the renamed functions, each handing
// its call to the C library's own iconv.
#include <iconv.h>

extern "C" {

iconv_t libiconv_open(const char* to, const char* from) { return iconv_open(to, from); }

size_t libiconv(iconv_t cd, const char** in, size_t* in_left, char** out, size_t* out_left) {
    return iconv(cd, const_cast<char**>(in), in_left, out, out_left);
}

int libiconv_close(iconv_t cd) { return iconv_close(cd); }

}
