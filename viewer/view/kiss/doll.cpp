// Assembling a doll from its configuration and files, and the play on it:
// sets, positions, grabs and moves.
#include <algorithm>

#include "kiss/doll.h"
#include "kiss/fkiss.h"
#include "kiss/shared.h"
#include "kiss/problems.h"

namespace kiss {
namespace {

// A file some line has read already: the first line naming it, and why it
// could not be used ("" when it could).
struct Done {
    std::string name;
    std::size_t line = 0;
    std::string error;
};

// What the doll holds so far against its budget, and what each file came to,
// so that a file named by many lines (in whatever case) is fetched once.
struct Assembly {
    const Fetch& fetch;
    std::size_t budget;
    std::size_t held = 0;
    std::vector<Done> palettes_done;
    std::vector<Done> cels_done;
};

std::string past_budget(std::size_t budget) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    return "past the doll's " + (budget % mib == 0 ? std::to_string(budget / mib) + " MiB" : std::to_string(budget) + " bytes");
}

const Done* done_before(const std::vector<Done>& done, const std::string& name) {
    for (const auto& d : done) {
        if (same_name(d.name, name)) return &d;
    }
    return nullptr;
}

std::size_t left(const Assembly& a) { return a.budget - a.held; }

// A file's bytes, no more than what is left of the budget. What is read
// from a file takes at least as many bytes as the file past its header, and
// both are held at once: a file past half of what is left is not read at all,
// so that many large files past the budget cost no reading.
Read<std::vector<std::uint8_t>> fetch_within(const Assembly& a, const std::string& name) {
    if (name.empty()) return {std::nullopt, "missing"};
    Read<std::vector<std::uint8_t>> bytes = a.fetch(name, (left(a) + header_bytes) / 2);
    if (bytes.value && bytes.value->size() > left(a)) return {std::nullopt, past_budget(a.budget)};
    if (!bytes.value && bytes.error.empty()) bytes.error = "missing";
    return bytes;
}

std::size_t colour_bytes(const Palette& pal) { return pal.colours.size() * sizeof(Rgba); }

std::size_t pixel_bytes(const Cel& cel) {
    return static_cast<std::size_t>(cel.width) * cel.height * (cel.bits == 32 ? 4 : 1);
}

const Palette& value_of(const Palette& pal) { return pal; }
const Cel& value_of(const std::optional<Cel>& cel) { return *cel; }

// Reads a file once with `reader`; later lines naming it get a copy of what
// the first one kept, each copy counted against the budget.
template <class T, class Kept, class Reader, class Size>
Read<T> read_once(Assembly& a, std::vector<Done>& done, const std::vector<Kept>& kept, const std::string& name,
                  std::size_t line, Reader reader, Size size) {
    if (const Done* d = done_before(done, name)) {
        if (!d->error.empty()) return {std::nullopt, d->error};
        const T& earlier = value_of(kept[d->line]);
        if (size(earlier) > left(a)) return {std::nullopt, past_budget(a.budget)};
        a.held += size(earlier);
        return {earlier, {}};
    }
    const auto bytes = fetch_within(a, name);
    Read<T> read = bytes.value ? reader(*bytes.value) : Read<T>{std::nullopt, bytes.error};
    // The file's bytes and what is read from them are held together for a moment.
    if (read.value && size(*read.value) + bytes.value->size() > left(a)) {
        read = {std::nullopt, past_budget(a.budget)};
    }
    done.push_back(Done{name, line, read.value ? std::string() : read.error});
    if (read.value) a.held += size(*read.value);
    return read;
}

void read_palettes(Doll& doll, Assembly& a) {
    for (const auto& name : doll.config.palettes) {
        Read<Palette> pal = read_once<Palette>(a, a.palettes_done, doll.palettes, name, doll.palettes.size(),
                                               read_palette, colour_bytes);
        if (!pal.value) {
            if (!name.empty()) note_problem(doll.problems, name + ": " + pal.error + ", shown grey");
            doll.palettes.push_back(grey_palette());
        } else {
            doll.palettes.push_back(std::move(*pal.value));
        }
    }
}

void read_cels(Doll& doll, Assembly& a) {
    for (const auto& line : doll.config.cels) {
        doll.objects = std::max(doll.objects, line.object + 1);
        Read<Cel> cel = read_once<Cel>(a, a.cels_done, doll.cels, line.file, doll.cels.size(), read_cel, pixel_bytes);
        if (!cel.value) {
            note_problem(doll.problems, line.file + ": " + cel.error + ", left out");
        } else if (cel.value->bits != 32 && line.palette >= static_cast<int>(doll.palettes.size())) {
            note_problem(doll.problems, line.file + ": palette " + std::to_string(line.palette) +
                                            " does not exist, shown " +
                                            (doll.palettes.empty() ? "grey" : "in palette 0"));
        }
        doll.cels.push_back(std::move(cel.value));
    }
    doll.fix.assign(doll.objects, 0);
    for (const auto& line : doll.config.cels) {
        doll.fix[line.object] = std::max(doll.fix[line.object], line.fix);
    }
}

// Per object, how far its cels reach from its position: the box of all of
// them, offsets included, whichever sets they are in.
std::vector<Point> object_reach(const Doll& doll) {
    std::vector<Point> reach(static_cast<std::size_t>(doll.objects), Point{0, 0});
    for (std::size_t i = 0; i < doll.cels.size(); ++i) {
        if (!doll.cels[i]) continue;
        const Cel& c = *doll.cels[i];
        Point& r = reach[static_cast<std::size_t>(doll.config.cels[i].object)];
        r.x = std::max(r.x, c.x_offset + c.width);
        r.y = std::max(r.y, c.y_offset + c.height);
    }
    return reach;
}

// A playfield narrower or lower than an object grows to hold it, each side
// on its own, up to the largest playfield the viewer draws.
void grow_playfield(Doll& doll) {
    int w = doll.config.width, h = doll.config.height;
    for (const Point r : object_reach(doll)) {
        w = std::max(w, std::min(r.x, max_side));
        h = std::max(h, std::min(r.y, max_side));
    }
    if (w == doll.config.width && h == doll.config.height) return;
    note_problem(doll.problems, "playfield " + std::to_string(doll.config.width) + "x" +
                                    std::to_string(doll.config.height) + " grown to " + std::to_string(w) +
                                    "x" + std::to_string(h) + " to hold its cels");
    doll.config.width = w;
    doll.config.height = h;
}

// Brings every object of a set inside the playfield, its whole reach, as
// far as it fits: x = max(0, min(x, width - reach)), and so for y.
void keep_inside(const Doll& doll, Play& play, int set) {
    const std::vector<Point> reach = object_reach(doll);
    auto& list = play.positions[static_cast<std::size_t>(set)];
    for (std::size_t o = 0; o < list.size() && o < reach.size(); ++o) {
        if (!list[o]) continue;
        list[o]->x = std::max(0, std::min(list[o]->x, doll.config.width - reach[o].x));
        list[o]->y = std::max(0, std::min(list[o]->y, doll.config.height - reach[o].y));
    }
}

const std::optional<Point>& position(const Play& play, int object) {
    static const std::optional<Point> nowhere;
    const auto& list = play.positions[play.set];
    return object >= 0 && static_cast<std::size_t>(object) < list.size() ? list[object] : nowhere;
}

Rect clip(Rect r, const Config& config) {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.width, config.width), y1 = std::min(r.y + r.height, config.height);
    return x1 > x0 && y1 > y0 ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

}  // namespace

