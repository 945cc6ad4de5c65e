// The values of the indexed colours, which terminal is known to show which
// 16, and the nearest indexed colour to a picture's colour. Nothing here
// writes to a terminal.
#include "colours.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

namespace terminal {

namespace {

using Sixteen = std::array<std::uint32_t, 16>;

// Each palette's colours 0 to 15 as the terminal has them by default.
struct KnownPalette {
    Palette16 palette;
    Sixteen values;
};

constexpr KnownPalette palettes[] = {
    // The Linux console and DOS: the VGA's colours.
    {Palette16::vga, {0x000000, 0xaa0000, 0x00aa00, 0xaa5500, 0x0000aa, 0xaa00aa, 0x00aaaa, 0xaaaaaa,
                      0x555555, 0xff5555, 0x55ff55, 0xffff55, 0x5555ff, 0xff55ff, 0x55ffff, 0xffffff}},
    // xterm, and st, whose defaults are xterm's.
    {Palette16::xterm, {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
                        0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff}},
    {Palette16::rxvt, {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000cd, 0xcd00cd, 0x00cdcd, 0xfaebd7,
                       0x404040, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff}},
    // The Tango colours, which VTE terminals have long had by default.
    {Palette16::tango, {0x2e3436, 0xcc0000, 0x4e9a06, 0xc4a000, 0x3465a4, 0x75507b, 0x06989a, 0xd3d7cf,
                        0x555753, 0xef2929, 0x8ae234, 0xfce94f, 0x729fcf, 0xad7fa8, 0x34e2e2, 0xeeeeec}},
    // Konsole's Breeze.
    {Palette16::breeze, {0x232627, 0xed1515, 0x11d116, 0xf67400, 0x1d99f3, 0x9b59b6, 0x1abc9c, 0xfcfcfc,
                         0x7f8c8d, 0xc0392b, 0x1cdc9a, 0xfdbc4b, 0x3daee9, 0x8e44ad, 0x16a085, 0xffffff}},
    // Windows Terminal's Campbell.
    {Palette16::campbell, {0x0c0c0c, 0xc50f1f, 0x13a10e, 0xc19c00, 0x0037da, 0x881798, 0x3a96dd, 0xcccccc,
                           0x767676, 0xe74856, 0x16c60c, 0xf9f1a5, 0x3b78ff, 0xb4009e, 0x61d6d6, 0xf2f2f2}},
};

constexpr bool listed_in_order() {
    for (std::size_t i = 0; i < std::size(palettes); ++i)
        if (static_cast<std::size_t>(palettes[i].palette) != i) return false;
    return true;
}
static_assert(listed_in_order(), "sixteen() finds a palette by its number");

// Colours 16 to 255: a cube of six levels of red, green and blue, then 24 greys.
constexpr std::array<std::uint32_t, 240> fixed_colours = [] {
    constexpr std::uint32_t levels[6] = {0, 95, 135, 175, 215, 255};
    std::array<std::uint32_t, 240> v{};
    for (int i = 0; i < 216; ++i)
        v[static_cast<std::size_t>(i)] = levels[i / 36] << 16 | levels[i / 6 % 6] << 8 | levels[i % 6];
    for (std::uint32_t g = 0; g < 24; ++g) v[216 + g] = (8 + 10 * g) * 0x010101;
    return v;
}();
static_assert(fixed_colours[0] == 0x000000 && fixed_colours[215] == 0xffffff && fixed_colours[239] == 0xeeeeee);

// What each terminal is known to show; any other (st among them, whose
// defaults are xterm's) is taken as xterm.
struct KnownLook {
    Emulator emulator;
    CellLook look;
};

constexpr KnownLook looks[] = {
    {Emulator::linux_console, {Palette16::vga}},
    {Emulator::rxvt_unicode, {Palette16::rxvt}},
    {Emulator::konsole, {Palette16::breeze}},
    {Emulator::vte, {Palette16::tango}},
    {Emulator::windows_terminal, {Palette16::campbell}},
};

// A colour in DIN99d, where distances follow the eye's more closely than in
// RGB or CIELAB: the darker colours and the blues are far better told apart.
struct Din99d {
    float l = 0, a = 0, b = 0;
};

double linear(std::uint32_t v) {
    double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Din99d din99d_of(std::uint32_t rgb) {
    double r = linear(rgb >> 16 & 255), g = linear(rgb >> 8 & 255), b = linear(rgb & 255);
    double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
    // DIN99d first shifts X towards Z; the white point shifts with it.
    constexpr double xn = 1.12 * 0.95047 - 0.12 * 1.08883, zn = 1.08883;
    x = 1.12 * x - 0.12 * z;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    double fx = f(x / xn), fy = f(y), fz = f(z / zn);
    double lab_l = 116 * fy - 16, lab_a = 500 * (fx - fy), lab_b = 200 * (fy - fz);
    constexpr double turn = 50 * 3.14159265358979323846 / 180;
    double e = lab_a * std::cos(turn) + lab_b * std::sin(turn);
    double ff = 1.14 * (-lab_a * std::sin(turn) + lab_b * std::cos(turn));
    double chroma = 22.5 * std::log1p(0.06 * std::hypot(e, ff));
    double hue = std::atan2(ff, e) + turn;
    return {static_cast<float>(325.22 * std::log1p(0.0036 * lab_l)), static_cast<float>(chroma * std::cos(hue)),
            static_cast<float>(chroma * std::sin(hue))};
}

float distance2(const Din99d& p, const Din99d& q) {
    float dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
    return dl * dl + da * da + db * db;
}

}  // namespace

IndexedColours fixed_240() { return {fixed_colours.data(), 16, static_cast<int>(fixed_colours.size())}; }

IndexedColours sixteen(Palette16 p) { return {palettes[static_cast<std::size_t>(p)].values.data(), 0, 16}; }

CellLook cell_look_of(const Identity& id) {
    for (const KnownLook& k : looks)
        if (k.emulator == id.emulator) return k.look;
    return {};
}

float perceived_distance2(std::uint32_t a, std::uint32_t b) { return distance2(din99d_of(a), din99d_of(b)); }

std::uint8_t nearest(NearestColours& n, std::uint32_t rgb) {
    auto known = n.known.find(rgb);
    if (known != n.known.end()) return known->second;
    if (n.perceived.empty()) {
        for (int i = 0; i < n.colours.count; ++i) {
            Din99d c = din99d_of(n.colours.values[i]);
            n.perceived.insert(n.perceived.end(), {c.l, c.a, c.b});
        }
    }
    Din99d want = din99d_of(rgb);
    int best = 0;
    float best_d = std::numeric_limits<float>::max();
    for (int i = 0; i < n.colours.count; ++i) {
        const float* c = &n.perceived[static_cast<std::size_t>(i) * 3];
        float d = distance2(want, Din99d{c[0], c[1], c[2]});
        if (d < best_d) best = i, best_d = d;
    }
    // Pictures of many shades would otherwise fill it without end.
    if (n.known.size() > 65536) n.known.clear();
    auto number = static_cast<std::uint8_t>(n.colours.first + best);
    n.known.emplace(rgb, number);
    return number;
}

}  // namespace terminal
