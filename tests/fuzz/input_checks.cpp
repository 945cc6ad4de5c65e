// The fuzz target's part for the terminal's input decoder: any bytes as
// keys, mouse reports and replies, and the properties that must hold
// however the bytes are split into reads.
//
// Input layout: the first byte picks how the bytes are cut into reads; a
// byte 0xff (which no terminal sends in UTF-8) stands for a wait that
// passes with nothing more coming.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "property.h"
#include "terminal.h"

namespace {

using fuzz::check;

constexpr char wait_passes = '\xff';

void check_event(const terminal::Event& e) {
    switch (e.kind) {
        case terminal::EventKind::key:
            check(e.key >= 0 && e.key <= terminal::with_alt(0x1ff), "a key is a byte or a named key, with Alt or not");
            break;
        case terminal::EventKind::press:
        case terminal::EventKind::drag:
        case terminal::EventKind::release:
            check(e.col >= 0 && e.row >= 0, "a mouse event is at a cell");
            check(e.button >= 0 && e.button <= 3, "a mouse event names a button");
            break;
        case terminal::EventKind::reply:
            check(!e.reply.empty() && e.reply.size() < terminal::longest_sequence,
                  "a reply is what was kept of one sequence");
            break;
    }
}

// Decodes `bytes` with a wait at each 0xff, each stretch in reads of the
// sizes `next` gives (0: all at once).
template <typename Sizes>
std::vector<terminal::Event> decode_all(std::string_view bytes, Sizes next) {
    terminal::Decoder d;
    std::vector<terminal::Event> events;
    while (!bytes.empty()) {
        if (bytes.front() == wait_passes) {
            terminal::decode_timeout(d, events);
            check(!terminal::waiting_for_more(d) && terminal::decode_wait_ms(d) < 0,
                  "nothing is pending after the wait");
            bytes.remove_prefix(1);
            continue;
        }
        const std::size_t stretch = std::min(bytes.find(wait_passes), bytes.size());
        std::size_t size = next();
        if (size == 0 || size > stretch) size = stretch;
        terminal::decode(d, bytes.substr(0, size), events);
        check(d.pending.size() <= terminal::longest_sequence, "what is kept of a sequence is bounded");
        check(terminal::waiting_for_more(d) == (terminal::decode_wait_ms(d) >= 0),
              "the decoder waits exactly while a sequence is unfinished");
        bytes.remove_prefix(size);
    }
    terminal::decode_timeout(d, events);
    return events;
}

}  // namespace

void check_input(std::string_view rest) {
    if (rest.empty()) return;
    const unsigned seed = static_cast<unsigned char>(rest.front());
    const std::string_view bytes = rest.substr(1);

    const std::vector<terminal::Event> whole = decode_all(bytes, [] { return std::size_t{0}; });
    for (const terminal::Event& e : whole) check_event(e);
    check(decode_all(bytes, [] { return std::size_t{1}; }) == whole, "a byte at a time gives the same events");
    unsigned state = seed;
    const auto varied = [&state] {
        state = state * 5 + 3;
        return std::size_t{1} + state % 13;
    };
    check(decode_all(bytes, varied) == whole, "reads of any sizes give the same events");
}
