// The fuzz target: the whole menu loop on arbitrary standard input, over a
// recording platform of its own, with the properties that must hold for any
// bytes at all. Only the target, its platform and its checks live here.
//
// Input layout: the first byte picks the mode, the rest is standard input.
//   bit 0  standard input is a terminal (a launch drops the rest of its line)
//   bit 1  standard output is a terminal (each page flushed before the read)
//   bits 2-3  how much one read delivers: a line, 1 byte, 7 bytes, all that fits
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../faults/reading_model.h"
#include "pages.h"
#include "platform.h"
#include "selection.h"

namespace {

// The command lines a launch may hand over: the title set first, then the
// 32 sets in number order, written out here rather than taken from the
// menu's own table.
constexpr const char* title_line = "KISS Y_ETC\\Y_TITLE.CNF";
constexpr const char* set_lines[32] = {
    "KISS ONDR_T\\", "KISS WIST_V\\", "KISS NIMB_F\\",  "KISS TIF_G\\",      "KISS ZELV_P\\",
    "KISS QUE_G\\",  "KISS Y_DRV_N\\", "KISS ARV_P\\",  "KISS PEL_V\\",      "KISS PEL_N\\",
    "KISS PEL_P\\",  "KISS EBR_T\\",  "KISS LUM_B\\",   "KISS LUM_T\\",      "KISS HARV_G\\",
    "KISS MARV_P\\", "KISS OSM_V\\",  "KISS OSM_5\\",   "KISS ARVI_J\\",     "KISS OMBR_P\\",
    "KISS CASS_N\\", "KISS KER_T\\",  "KISS DESS_G\\",  "KISS EBR_W\\",      "KISS Y_ETC\\Y_TITLE.CNF",
    "KISS G_ALL.CNF", "KISS DRAVIK.CNF", "KISS VELORAT.CNF", "KISS VELORA1.CNF",
    "KISS VELORA2.CNF", "KISS TOLLY.CNF", "KISS C_DESS.CNF",
};

enum class Delivery : std::uint8_t { line, one_byte, seven_bytes, all };

struct Mode {
    bool input_tty;
    bool output_tty;
    Delivery delivery;
};

enum class EventKind : std::uint8_t { write, read, launch };

struct Event {
    EventKind kind;
    std::size_t written;  // bytes written when it happened
};

struct Recording {
    Mode mode{};
    std::string_view input;
    std::size_t delivered = 0;
    bool input_ended = false;
    std::size_t launches_at_end = 0;  // launches and output when the end was met
    std::size_t written_at_end = 0;
    std::size_t output_limit = 0;
    std::string output;
    std::size_t flushed = 0;
    std::vector<std::string> launches;
    std::vector<Event> events;
};

Recording rec;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

// The three pages as the menu paints them, taken once before fuzzing.
std::string page_bytes[3];

void capture_pages() {
    for (std::int16_t p = 0; p < 3; ++p) {
        rec = Recording{};
        rec.output_limit = static_cast<std::size_t>(-1);
        kissmenu::paint_page(p);
        page_bytes[p] = rec.output;
        check(page_bytes[p].rfind("\x1b[2J", 0) == 0, "a page begins with the screen erase");
    }
}

std::size_t longest_page() {
    std::size_t n = 0;
    for (const std::string& p : page_bytes) n = p.size() > n ? p.size() : n;
    return n;
}

Mode mode_of(std::uint8_t b) {
    return Mode{(b & 1) != 0, (b & 2) != 0, static_cast<Delivery>((b >> 2) & 3)};
}

// What the menu must have done with this input, by the reading rules alone.
struct Expected {
    std::vector<int> pages;
    std::vector<const char*> launches;
};

Expected expected_run(std::string_view input, bool input_tty) {
    Expected e;
    e.launches.push_back(title_line);
    reading_model::Cursor in{input};
    int page = 0;
    std::int32_t selection = 0;
    while (selection != 99) {
        e.pages.push_back(page);
        const reading_model::Token t = reading_model::read(in);
        if (t.outcome == reading_model::Outcome::end_of_input) break;
        if (t.outcome != reading_model::Outcome::number) continue;
        selection = t.value;
        if (selection == 0) {
            page = (page + 1) % 3;
        } else if (selection >= 1 && selection <= 32) {
            e.launches.push_back(set_lines[selection - 1]);
            if (input_tty) reading_model::discard_line(in);
        }
    }
    return e;
}

// Splits the output into whole pages; -1 for bytes that are not one.
std::vector<int> pages_in(const std::string& out) {
    std::vector<int> pages;
    std::size_t at = 0;
    while (at < out.size()) {
        int found = -1;
        for (int p = 0; p < 3 && found < 0; ++p)
            if (out.compare(at, page_bytes[p].size(), page_bytes[p]) == 0) found = p;
        pages.push_back(found);
        if (found < 0) break;
        at += page_bytes[found].size();
    }
    return pages;
}

bool is_menu_command(const std::string& line) {
    if (line == title_line) return true;
    for (const char* s : set_lines)
        if (line == s) return true;
    return false;
}

void check_run(std::string_view input) {
    const std::vector<int> pages = pages_in(rec.output);
    check(pages.empty() || pages.back() >= 0, "output is a run of whole pages");
    check(pages.size() <= input.size() + 1, "no more passes than input bytes plus one");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        check(pages[i] >= 0 && pages[i] <= 2, "the page is 0, 1 or 2");
        const int before = i == 0 ? 0 : pages[i - 1];
        check(pages[i] == before || pages[i] == (before + 1) % 3, "pages follow 0, 1, 2, 0");
    }
    check(rec.flushed == rec.output.size(), "everything written is flushed at the end");

