// A doll's files on a POSIX disk: a set's directory, read once (its entries
// by name regardless of case, and their bytes read without leaving the
// directory and without reading more than a reader can use), an archive
// file's bytes, and the source a path on the command line names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiss/formats.h"
#include "names.h"
#include "set_archive.h"
#include "source.h"

namespace view {

struct Directory {
    int fd = -1;                        // the directory, open while the set is read
    std::string path;                   // as it was named
    std::string real;                   // resolved, where a link must stay
    Names index;                        // its entries
    bool cut = false;                   // it holds more than most_entries

    Directory() = default;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    ~Directory();
};

// Opens and indexes a directory; nothing, and why, when it cannot be read.
std::optional<Directory> open_directory(const std::string& path, std::string& error);

// The entry named `name` regardless of ASCII case: the exact name when there
// is one, else the first match in byte order. Names that would lead out of
// the directory (a separator, "." or "..") match nothing.
std::optional<std::string> entry_named(const Directory& dir, std::string_view name);

// The bytes of an entry that is a regular file inside the directory (a link
// may lead to one, if it stays inside): at most what kiss::bytes_used() of
// its first bytes gives, and no more than `most`. Else nothing and why: "a
// link out of the set", "not a regular file", "cannot be read: ...", or past `most`.
kiss::Read<std::vector<std::uint8_t>> read_entry(const Directory& dir, const std::string& entry,
                                                 std::size_t most);

// The whole of an entry (a configuration), under the same rules, up to `most` bytes.
kiss::Read<std::vector<std::uint8_t>> read_whole_entry(const Directory& dir, const std::string& entry,
                                                       std::size_t most);

// The bytes of an archive file, read while the source lasts; the file must
// be a regular one (no FIFO to wait on, no device). Nothing, and why, else.
std::optional<ArchiveBytes> archive_file(const std::string& path, std::string& error);

// Opens a configuration's directory (path names a .cnf file), a set's
// directory, or an archive (.lzh, .lha, .zip in any case); nothing, and why,
// when it holds no configuration.
std::unique_ptr<Source> open_source(const std::string& path, std::string& error);

}  // namespace view
