// The fuzz target's part for the viewer's name index: any list of names and
// a name asked for, and what a lookup must give.
//
// Input layout: names one a line; the last line is the name asked for.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kiss/formats.h"
#include "names.h"
#include "property.h"

namespace {

using fuzz::check;

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size() && lines.size() < 512) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool leads_elsewhere(std::string_view name) {
    return name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos;
}

}  // namespace

void check_names(std::string_view text) {
    std::vector<std::string> names = lines_of(text);
    const std::string asked = names.back();
    names.pop_back();
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        check(kiss::same_name(names[i], names[i + 1]) == (kiss::name_key(names[i]) == kiss::name_key(names[i + 1])),
              "two names share a key exactly when they are the same name");
    }
    const view::Names index = view::index_names(names);
    check(std::is_sorted(index.names.begin(), index.names.end()), "the index holds its names in byte order");
    const auto found = view::find_name(index, asked);
    // The one a plain walk over the sorted names picks: the exact name, else the first match.
    std::optional<std::string> expected;
    if (!leads_elsewhere(asked)) {
        for (const auto& name : index.names) {
            if (name == asked) {
                expected = name;
                break;
            }
            if (!expected && kiss::same_name(name, asked)) expected = name;
        }
    }
    check(found == expected, "a lookup finds the exact name, else the first match in byte order, never a way out");
}
