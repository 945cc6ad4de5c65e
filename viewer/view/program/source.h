// Where a doll's files come from, whatever keeps them: a set's directory, an
// archive, or files handed over in memory. Each is a Source: the paths of its
// files and one way to read some of them within a budget; a doll is read
// from any of them by the same code, its files looked up by name regardless
// of case in its configuration's own folder. Nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiss/doll.h"
#include "names.h"

namespace view {

// The longest configuration read; its text is held while the doll is assembled.
constexpr std::size_t largest_config = std::size_t{16} << 20;

// The files listed; a source holding more is read no further.
constexpr std::size_t most_entries = 65536;

// Files read: by path, the bytes or why not ("missing", "not a regular
// file", "a link out of the set", "cannot be read: ...", past the budget).
using Unpacked = std::map<std::string, kiss::Read<std::vector<std::uint8_t>>>;

// Reads the files at `paths` (paths the source lists): each no further than
// kiss::bytes_used() of its first bytes, or, for `whole`, the whole of it up
// to `most` bytes; all together no more than `most`. Every path asked for
// comes back, read or with why not.
using ReadFiles = std::function<Unpacked(const std::vector<std::string>& paths, std::size_t most, bool whole)>;

struct Source {
    std::string path;                       // as it was named
    std::string label;                      // put before a file's path in messages ("set/", "set.zip: ")
    std::map<std::string, Names> folders;   // the last names of its files, by folder ("" at the top)
    std::vector<std::string> cnfs;          // its configurations, in name order (paths inside it)
    std::string first;                      // the one opened unless another is asked for
    std::vector<std::string> notes;         // what the source itself could not hold, for each doll's problems
    // Its files can be read only in one pass (an archive): those a doll
    // names are read together before it is assembled, and held beside it.
    bool one_pass = false;
    ReadFiles read;
};

// A source over files at `paths` ('/' between folders, any order), read by
// `read`: the configurations are those ending in .cnf, and the one opened
// first is `named` when given (a path to a file of the source, which need
// not end in .cnf), else the first of them. Nothing, and why, when it holds
// no configuration or not the one named. `notes` go to every doll's problems.
std::unique_ptr<Source> make_source(const std::string& path, const std::string& label, std::vector<std::string> paths,
                                    ReadFiles read, bool one_pass, std::vector<std::string> notes,
                                    const std::string& named, std::string& error);

// Files handed over as paths and bytes (a page's files, a test's): a source
// under the same rules as a directory's, named `path` in messages. Of two
// files at one path the first counts.
using FileList = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
std::unique_ptr<Source> memory_source(const std::string& path, FileList&& files, std::string& error);

// Its configurations, in name order, and the one to open by default.
std::vector<std::string> configurations(const Source& source);
std::string first_configuration(const Source& source);

// Reads a configuration (named regardless of case, by its path or by its
// last name) and what it names, from the configuration's own folder, within
// the doll's budget; nothing, and why, when it cannot be read or holds no set.
std::optional<kiss::Doll> load_doll(const Source& source, const std::string& cnf, std::string& error);

}  // namespace view
