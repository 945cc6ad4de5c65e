// The fuzz target of the terminal viewer's readers: any bytes as a cel, a
// palette, a configuration or a whole doll with its files, or as input from
// the terminal, and the properties that must hold whatever they are.
//
// Input layout: the first byte picks what the rest is (modulo 8).
//   0  a cel          1  a palette          2  a configuration's text
//   3  a doll: the configuration, then its files, each part after a line
//      "--"; a name fetches the part its bytes' sum (letters folded) picks,
//      part 0 meaning no such file
//   4  input from the terminal (input_checks.cpp)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "call_checks.h"
#include "kiss/doll.h"
#include "kiss/fkiss.h"
#include "property.h"

namespace {

using fuzz::check;
using fuzz::check_call_bounds;

using Span = std::span<const std::uint8_t>;

// The bytes a reader can use by the file's first ones: reading no further
// must give what reading all of it gives.
Span used_part(Span bytes) {
    const std::size_t used = kiss::bytes_used(bytes.first(std::min(bytes.size(), kiss::header_bytes)));
    return bytes.first(std::min(bytes.size(), used));
}

void check_cel(Span bytes) {
    const auto r = kiss::read_cel(bytes);
    check(r.value.has_value() != !r.error.empty(), "a cel read has either a value or a reason");
    const auto part = kiss::read_cel(used_part(bytes));
    check(part.value.has_value() == r.value.has_value() &&
              (!r.value || (part.value->width == r.value->width && part.value->height == r.value->height &&
                            part.value->indices == r.value->indices && part.value->colours == r.value->colours)),
          "a cel read from the bytes its header says it uses is the cel read from all of them");
    if (!r.value) return;
    const kiss::Cel& c = *r.value;
    check(c.width >= 1 && c.height >= 1 && c.width <= kiss::max_side && c.height <= kiss::max_side,
          "a cel's size is within the limits");
    const std::size_t count = static_cast<std::size_t>(c.width) * c.height;
    check((c.bits == 32 ? c.colours.size() : c.indices.size()) == count, "a cel holds one pixel per place");
    if (c.bits == 4) {
        for (auto i : c.indices) check(i < 16, "a 4-bit index is below 16");
    }
}

void check_palette(Span bytes) {
    const auto r = kiss::read_palette(bytes);
    check(r.value.has_value() != !r.error.empty(), "a palette read has either a value or a reason");
    const auto part = kiss::read_palette(used_part(bytes));
    check(part.value.has_value() == r.value.has_value() && (!r.value || part.value->colours == r.value->colours),
          "a palette read from the bytes its header says it uses is the palette read from all of them");
    if (!r.value) return;
    const kiss::Palette& p = *r.value;
    check(p.colours.size() == static_cast<std::size_t>(p.colours_per_group) * p.groups,
          "a palette holds every colour of every group");
    for (const auto& c : p.colours) check(c.a == 255, "a palette's colours are opaque");
}

void check_config(const kiss::Config& c) {
    check(c.width >= 1 && c.height >= 1 && c.width <= kiss::max_side && c.height <= kiss::max_side,
          "the playfield is within the limits");
    check(c.cels.size() <= static_cast<std::size_t>(kiss::max_cels), "cel lines are within the limit");
    for (const auto& cel : c.cels) {
        check(cel.object >= 0 && cel.object < kiss::max_objects, "object numbers are within the limit");
    }
    check(c.problems.size() <= kiss::max_problems + 1, "problems are kept to their limit");
}

void check_script(const kiss::Script& script, const kiss::Config& config) {
    check(script.problems.size() <= kiss::max_problems + 1, "the script's problems are kept to their limit");
    check(script.stack >= 10 && script.stack <= 256, "the depth of events is within its limits");
    for (const auto& event : script.events) {
        const int size = static_cast<int>(event.actions.size());
        for (const auto& action : event.actions) {
            check(action.next <= size && action.end <= size, "a block's links stay inside its event");
            for (const auto& arg : action.args) {
                for (int cel : arg.cels) {
                    check(cel >= 0 && static_cast<std::size_t>(cel) < config.cels.size(), "a cel argument names a cel line");
                }
            }
        }
    }
}

void check_text(std::string_view text) {
    const auto r = kiss::read_config(text);
    check(r.value.has_value() != !r.error.empty(), "a configuration read has either a value or a reason");
    if (!r.value) return;
    check_config(*r.value);
    check_script(kiss::read_script(text, *r.value), *r.value);
}

// The script opened, then presses and releases on objects the configuration's
// bytes pick, and the clock moved on to each alarm: every call returns.
void check_script_play(const kiss::Doll& doll, std::string_view text) {
    kiss::Play play = kiss::start_play(doll);
    std::int64_t now = 0;
    check_call_bounds(doll, play, kiss::start_script(doll, play, now));
    for (std::size_t i = 0; i < 24 && doll.objects > 0; ++i) {
        const auto byte = static_cast<unsigned char>(text[(i * 131) % text.size()]);
        const int object = byte % doll.objects;
        const kiss::Rect box = kiss::object_bounds(doll, play, object);
        const kiss::Point at{box.x, box.y};
        const kiss::Hit hit{object, kiss::cel_at(doll, play, at), at};
        check_call_bounds(doll, play, kiss::on_press(doll, play, hit, now));
        kiss::move_object(doll, play, object, {byte % 7 - 3, byte % 5 - 2});
        check_call_bounds(doll, play, kiss::on_release(doll, play, hit, now));
        if (const auto next = kiss::next_deadline(play)) now = std::max(now, *next);
        else now += byte;
        check_call_bounds(doll, play, kiss::advance(doll, play, now));
    }
    check_call_bounds(doll, play, kiss::end_script(doll, play, now));
}

std::vector<std::string_view> parts_of(std::string_view rest) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t cut = rest.find("\n--\n");
        parts.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) return parts;
        rest.remove_prefix(cut + 4);
    }
}

