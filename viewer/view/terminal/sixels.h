// Sixel images whose colour registers are the picture's own colours, for
// pictures of few colours. Nothing here knows where the image stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace terminal {

// Registers a sixel image defines at most.
constexpr std::size_t most_sixel_registers = 256;

// Appends the sixel image of `width` x `height` pixels, given as colour
// numbers (rows `stride` bytes apart), register n holding colours[n]
// (0xRRGGBB; at most most_sixel_registers of them). Every pixel is painted.
void append_sixels(std::string& out, const std::uint8_t* numbers, int width, int height, std::size_t stride,
                   const std::vector<std::uint32_t>& colours);

}  // namespace terminal
