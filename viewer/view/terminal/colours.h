// The indexed colours a terminal shows, as values: the 16 of each terminal
// whose defaults are known, the 240 fixed ones of the 256-colour terminals,
// and the nearest of them to a colour, as the eye sees it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "terminal.h"

namespace terminal {

// The colours a block mode may pick from: `count` values (0xRRGGBB) that
// stand for the colour numbers `first` to `first + count - 1`.
struct IndexedColours {
    const std::uint32_t* values = nullptr;
    int first = 0;
    int count = 0;
};

// The 240 colours 16 to 255, alike in every terminal of 256 colours (16 to
// 231 a cube of six levels, 232 to 255 greys), which no theme changes.
IndexedColours fixed_240();
// The 16 colours of a terminal with this palette.
IndexedColours sixteen(Palette16 p);

// The nearest colour number to each colour asked for, remembered.
struct NearestColours {
    IndexedColours colours;
    std::vector<float> perceived;  // the colours as the eye sees them, three numbers each
    std::unordered_map<std::uint32_t, std::uint8_t> known;  // 0xRRGGBB to its colour number
};

std::uint8_t nearest(NearestColours& n, std::uint32_t rgb);

// How far apart two colours (0xRRGGBB) look: the square of their distance
// in DIN99d.
float perceived_distance2(std::uint32_t a, std::uint32_t b);

}  // namespace terminal
