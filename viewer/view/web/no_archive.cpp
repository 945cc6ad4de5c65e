// Archives where the page is built without its archive reader: each is
// refused as such, so that sets in directories still open.
#include "set_archive.h"

#include "files.h"

namespace view {

bool is_archive_name(std::string_view path) {
    if (path.size() < 4) return false;
    const std::string_view end = path.substr(path.size() - 4);
    return kiss::same_name(end, ".lzh") || kiss::same_name(end, ".lha") || kiss::same_name(end, ".zip");
}

std::optional<Archive> open_archive(const std::string& path, std::string& error) {
    error = name_of(path) + ": archives are not read in this build of the page";
    return std::nullopt;
}

Unpacked read_members(const Archive&, const std::vector<std::string>& paths, std::size_t, bool) {
    Unpacked none;
    for (const std::string& p : paths) none[p].error = "archives are not read in this build";
    return none;
}

std::string folder_of(const std::string& member) {
    const std::size_t slash = member.rfind('/');
    return slash == std::string::npos ? std::string() : member.substr(0, slash);
}

}  // namespace view
