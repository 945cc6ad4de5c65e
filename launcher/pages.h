// The menu's three screens.
#pragma once

#include <cstdint>

namespace kissmenu {

// Writes page 0, 1 or 2 whole, from the screen erase down to the prompt,
// which has no line end; the cursor is left behind the prompt.
void paint_page(std::int16_t page);

}  // namespace kissmenu
