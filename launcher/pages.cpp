// Painting of the menu pages: fixed Shift-JIS texts and the catalogue's label
// lines, handed to the platform's output one after the other. Nothing is
// formatted here; line-end translation belongs to the platform.
#include "pages.h"

#include "catalogue.h"
#include "platform.h"

namespace kissmenu {

namespace {

// ED 2 erases the display (terminals are expected to home the cursor on
// it); the line feed leaves row 1 empty.
constexpr Text clear_text = text("\x1b[2J\n");
constexpr Text blank_line = text("\n");
// "\t 0.メニュー切り替え\n": entry 0, which turns the page.
constexpr Text menu_switch_line =
    text("\t 0.\x83\x81\x83\x6A\x83\x85\x81\x5B\x90\xD8\x82\xE8\x91\xD6\x82\xA6\n");
// "\t次ページへ続く\n\n": the second line end leaves an empty row.
constexpr Text next_page_trailer =
    text("\t\x8E\x9F\x83\x79\x81\x5B\x83\x57\x82\xD6\x91\xB1\x82\xAD\n\n");
// "\t先頭ページへ\n\n"
constexpr Text first_page_trailer =
    text("\t\x90\xE6\x93\xAA\x83\x79\x81\x5B\x83\x57\x82\xD6\n\n");
// "\t番号を選択してください（終了は99です） > ": no line end, so the cursor
// waits on the prompt's row. The 99 is split off because "9" would continue
// the hexadecimal escape before it.
constexpr Text prompt_text = text(
    "\t\x94\xD4\x8D\x86\x82\xF0\x91\x49\x91\xF0\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2"
    "\x81\x69\x8F\x49\x97\xB9\x82\xCD" "99" "\x82\xC5\x82\xB7\x81\x6A > ");

struct PageLayout {
    Text trailer;
    std::int16_t filler_lines;  // blank rows that bring the prompt down to row 21
};

constexpr PageLayout page_layouts[page_count] = {
    {next_page_trailer, 0},
    {next_page_trailer, 5},
    {first_page_trailer, 8},
};

// Every page ends exactly this many lines before its prompt, so the prompt
// stands at the start of row 21 whichever page is shown.
constexpr std::size_t line_ends_before_prompt = 20;

constexpr std::size_t line_ends_in(Text t) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.size; ++i) n += t.bytes[i] == '\n';
    return n;
}

constexpr std::size_t line_ends_of_page(std::int16_t page) {
    std::size_t n = line_ends_in(clear_text) + line_ends_in(blank_line) +
                    line_ends_in(menu_switch_line);
    for (const SetEntry& e : set_catalogue)
        if (e.page == page) n += line_ends_in(e.label_line);
    n += line_ends_in(page_layouts[page].trailer);
    n += static_cast<std::size_t>(page_layouts[page].filler_lines) * line_ends_in(blank_line);
    return n + line_ends_in(prompt_text);
}

static_assert(line_ends_of_page(0) == line_ends_before_prompt);
static_assert(line_ends_of_page(1) == line_ends_before_prompt);
static_assert(line_ends_of_page(2) == line_ends_before_prompt);
static_assert(line_ends_in(prompt_text) == 0);

void write_text(Text t) { platform::write_output(t.bytes, t.size); }

}  // namespace

void paint_page(std::int16_t page) {
    if (page < 0 || page >= page_count) return;
    const PageLayout& layout = page_layouts[page];
    write_text(clear_text);
    write_text(blank_line);
    write_text(menu_switch_line);
    const PageEntries entries = entries_of_page(page);
    for (std::size_t i = 0; i < entries.count; ++i) write_text(entries.first[i].label_line);
    write_text(layout.trailer);
    for (std::int16_t i = 0; i < layout.filler_lines; ++i) write_text(blank_line);
    write_text(prompt_text);
}

}  // namespace kissmenu