bool shown(const Doll& doll, const Play& play, std::size_t cel) {
    return doll.cels[cel].has_value() && in_set(doll.config.cels[cel], play.set) &&
           (cel >= play.unmapped.size() || play.unmapped[cel] == 0) &&
           position(play, doll.config.cels[cel].object).has_value();
}

bool pressable(const Doll& doll, const Play& play, std::size_t cel) {
    return shown(doll, play, cel) && (cel >= play.ghost.size() || play.ghost[cel] == 0);
}

int transparency(const Doll& doll, const Play& play, std::size_t cel) {
    return cel < play.transparency.size() ? std::clamp(play.transparency[cel], 0, 255)
                                          : doll.config.cels[cel].transparency;
}

Rect cel_rect(const Doll& doll, const Play& play, std::size_t cel) {
    const Cel& c = *doll.cels[cel];
    const Point at = *position(play, doll.config.cels[cel].object);
    return Rect{at.x + c.x_offset, at.y + c.y_offset, c.width, c.height};
}

bool visible_at(const Cel& cel, int x, int y) {
    const std::size_t i = static_cast<std::size_t>(y) * cel.width + x;
    return cel.bits == 32 ? cel.colours[i].a != 0 : cel.indices[i] != 0;
}

Read<Doll> assemble(std::string_view config_text, const Fetch& fetch, std::size_t budget, std::size_t held_beside) {
    Read<Config> config = read_config(config_text);
    if (!config.value) return Read<Doll>{std::nullopt, config.error};
    Doll doll;
    doll.config = std::move(*config.value);
    doll.problems = doll.config.problems;
    budget = std::min(budget, max_doll_bytes);
    Assembly a{fetch, budget, std::min(budget, config_text.size() + held_beside), {}, {}};
    read_palettes(doll, a);
    read_cels(doll, a);
    grow_playfield(doll);
    doll.script = read_script(config_text, doll.config);
    for (const auto& p : doll.script.problems) note_problem(doll.problems, p);
    return Read<Doll>{std::move(doll), {}};
}