    check(!rec.launches.empty() && rec.launches[0] == title_line, "the title set runs first");
    check(rec.events[0].kind == EventKind::launch && rec.events[0].written == 0,
          "nothing is written before the title set");
    for (const std::string& l : rec.launches) check(is_menu_command(l), "a launch is a menu line");

    // The read that meets the end may still finish a number ("12" with no
    // line end) or a word, so one launch and one more page may follow it;
    // anything beyond that would be acting on input that never came.
    if (rec.input_ended) {
        check(rec.launches.size() - rec.launches_at_end <= 1, "at most one launch after the end");
        check(rec.output.size() - rec.written_at_end <= longest_page(),
              "at most one page after the end");
    }

    const Expected want = expected_run(input, rec.mode.input_tty);
    check(want.pages == pages, "the pages painted follow the reading rules");
    check(want.launches.size() == rec.launches.size(), "as many launches as the reading rules give");
    for (std::size_t i = 0; i < want.launches.size(); ++i)
        check(rec.launches[i] == want.launches[i], "each launch is the one the reading rules give");
}

}  // namespace

namespace platform {

void write_output(const char* bytes, std::size_t size) {
    rec.output.append(bytes, size);
    rec.events.push_back(Event{EventKind::write, rec.output.size()});
    // A loop that paints without taking input would run for ever: stop it
    // as soon as it has painted more pages than the input could ask for.
    check(rec.output.size() <= rec.output_limit, "the loop ends (output bounded by the input)");
}

void flush_output() { rec.flushed = rec.output.size(); }

std::size_t read_input(char* buffer, std::size_t capacity) {
    check(!rec.input_ended, "no read after standard input has ended");
    rec.events.push_back(Event{EventKind::read, rec.output.size()});
    if (rec.mode.output_tty)
        check(rec.flushed == rec.output.size(), "at a terminal the page is out before the read");
    const std::size_t left = rec.input.size() - rec.delivered;
    std::size_t n = left < capacity ? left : capacity;
    switch (rec.mode.delivery) {
        case Delivery::line: {
            const std::size_t end = rec.input.find('\n', rec.delivered);
            if (end != std::string_view::npos && end - rec.delivered + 1 < n)
                n = end - rec.delivered + 1;
            break;
        }
        case Delivery::one_byte: n = n < 1 ? n : 1; break;
        case Delivery::seven_bytes: n = n < 7 ? n : 7; break;
        case Delivery::all: break;
    }
    if (n > 0) std::memcpy(buffer, rec.input.data() + rec.delivered, n);
    rec.delivered += n;
    if (n == 0) {
        rec.input_ended = true;
        rec.launches_at_end = rec.launches.size();
        rec.written_at_end = rec.output.size();
    }
    return n;
}

bool input_is_terminal() { return rec.mode.input_tty; }

bool output_is_terminal() { return rec.mode.output_tty; }

void run_command(const char* command_line) {
    check(rec.flushed == rec.output.size(), "output is flushed before a launch");
    rec.events.push_back(Event{EventKind::launch, rec.output.size()});
    rec.launches.emplace_back(command_line);
}

}  // namespace platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool pages_ready = (capture_pages(), true);
    static_cast<void>(pages_ready);

    const std::uint8_t mode_byte = size > 0 ? data[0] : 0;
    const std::string_view input =
        size > 0 ? std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)
                 : std::string_view();

    rec = Recording{};
    rec.mode = mode_of(mode_byte);
    rec.input = input;
    rec.output_limit = (input.size() + 1) * longest_page();
    kissmenu::run_menu(0, nullptr);
    check_run(input);
    return 0;
}
