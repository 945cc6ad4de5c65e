// PNG output through libpng's simplified interface.
#include "png_file.h"

#include <cstdio>

#include <png.h>

namespace view {

bool write_png(const std::string& path, const std::uint8_t* rgba, int width, int height,
               int stride) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgba, stride, nullptr) != 0;
    png_image_free(&image);
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace view
