// Archives where the page is built without its archive reader: each is
// refused as such, so that sets in folders still open.
#include "set_archive.h"

#include "kiss/formats.h"
#include "names.h"

namespace view {

// Named so, it is refused rather than looked into as a folder.
bool is_archive_name(std::string_view path) {
    const std::string key = kiss::name_key(path);
    return key.ends_with(".lzh") || key.ends_with(".lha") || key.ends_with(".zip");
}

std::unique_ptr<Source> archive_source(const std::string& path, const ArchiveBytes& /*bytes*/, std::string& error) {
    error = name_of(path) + ": archives are not read in this build of the page";
    return nullptr;
}

// Taken by value as the reader it stands in for takes it.
ArchiveBytes bytes_in_memory(std::vector<std::uint8_t> /*bytes*/) {  // NOLINT(performance-unnecessary-value-param)
    return {};
}

// Without the archive reader's charsets, names stay as the page gives them.
std::optional<std::string> utf8_to_shift_jis(const std::string& /*name*/, const char* /*charset*/) {
    return std::nullopt;
}

}  // namespace view
