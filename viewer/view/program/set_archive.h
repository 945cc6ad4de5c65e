// A set kept as an archive (LZH or ZIP), from wherever its bytes are: its
// members listed, and the few a doll needs read into memory, each no further
// than it can be used. Nothing is written anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source.h"

namespace view {

// Bounds on what an archive may ask of the reader, whatever its headers say.
// The bytes read to find one member's header (an archive of zeros after a
// ZIP signature is searched no further):
constexpr std::int64_t most_read_for_a_header = std::int64_t{32} << 20;
// The bytes unpacked in one pass to get past members whose size only their
// end tells (ZIP members with a data descriptor and no central directory):
constexpr std::size_t most_unpacked_unsized = std::size_t{16} << 20;
// What one member may ask its decompressor to hold (an LZMA or XZ
// dictionary, PPMd's model), within the doll's budget:
constexpr std::size_t most_decompressor_bytes = std::size_t{64} << 20;
static_assert(most_decompressor_bytes < kiss::max_doll_bytes);
// The configurations read while an archive is listed and kept, in all:
constexpr std::size_t most_configurations_kept = std::size_t{16} << 20;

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

// The charsets a name in UTF-8 is turned into Shift-JIS by: the first of
// them that the system's iconv knows (not every iconv knows the first).
inline constexpr std::array<const char*, 2> shift_jis_charsets{"CP932", "SHIFT_JIS"};

// A name in UTF-8 in Shift-JIS, by `charset`, or by the first of
// shift_jis_charsets known when it is null; nothing when it has no such form.
std::optional<std::string> utf8_to_shift_jis(const std::string& name, const char* charset = nullptr);

// An archive's bytes held in memory.
ArchiveBytes bytes_in_memory(std::vector<std::uint8_t> bytes);

}  // namespace view
