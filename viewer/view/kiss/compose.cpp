// The compositor: the playfield of the set shown, drawn from its cels.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "kiss/doll.h"
#include "kiss/shared.h"

namespace kiss {
namespace {

}  // namespace

const Palette& grey_palette() {
    static const Palette pal = [] {
        Palette p;
        p.bits = 24;
        p.colours_per_group = max_colours;
        for (int i = 0; i < max_colours; ++i) {
            const auto level = static_cast<std::uint8_t>(i == 0 ? 160 : 48 + (i * 37) % 176);
            p.colours.push_back(Rgba{level, level, level, 255});
        }
        return p;
    }();
    return pal;
}

namespace {

// A palette number past the palettes draws in palette 0.
const Palette& palette_of(const Doll& doll, int n) {
    if (doll.palettes.empty()) return grey_palette();
    return n >= 0 && static_cast<std::size_t>(n) < doll.palettes.size() ? doll.palettes[n] : doll.palettes[0];
}

int group_shown(const Doll& doll, const Play& play) {
    return doll.config.sets[play.set] ? play.group[play.set] : 0;
}

// A palette with fewer groups than the set asks for shows its first; an
// index past the group's colours is drawn opaque black.
Rgba palette_colour(const Palette& pal, int group, int index) {
    if (group >= pal.groups) group = 0;
    if (index >= pal.colours_per_group) return Rgba{0, 0, 0, 255};
    return pal.colours[static_cast<std::size_t>(group) * pal.colours_per_group + index];
}

// A colour over an opaque pixel at weight w of 255, each channel moved from
// the pixel beneath towards the colour and cut towards it, never rounded:
// below + trunc((colour - below) * w / 255).
Rgba mix(Rgba over, Rgba below, int w) {
    const auto channel = [w](int c, int b) { return static_cast<std::uint8_t>(b + (c - b) * w / 255); };
    return Rgba{channel(over.r, below.r), channel(over.g, below.g), channel(over.b, below.b), 255};
}

Rect intersect(Rect a, Rect b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    return x1 > x0 && y1 > y0 ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

// A cel seen through by 255 of 255 leaves nothing to draw.
int weight_of(const Doll& doll, const Play& play, std::size_t i) { return 255 - transparency(doll, play, i); }

// The part of `area` that shown cel line i draws on: empty when it draws nothing there.
Rect drawn_part(const Doll& doll, const Play& play, std::size_t i, Rect area) {
    return weight_of(doll, play, i) == 0 ? Rect{} : intersect(cel_rect(doll, play, i), area);
}

void draw_cel(const Doll& doll, const Play& play, std::size_t i, Image& image, Rect area) {
    const Cel& cel = *doll.cels[i];
    const Rect at = cel_rect(doll, play, i);
    const Rect part = drawn_part(doll, play, i, area);
    if (part.empty()) return;
    const int weight = weight_of(doll, play, i);
    const Palette& pal = palette_of(doll, doll.config.cels[i].palette);
    const int group = group_shown(doll, play);
    for (int y = part.y; y < part.y + part.height; ++y) {
        for (int x = part.x; x < part.x + part.width; ++x) {
            const std::size_t src = static_cast<std::size_t>(y - at.y) * cel.width + (x - at.x);
            Rgba& dst = image.pixels[static_cast<std::size_t>(y) * image.width + x];
            if (cel.bits == 32) {
                // The cel's weight scales the pixel's own alpha first, cut as well.
                const Rgba c = cel.colours[src];
                const int alpha = c.a * weight / 255;
                if (alpha == 255) {
                    dst = c;
                } else if (alpha != 0) {
                    dst = mix(c, dst, alpha);
                }
            } else if (const int index = cel.indices[src]; index != 0) {
                const Rgba c = palette_colour(pal, group, index);
                dst = weight == 255 ? c : mix(c, dst, weight);
            }
        }
    }
}

}  // namespace

namespace {

bool fits_playfield(const Doll& doll, const Image& image) {
    return image.width == doll.config.width && image.height == doll.config.height &&
           image.pixels.size() == static_cast<std::size_t>(image.width) * image.height;
}

// How many of the rows of `area`, from its top, cost at most `budget`
// pixels drawn (a row at least): each row's background and the pixels each
// shown cel draws on it.
int rows_within(const Doll& doll, const Play& play, Rect area, std::size_t budget) {
    // Per row, the change at that row in the pixels the cels draw.
    std::vector<std::ptrdiff_t> steps(static_cast<std::size_t>(area.height) + 1, 0);
    for (std::size_t i = 0; i < doll.cels.size(); ++i) {
        if (!shown(doll, play, i)) continue;
        const Rect part = drawn_part(doll, play, i, area);
        if (part.empty()) continue;
        steps[static_cast<std::size_t>(part.y - area.y)] += part.width;
        steps[static_cast<std::size_t>(part.y + part.height - area.y)] -= part.width;
    }
    std::size_t spent = 0;
    std::ptrdiff_t cels_on_row = 0;
    int rows = 0;
    for (; rows < area.height; ++rows) {
        cels_on_row += steps[static_cast<std::size_t>(rows)];
        spent += static_cast<std::size_t>(area.width + cels_on_row);
        if (spent > budget && rows > 0) break;
    }
    return rows;
}

}  // namespace

void compose_area(const Doll& doll, const Play& play, Image& image, Rect area) {
    if (!fits_playfield(doll, image)) return;
    area = intersect(area, Rect{0, 0, image.width, image.height});
    if (area.empty()) return;
    // The background is colour 0 of palette 0 in the set's group.
    const Rgba background = palette_colour(palette_of(doll, 0), group_shown(doll, play), 0);
    for (int y = area.y; y < area.y + area.height; ++y) {
        std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width + area.x, area.width,
                    background);
    }
    // Bottom up: the last listed cel first, the first listed last, on top.
    for (std::size_t i = doll.cels.size(); i-- > 0;) {
        if (shown(doll, play, i)) draw_cel(doll, play, i, image, area);
    }
}

Rect compose_rows(const Doll& doll, const Play& play, Image& image, Rect area, std::size_t budget) {
    if (!fits_playfield(doll, image)) return {};
    area = intersect(area, Rect{0, 0, image.width, image.height});
    if (area.empty()) return {};
    const int rows = rows_within(doll, play, area, budget);
    compose_area(doll, play, image, Rect{area.x, area.y, area.width, rows});
    return rows == area.height ? Rect{} : Rect{area.x, area.y + rows, area.width, area.height - rows};
}

Image compose(const Doll& doll, const Play& play) {
    Image image;
    image.width = doll.config.width;
    image.height = doll.config.height;
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, Rgba{});
    compose_area(doll, play, image, Rect{0, 0, image.width, image.height});
    return image;
}

Rgba border_colour(const Doll& doll, const Play& play) {
    return palette_colour(palette_of(doll, 0), group_shown(doll, play), doll.config.border);
}

}  // namespace kiss
