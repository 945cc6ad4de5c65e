// Writing a picture as a PNG file, never through or over what it should not.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace view {

// What a PNG may take the place of: a regular file at its path, or nothing.
enum class Existing { replace, keep };

// Writes `width` x `height` RGBA pixels (rows of `stride` bytes) to `path`:
// into a new file beside it, put in its place only once it is whole. A path
// that is a directory, a device, a FIFO, a symbolic link or a file that may
// not be written is left exactly as it was, as is an existing file when
// `existing` is keep. False, with why in one line when `why` is given,
// when nothing was written.
bool write_png(const std::string& path, const std::uint8_t* rgba, int width, int height, int stride,
               std::string* why = nullptr, Existing existing = Existing::replace);

// The two steps of write_png, for a writer that may be stopped.

// Writes the picture whole into a new hidden file beside `path` and returns
// that file's path; empty, with why and nothing left behind, when it could
// not, or when `stop` became true between two rows.
std::string write_hidden_png(const std::string& path, const std::uint8_t* rgba, int width, int height,
                             int stride, const std::atomic<bool>& stop, std::string& why);

// Gives the hidden file `path` as its name, as write_png does; false, with
// why, when it may not (the hidden file is then still there).
bool publish_png(const std::string& hidden, const std::string& path, Existing existing, std::string& why);

}  // namespace view
