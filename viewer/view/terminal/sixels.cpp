// Writing a sixel image from colour numbers: its registers, then each band
// of six rows one colour at a time, runs of a sixel shortened with `!`.
#include "sixels.h"

#include "colours.h"

#include <algorithm>
#include <array>

namespace terminal {

namespace {

constexpr int band = 6;
// A run of this many sixels or more is sent as a count.
constexpr int shortest_counted_run = 4;

// A register's percent as the terminal takes it, to the nearest of 255.
std::uint32_t from_percent(unsigned p) { return (p * 255 + 50) / 100; }

// The percents of red, green and blue that a register takes for a colour
// (0xRRGGBB): of each part's two nearest percents, the three that look
// nearest to it once the terminal has taken them back to 255ths.
std::array<unsigned, 3> percents_of(std::uint32_t rgb) {
    std::array<unsigned, 3> low{}, best{};
    for (int k = 0; k < 3; ++k) low[static_cast<std::size_t>(k)] = (rgb >> (16 - 8 * k) & 255) * 100 / 255;
    float best_d = -1;
    for (unsigned pick = 0; pick < 8; ++pick) {
        std::array<unsigned, 3> p{};
        std::uint32_t shown = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            p[k] = std::min(100u, low[k] + (pick >> k & 1));
            shown = shown << 8 | from_percent(p[k]);
        }
        float d = perceived_distance2(shown, rgb);
        if (best_d < 0 || d < best_d) best = p, best_d = d;
    }
    return best;
}

void append_number(std::string& out, unsigned n) { out += std::to_string(n); }

void append_run(std::string& out, char sixel, int n) {
    if (n >= shortest_counted_run) {
        out += '!';
        append_number(out, static_cast<unsigned>(n));
        out += sixel;
        return;
    }
    out.append(static_cast<std::size_t>(n), sixel);
}

// One colour's row of a band: each column's sixel, the bits of the rows in
// that colour, runs counted; the empty end of the row is left out.
void append_colour_row(std::string& out, const std::vector<std::uint8_t>& bits, std::size_t width) {
    std::size_t end = width;
    while (end > 0 && bits[end - 1] == 0) --end;
    for (std::size_t x = 0; x < end;) {
        std::size_t run = 1;
        while (x + run < end && bits[x + run] == bits[x]) ++run;
        append_run(out, static_cast<char>('?' + bits[x]), static_cast<int>(run));
        x += run;
    }
}

}  // namespace

void append_sixels(std::string& out, const std::uint8_t* numbers, int width, int height, std::size_t stride,
                   const std::vector<std::uint32_t>& colours) {
    out += "\x1bP0;1;0q\"1;1;";
    append_number(out, static_cast<unsigned>(width));
    out += ';';
    append_number(out, static_cast<unsigned>(height));
    for (std::size_t n = 0; n < colours.size() && n < most_sixel_registers; ++n) {
        out += '#';
        append_number(out, static_cast<unsigned>(n));
        std::array<unsigned, 3> p = percents_of(colours[n]);
        out += ";2;";
        append_number(out, p[0]);
        out += ';';
        append_number(out, p[1]);
        out += ';';
        append_number(out, p[2]);
    }
    const auto w = static_cast<std::size_t>(width);
    std::vector<std::vector<std::uint8_t>> bits(colours.size(), std::vector<std::uint8_t>(w, 0));
    for (int y0 = 0; y0 < height; y0 += band) {
        std::array<bool, most_sixel_registers> used{};
        for (int k = 0; k < band && y0 + k < height; ++k) {
            const std::uint8_t* row = numbers + static_cast<std::size_t>(y0 + k) * stride;
            for (std::size_t x = 0; x < w; ++x) {
                std::uint8_t n = row[x];
                if (n >= colours.size()) continue;
                if (!used[n]) {
                    used[n] = true;
                    std::fill(bits[n].begin(), bits[n].end(), 0);
                }
                bits[n][x] = static_cast<std::uint8_t>(bits[n][x] | 1u << k);
            }
        }
        bool first = true;
        for (std::size_t n = 0; n < colours.size(); ++n) {
            if (!used[n]) continue;
            if (!first) out += '$';
            first = false;
            out += '#';
            append_number(out, static_cast<unsigned>(n));
            append_colour_row(out, bits[n], w);
        }
        out += '-';
    }
    out += "\x1b\\";
}

}  // namespace terminal
