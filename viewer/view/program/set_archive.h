// A set kept as an archive (LZH or ZIP), from wherever its bytes are: its
// members listed, and the few a doll needs read into memory, each no further
// than it can be used. Nothing is written anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "source.h"

namespace view {

// An archive's bytes: `read_at` fills up to `count` bytes from offset `at`
// and says how many it filled (0 past the end, -1 when it cannot read).
struct ArchiveBytes {
    std::int64_t size = 0;
    std::function<std::int64_t(std::int64_t at, std::uint8_t* to, std::size_t count)> read_at;
};

// Whether a path names an archive by its ending (.lzh, .lha, .zip, in any case).
bool is_archive_name(std::string_view path);

// The source of the set kept in an archive, named `path` in messages: its
// members listed from their headers; nothing, and why, when it cannot be
// read as an archive at all or holds no configuration.
std::unique_ptr<Source> archive_source(const std::string& path, const ArchiveBytes& bytes, std::string& error);

// An archive's bytes held in memory.
ArchiveBytes bytes_in_memory(std::vector<std::uint8_t> bytes);

}  // namespace view
