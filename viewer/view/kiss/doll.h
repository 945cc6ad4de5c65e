// A doll: a configuration with its cels and palettes, the play on it (which
// set is shown, where each object stands, what is grabbed) and the picture of
// its playfield. Files reach it only through the caller's fetch function.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiss/formats.h"
#include "kiss/script.h"

namespace kiss {

// Hands over the bytes of a file the configuration names (as it writes the
// name; the caller matches it regardless of case), no more than `most` of
// them (bytes_used() of its first bytes says how many a reader can use), or
// nothing and why not: "missing", or what kept it from being read.
using Fetch = std::function<Read<std::vector<std::uint8_t>>(std::string_view name, std::size_t most)>;

struct Doll {
    Config config;
    std::vector<Palette> palettes;          // one per palette line; grey where it could not be read
    std::vector<std::optional<Cel>> cels;   // one per config.cels entry; empty where left out
    std::vector<int> fix;                   // per object number, the largest its cel lines give
    int objects = 0;                        // one more than the highest object number
    std::vector<std::string> problems;      // the configuration's, then each file left out or made grey
    Script script;                          // its `;@` lines, read (not run) at assembly
};

// Reads the configuration and fetches what it names, holding no more than
// `budget` bytes (at most max_doll_bytes) of files, pixels and colours, the
// configuration's text and `held_beside` (what the caller keeps for the doll
// meanwhile) included; fails only when the configuration holds no set.
// Missing, bad files and files past the budget are problems.
Read<Doll> assemble(std::string_view config_text, const Fetch& fetch, std::size_t budget = max_doll_bytes,
                    std::size_t held_beside = 0);

// The sets the configuration holds, in order (never empty for an assembled doll).
std::vector<int> existing_sets(const Doll& doll);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(Rect, Rect) = default;
};

// The smallest rectangle holding both (an empty one adds nothing).
Rect unite(Rect a, Rect b);

struct Play {
    int set = 0;                                                  // the set shown
    // Per set, per object; every object has one (0,0 where its set line places none).
    std::array<std::vector<std::optional<Point>>, set_count> positions;
    std::vector<int> fix_left;                                    // per object, grabs still to count
    std::array<int, set_count> group{};                           // per set, the colour group it shows
    // Per cel line, what the script changed (the same in every set).
    std::vector<std::uint8_t> unmapped;      // 1: not drawn, and a press passes through it
    std::vector<std::uint8_t> ghost;         // 1: drawn, but a press passes through it
    std::vector<int> transparency;           // 0 to 255, from the cel line's `;%t` at the start
    ScriptPlay script;                       // timers, variables and the rest (fkiss.h)
};

// The play as the doll starts: the first existing set shown, every set's
// positions from its set line (0,0 for an object it does not place), every fix at its value.
Play start_play(const Doll& doll);

// Shows set n with the positions it was left with; false, and nothing changed,
// when the doll has no set n.
bool show_set(const Doll& doll, Play& play, int set);

// The topmost cel the pointer finds at playfield point p in the set shown:
// shown, mapped, not a ghost, and with a visible pixel there (index 0 and
// alpha 0 are not visible), or nothing.
std::optional<int> cel_at(const Doll& doll, const Play& play, Point p);
// The object of that cel.
std::optional<int> object_at(const Doll& doll, const Play& play, Point p);

// The object a press on an area of the playfield means: the one topmost at
// the area's visible pixel nearest to `middle` (of two as near, the upper,
// then the left), or nothing. It looks only at the cels that meet the area,
// nearest first, and at a bounded number of their pixels.
std::optional<int> object_near(const Doll& doll, const Play& play, Rect area, Point middle);

// The same search, giving the cel line topmost at that pixel.
std::optional<int> cel_near(const Doll& doll, const Play& play, Rect area, Point middle);

// One grab of an object: counts its fix down by one; true when it is then 0
// (an unfixed object, or the fix-th grab of a fixed one), so that it may be moved.
bool grab(Play& play, int object);

// Moves an object by a delta in the set shown, kept from leaving the
// playfield further than it stands (its position at the left and top, all
// its cels at the right and bottom); returns the rectangle that changed.
Rect move_object(const Doll& doll, Play& play, int object, Point delta);

// Where an object's visible cels stand in the set shown (empty when none).
Rect object_bounds(const Doll& doll, const Play& play, int object);
// Where all its cels of the set shown stand, mapped or not (empty when none).
Rect object_extent(const Doll& doll, const Play& play, int object);

// Straight RGBA, row by row; pixels[y * width + x].
struct Image {
    int width = 0, height = 0;
    std::vector<Rgba> pixels;
};

// The playfield of the set shown at 1:1, every pixel opaque.
Image compose(const Doll& doll, const Play& play);

// Draws only the given area of the playfield again, into an image of the playfield's size.
void compose_area(const Doll& doll, const Play& play, Image& image, Rect area);

// Draws the rows of `area` from its top, as many as cost at most `budget`
// pixels drawn (each row's width, and each pixel a cel draws on it), one
// row at least; gives the rows left, empty once the area is drawn. Drawn
// so to the end, the area is as compose_area draws it.
Rect compose_rows(const Doll& doll, const Play& play, Image& image, Rect area, std::size_t budget);

// The colour the configuration asks for around the playfield, in the set shown.
Rgba border_colour(const Doll& doll, const Play& play);

}  // namespace kiss
