// Reading the files a configuration names: from the configuration's own
// directory, the name matched regardless of case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace view {

// The largest file read; anything longer is no KiSS file of a sane size.
constexpr size_t largest_file = 64u << 20;

std::optional<std::vector<unsigned char>> read_whole(const std::string& path);

// The entry of `dir` named `name` regardless of ASCII case: the exact name
// when it exists, else the first match in byte order. Names that would lead
// out of the directory (a separator, "." or "..") match nothing.
std::optional<std::string> entry_named(const std::string& dir, std::string_view name);

// The directory part of `path` ("." when it has none) and its last name.
std::string directory_of(const std::string& path);
std::string name_of(const std::string& path);

}  // namespace view
