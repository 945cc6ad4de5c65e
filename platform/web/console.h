// The menu's console in the page: the bytes it writes go to the page's text
// screen, the keys typed there come back as its input.
#pragma once

namespace web_console {

// Writes out what is held and tells the page that the menu has ended.
void finish();

}  // namespace web_console
