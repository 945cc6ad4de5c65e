// The fuzz target of the archive reader: any bytes as an archive held in
// memory, listed, and each of its first configurations read as a doll, as
// the viewer opens and steps through one. Nothing is composed, so a run
// takes microseconds. What it checks besides the sanitizers:
//   - a refusal says why, on one line, after the archive's name (and the
//     configuration's, which may hold any byte);
//   - the configurations are distinct .cnf paths, in byte order, and the
//     first of them the one opened first;
//   - a doll read keeps within its budget and lists its problems on lines
//     of their own, no more than the list holds;
//   - a configuration named by its path in another case opens the same doll.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "set_archive.h"
#include "source.h"
#include "property.h"

namespace {

using fuzz::check;

// The configurations read from one input; past them a run stops.
constexpr std::size_t most_dolls = 4;

bool one_line(const std::string& text) { return !text.empty() && text.find('\n') == std::string::npos; }

std::size_t bytes_held(const kiss::Doll& doll) {
    std::size_t held = 0;
    for (const auto& cel : doll.cels) {
        if (cel) held += cel->indices.size() + cel->colours.size() * sizeof(kiss::Rgba);
    }
    return held;
}

std::string upper(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

void check_doll(const view::Source& source, const std::string& cnf) {
    std::string error;
    const std::optional<kiss::Doll> doll = view::load_doll(source, cnf, error);
    if (!doll) {
        // Its name is the archive's to choose; what follows it is the reader's.
        const std::size_t named = error.find(cnf);
        check(error.rfind("in.zip: ", 0) == 0 && named != std::string::npos, "a refusal names the archive and the file");
        check(one_line(error.substr(named + cnf.size())), "a configuration not read says why on one line");
        return;
    }
    check(bytes_held(*doll) <= kiss::max_doll_bytes, "a doll keeps within its budget");
    check(doll->problems.size() <= kiss::max_problems + 1, "the problems are no more than the list holds");
    for (const auto& problem : doll->problems) check(one_line(problem), "a problem is one line");
    // Another case of an ASCII path picks the same configuration.
    if (upper(cnf) != cnf && std::all_of(cnf.begin(), cnf.end(), [](char c) { return (c & 0x80) == 0; })) {
        const auto cnfs = view::configurations(source);
        if (std::count_if(cnfs.begin(), cnfs.end(), [&](const std::string& c) { return upper(c) == upper(cnf); }) == 1) {
            std::string again;
            const std::optional<kiss::Doll> same = view::load_doll(source, upper(cnf), again);
            check(same && same->cels.size() == doll->cels.size(), "a configuration is found in any case");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const std::unique_ptr<view::Source> source =
        view::archive_source("in.zip", view::bytes_in_memory({data, data + size}), error);
    if (!source) {
        check(one_line(error) && error.rfind("in.zip: ", 0) == 0, "a refused archive says why on one line");
        return 0;
    }
    const std::vector<std::string> cnfs = view::configurations(*source);
    check(!cnfs.empty() && view::first_configuration(*source) == cnfs.front(), "the first configuration opens first");
    check(std::is_sorted(cnfs.begin(), cnfs.end()) && std::adjacent_find(cnfs.begin(), cnfs.end()) == cnfs.end(),
          "the configurations are in byte order, each once");
    for (const auto& cnf : cnfs) check(view::is_configuration_name(cnf), "a configuration ends in .cnf");
    for (std::size_t i = 0; i < cnfs.size() && i < most_dolls; ++i) check_doll(*source, cnfs[i]);
    return 0;
}
