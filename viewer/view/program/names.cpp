// The name index (sorted names and a map from each case-folded key to the
// first name that has it) and the parts of paths.
#include "names.h"

#include <algorithm>
#include <utility>

#include "kiss/formats.h"

namespace view {

Names index_names(std::vector<std::string> names) {
    Names index;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    index.names = std::move(names);
    for (std::size_t i = 0; i < index.names.size(); ++i) index.by_key.try_emplace(kiss::name_key(index.names[i]), i);
    return index;
}

std::optional<std::string> find_name(const Names& index, std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos)
        return std::nullopt;
    if (std::binary_search(index.names.begin(), index.names.end(), name)) return std::string(name);
    const auto found = index.by_key.find(kiss::name_key(name));
    if (found == index.by_key.end()) return std::nullopt;
    return index.names[found->second];
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool is_configuration_name(std::string_view name) {
    return name.size() > 4 && kiss::same_name(name.substr(name.size() - 4), ".cnf");
}

std::string size_text(std::size_t bytes) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace view
