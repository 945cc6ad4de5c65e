// Writing a picture as a PNG file.
#pragma once

#include <cstdint>
#include <string>

namespace view {

// Writes `width` x `height` RGBA pixels (rows of `stride` bytes) to `path`;
// false when the file cannot be written.
bool write_png(const std::string& path, const std::uint8_t* rgba, int width, int height,
               int stride);

}  // namespace view
