// The command interpreter of the page: it knows one program, the viewer KISS,
// and runs a line naming it by opening the viewer in the page on the line's
// argument, until the viewer is closed.
#include <emscripten.h>

#include <cstddef>

#include "platform.h"

EM_ASYNC_JS(void, page_open_viewer, (const char* path), {
    await Module.page.openViewer(UTF8ToString(path));
});

namespace {

constexpr char program_name[] = "KISS ";
constexpr std::size_t program_name_size = sizeof program_name - 1;

// Set paths are short 8.3 names; a longer argument runs nothing.
constexpr std::size_t path_capacity = 128;

bool names_viewer(const char* command_line) {
    for (std::size_t i = 0; i < program_name_size; ++i)
        if (command_line[i] != program_name[i]) return false;
    return true;
}

// The DOS path with its separators as the page's: "EBR_T\" becomes "EBR_T/".
bool page_path(const char* argument, char* path) {
    std::size_t i = 0;
    for (; argument[i] != '\0'; ++i) {
        if (i + 1 == path_capacity) return false;
        path[i] = argument[i] == '\\' ? '/' : argument[i];
    }
    path[i] = '\0';
    return i > 0;
}

}  // namespace

namespace platform {

void run_command(const char* command_line) {
    char path[path_capacity];
    if (!names_viewer(command_line)) return;
    if (!page_path(command_line + program_name_size, path)) return;
    page_open_viewer(path);
}

}  // namespace platform