std::vector<int> existing_sets(const Doll& doll) {
    std::vector<int> sets;
    for (int n = 0; n < set_count; ++n) {
        if (doll.config.sets[n]) sets.push_back(n);
    }
    return sets;
}

Rect unite(Rect a, Rect b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

Play start_play(const Doll& doll) {
    Play play;
    const auto sets = existing_sets(doll);
    play.set = sets.empty() ? 0 : sets.front();
    for (int n = 0; n < set_count; ++n) {
        auto& list = play.positions[n];
        // An object the set line does not place (`*`, or the line ends before
        // its number) stands at 0,0; only its cels' lists of sets hide it.
        list.assign(doll.objects, Point{0, 0});
        if (!doll.config.sets[n]) continue;
        const auto& given = doll.config.sets[n]->positions;
        for (std::size_t i = 0; i < std::min(given.size(), list.size()); ++i) {
            if (given[i]) list[i] = given[i];
        }
    }
    play.fix_left = doll.fix;
    for (int n = 0; n < set_count; ++n) {
        if (doll.config.sets[n]) play.group[n] = doll.config.sets[n]->group;
    }
    play.unmapped.assign(doll.cels.size(), 0);
    play.ghost.assign(doll.cels.size(), 0);
    play.transparency.clear();
    for (const CelLine& line : doll.config.cels) play.transparency.push_back(line.transparency);
    for (int n = 0; n < set_count; ++n) keep_inside(doll, play, n);
    return play;
}

bool show_set(const Doll& doll, Play& play, int set) {
    if (set < 0 || set >= set_count || !doll.config.sets[set]) return false;
    play.set = set;
    keep_inside(doll, play, set);
    return true;
}

std::optional<int> cel_at(const Doll& doll, const Play& play, Point p) {
    // The first listed cel is on top, so the first hit wins.
    for (std::size_t i = 0; i < doll.cels.size(); ++i) {
        if (!pressable(doll, play, i)) continue;
        const Rect r = cel_rect(doll, play, i);
        const int x = p.x - r.x, y = p.y - r.y;
        if (x < 0 || y < 0 || x >= r.width || y >= r.height) continue;
        if (visible_at(*doll.cels[i], x, y)) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::optional<int> object_at(const Doll& doll, const Play& play, Point p) {
    const std::optional<int> cel = cel_at(doll, play, p);
    if (!cel) return std::nullopt;
    return doll.config.cels[static_cast<std::size_t>(*cel)].object;
}

bool grab(Play& play, int object) {
    if (object < 0 || static_cast<std::size_t>(object) >= play.fix_left.size()) return false;
    // Fix n: the n-th grab counts it down to 0 and already moves the object.
    int& left = play.fix_left[object];
    if (left > 0) --left;
    return left == 0;
}

Rect object_bounds(const Doll& doll, const Play& play, int object) {
    Rect bounds;
    for (std::size_t i = 0; i < doll.cels.size(); ++i) {
        if (doll.config.cels[i].object == object && shown(doll, play, i)) {
            bounds = unite(bounds, cel_rect(doll, play, i));
        }
    }
    return bounds;
}

Rect object_extent(const Doll& doll, const Play& play, int object) {
    Rect extent;
    if (!position(play, object)) return extent;
    for (std::size_t i = 0; i < doll.cels.size(); ++i) {
        if (doll.config.cels[i].object == object && doll.cels[i] && in_set(doll.config.cels[i], play.set)) {
            extent = unite(extent, cel_rect(doll, play, i));
        }
    }
    return extent;
}

Rect move_object(const Doll& doll, Play& play, int object, Point delta) {
    const Rect before = object_bounds(doll, play, object);
    if (before.empty()) return Rect{};
    // The object may go no further out of the playfield than it already
    // stands, its position at the left and top (a cel's offset keeps it off
    // the edge) and all its cels at the right and bottom, unless the doll's
    // `;HINT bounds` lets the person's moves go anywhere.
    const int w = doll.config.width, h = doll.config.height;
    const bool kept = doll.script.bounds == Bounds::both || doll.script.bounds == Bounds::user;
    constexpr int far = 1 << 24;
    Point& at = *play.positions[play.set][object];
    const Rect reach = object_extent(doll, play, object);
    const int dx = kept ? std::clamp(delta.x, std::min(0, -at.x), std::max(0, w - (reach.x + reach.width)))
                        : std::clamp(delta.x, -far - before.x, far - before.x);
    const int dy = kept ? std::clamp(delta.y, std::min(0, -at.y), std::max(0, h - (reach.y + reach.height)))
                        : std::clamp(delta.y, -far - before.y, far - before.y);
    if (dx == 0 && dy == 0) return Rect{};
    at.x += dx;
    at.y += dy;
    const Rect after{before.x + dx, before.y + dy, before.width, before.height};
    return clip(unite(before, after), doll.config);
}

}  // namespace kiss
