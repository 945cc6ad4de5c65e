// Standard input and output in the page: the held bytes are handed to the
// page's screen unchanged (Shift-JIS, the erase sequence and all), and a read
// waits, through Asyncify, for a line typed on the page.
#include "console.h"

#include <emscripten.h>

#include <cstddef>

#include "platform.h"

// The page's side of each call lives in menu.js, as `Module.page`.
EM_JS(void, page_write, (const char* bytes, std::size_t size), {
    Module.page.write(HEAPU8.slice(bytes, bytes + size));
});

EM_ASYNC_JS(std::size_t, page_read, (char* buffer, std::size_t capacity), {
    const line = await Module.page.read(capacity);
    HEAPU8.set(line, buffer);
    return line.length;
});

EM_JS(void, page_menu_ended, (), { Module.page.ended(); });

namespace web_console {

namespace {

// A page is well under 1 KB, so a whole one reaches the screen in one write.
constexpr std::size_t held_capacity = 4096;
char held[held_capacity];
std::size_t held_size = 0;

}  // namespace

void finish() {
    platform::flush_output();
    page_menu_ended();
}

}  // namespace web_console

namespace platform {

void write_output(const char* bytes, std::size_t size) {
    using web_console::held;
    using web_console::held_capacity;
    using web_console::held_size;
    for (std::size_t i = 0; i < size; ++i) {
        if (held_size == held_capacity) flush_output();
        held[held_size++] = bytes[i];
    }
}

void flush_output() {
    if (web_console::held_size == 0) return;
    page_write(web_console::held, web_console::held_size);
    web_console::held_size = 0;
}

std::size_t read_input(char* buffer, std::size_t capacity) { return page_read(buffer, capacity); }

// The page's screen is a console: what is typed there is a terminal's line.
bool input_is_terminal() { return true; }
bool output_is_terminal() { return true; }

}  // namespace platform
