// File names as a set's files are known by: an index, built once, that finds
// a name as a configuration writes it (the exact name, else one that differs
// only in ASCII case), and the parts of a path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace view {

struct Names {
    std::vector<std::string> names;                       // in byte order, each once
    std::unordered_map<std::string, std::size_t> by_key;  // kiss::name_key -> the first such name
};

Names index_names(std::vector<std::string> names);

// The name `name` stands for: the exact name when the index holds it, else
// the first in byte order that kiss::same_name() matches. Names that would
// lead elsewhere (a separator, "." or "..") match nothing.
std::optional<std::string> find_name(const Names& index, std::string_view name);

// The directory part of `path` ("." when it has none) and its last name.
std::string directory_of(const std::string& path);
std::string name_of(const std::string& path);

// The folder of a path inside a set ("" at the top).
std::string folder_of(const std::string& path);

// Whether a name ends in `.cnf`, in any case.
bool is_configuration_name(std::string_view name);

// "N MiB" or "N bytes", for messages about limits.
std::string size_text(std::size_t bytes);

}  // namespace view
