// Checks on the catalogue table and its lookups. Only constant data and plain
// arithmetic live here: no output, no input, nothing of the platform.
#include "catalogue.h"

namespace kissmenu {

namespace {

constexpr std::size_t length_of(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

constexpr std::size_t count_of(Text t, char c) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.size; ++i) n += t.bytes[i] == c;
    return n;
}

// entry_by_number indexes by number - 1, so row k must hold number k + 1.
constexpr bool rows_in_number_order() {
    for (std::size_t k = 0; k < set_count; ++k)
        if (set_catalogue[k].number != static_cast<std::int16_t>(k + 1)) return false;
    return true;
}

// entries_of_page hands out runs of rows, so the pages must not interleave.
constexpr bool pages_are_runs() {
    for (std::size_t k = 1; k < set_count; ++k) {
        const int step = set_catalogue[k].page - set_catalogue[k - 1].page;
        if (step != 0 && step != 1) return false;
    }
    return set_catalogue[0].page == 0 && set_catalogue[set_count - 1].page == page_count - 1;
}

// The page layout counts one screen row per label line: a leading tab, a
// single line feed at the very end, and no other control character.
constexpr bool label_lines_take_one_row() {
    for (const SetEntry& e : set_catalogue) {
        const Text t = e.label_line;
        if (t.size < 2 || t.bytes[0] != '\t' || t.bytes[t.size - 1] != '\n') return false;
        if (count_of(t, '\n') != 1 || count_of(t, '\t') != 1) return false;
        for (std::size_t i = 0; i < t.size; ++i) {
            const unsigned char b = static_cast<unsigned char>(t.bytes[i]);
            if (b < 0x20 && b != '\t' && b != '\n') return false;
        }
    }
    return true;
}

// A command line is "KISS", one space and one upper-case DOS path; no layer
// below has to quote or split anything else.
constexpr bool command_lines_are_plain() {
    for (const SetEntry& e : set_catalogue) {
        const char* c = e.command_line;
        if (c[0] != 'K' || c[1] != 'I' || c[2] != 'S' || c[3] != 'S' || c[4] != ' ') return false;
        if (length_of(c) > 22 || length_of(c) < 6) return false;
        for (std::size_t i = 5; c[i] != '\0'; ++i) {
            const char b = c[i];
            const bool plain = (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
                               b == '.' || b == '\\';
            if (!plain) return false;
        }
    }
    return true;
}

}  // namespace

static_assert(rows_in_number_order());
static_assert(pages_are_runs());
static_assert(label_lines_take_one_row());
static_assert(command_lines_are_plain());

const SetEntry* entry_by_number(std::int32_t number) {
    if (number < 1 || number > static_cast<std::int32_t>(set_count)) return nullptr;
    return &set_catalogue[number - 1];
}

PageEntries entries_of_page(std::int16_t page) {
    std::size_t first = 0;
    while (first < set_count && set_catalogue[first].page != page) ++first;
    std::size_t end = first;
    while (end < set_count && set_catalogue[end].page == page) ++end;
    return PageEntries{set_catalogue + first, end - first};
}

}  // namespace kissmenu