// The picture checks walk every pixel; they are the target's own loops, so
// they are left out of the coverage tracing, which would slow each run
// tenfold and tell the fuzzer nothing about the readers.
#if defined(__clang__)
#define NOT_TRACED __attribute__((no_sanitize("coverage")))
#else
#define NOT_TRACED
#endif

NOT_TRACED bool same_image(const kiss::Image& a, const kiss::Image& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return false;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (!(a.pixels[i] == b.pixels[i])) return false;
    }
    return true;
}

NOT_TRACED bool opaque(const kiss::Image& image) {
    for (const auto& p : image.pixels) {
        if (p.a != 255) return false;
    }
    return true;
}

bool inside(kiss::Point p, kiss::Rect r) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

// Draws what a move changed at once, or (on odd steps) a band of rows at a
// time within a budget of pixels the step picks, each band going on below
// the last.
void draw_changed(const kiss::Doll& doll, const kiss::Play& play, kiss::Image& image, kiss::Rect changed, int step) {
    if (step % 2 == 0) {
        kiss::compose_area(doll, play, image, changed);
        return;
    }
    const auto budget = static_cast<std::size_t>(step + 48) * 16;
    for (kiss::Rect left = changed; !left.empty();) {
        const kiss::Rect next = kiss::compose_rows(doll, play, image, left, budget);
        check(next.empty() || (next.x == left.x && next.width == left.width && next.y > left.y &&
                               next.y + next.height == left.y + left.height),
              "the rows left to draw follow the band drawn");
        left = next;
    }
}

// Moves up to four objects of the set shown; when drawn, checks the picture
// and that drawing only what each move reports gives the whole picture.
void check_set(const kiss::Doll& doll, kiss::Play& play, int step, bool drawn) {
    const std::size_t pixels = static_cast<std::size_t>(doll.config.width) * doll.config.height;
    kiss::Image image;
    if (drawn) {
        image = kiss::compose(doll, play);
        check(image.width == doll.config.width && image.height == doll.config.height && image.pixels.size() == pixels,
              "the picture is the playfield's size");
        check(opaque(image), "the picture is opaque");
    }
    for (int object = 0; object < doll.objects && object < 4; ++object) {
        const kiss::Rect bounds = kiss::object_bounds(doll, play, object);
        if (bounds.empty()) continue;
        const kiss::Point corner{bounds.x, bounds.y};
        if (const auto hit = kiss::object_at(doll, play, corner)) {
            check(inside(corner, kiss::object_bounds(doll, play, *hit)), "a hit object stands at the point");
        }
        const kiss::Rect around{bounds.x - step, bounds.y - step, bounds.width + 2 * step, bounds.height};
        if (const auto near = kiss::object_near(doll, play, around, corner)) {
            check(!kiss::object_bounds(doll, play, *near).empty(), "a press near a point finds an object shown");
        }
        kiss::grab(play, object);
        const kiss::Rect changed = kiss::move_object(doll, play, object, {step, -step / 2});
        check(changed.empty() || (changed.x >= 0 && changed.y >= 0 && changed.x + changed.width <= doll.config.width &&
                                  changed.y + changed.height <= doll.config.height),
              "a move reports a rectangle of the playfield");
        if (drawn) draw_changed(doll, play, image, changed, step);
    }
    kiss::border_colour(doll, play);
    // A whole picture to compare with only while it is small; larger
    // playfields are still drawn and moved.
    if (drawn && pixels <= std::size_t{512} * 512) {
        check(same_image(image, kiss::compose(doll, play)), "drawing what changed gives the whole picture");
    }
}

void check_doll(std::string_view rest) {
    const auto parts = parts_of(rest);
    const kiss::Fetch fetch = [&parts](std::string_view name, std::size_t most) -> kiss::Read<std::vector<std::uint8_t>> {
        unsigned sum = 0;
        for (char c : name) sum += static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        const std::size_t pick = sum % parts.size();
        if (pick == 0 || parts[pick].size() > most) return {std::nullopt, {}};
        return {std::vector<std::uint8_t>(parts[pick].begin(), parts[pick].end()), {}};
    };
    const auto read = kiss::assemble(parts[0], fetch);
    if (!read.value) return;
    const kiss::Doll& doll = *read.value;
    check_config(doll.config);
    check(!kiss::existing_sets(doll).empty(), "an assembled doll has a set");
    check(doll.cels.size() == doll.config.cels.size(), "one entry per cel line");
    check(doll.palettes.size() == doll.config.palettes.size(), "one palette per palette line");

    kiss::Play play = kiss::start_play(doll);
    // The delta of each move comes from the configuration's length, so that runs differ.
    const int step = static_cast<int>(parts[0].size() % 97) - 48;
    const auto sets = kiss::existing_sets(doll);
    for (int set : sets) {
        check(kiss::show_set(doll, play, set), "an existing set can be shown");
        // Pictures of the first and the last set only, so that the runs stay fast.
        const bool drawn = set == sets.front() || set == sets.back();
        check_set(doll, play, step, drawn);
    }
    check_script(doll.script, doll.config);
    check_script_play(doll, parts[0]);
}

}  // namespace

void check_input(std::string_view rest);
void check_names(std::string_view rest);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Span rest{data + 1, size - 1};
    const std::string_view text{reinterpret_cast<const char*>(rest.data()), rest.size()};
    switch (data[0] % 8) {
        case 0: check_cel(rest); break;
        case 1: check_palette(rest); break;
        case 2: check_text(text); break;
        case 4: check_input(text); break;
        case 5: check_names(text); break;
        default: check_doll(text); break;
    }
    return 0;
}
