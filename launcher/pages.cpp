// Painting of the menu pages: fixed Shift-JIS texts and the catalogue's label
// lines, joined into one constant string per page at compile time and handed
// to the platform's output in one piece. Nothing is formatted here; line-end
// translation belongs to the platform.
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

// A page is its texts one after the other: the erase, row 2, entry 0, the
// label lines of its entries in number order (the catalogue's row order),
// its trailer, its filler and the prompt. Each step hands one text to `add`.
template <typename Add>
constexpr void for_each_text_of_page(std::int16_t page, Add add) {
    add(clear_text);
    add(blank_line);
    add(menu_switch_line);
    for (const SetEntry& e : set_catalogue)
        if (e.page == page) add(e.label_line);
    add(page_layouts[page].trailer);
    for (std::int16_t i = 0; i < page_layouts[page].filler_lines; ++i) add(blank_line);
    add(prompt_text);
}

constexpr std::size_t size_of_page(std::int16_t page) {
    std::size_t n = 0;
    for_each_text_of_page(page, [&n](Text t) { n += t.size; });
    return n;
}

template <std::size_t N>
struct PageBytes {
    char bytes[N];
};

// The page's bytes joined at compile time, so that painting it is a single
// write and nothing is copied or looked up while the menu runs.
template <std::int16_t Page>
constexpr PageBytes<size_of_page(Page)> joined_page() {
    PageBytes<size_of_page(Page)> page{};
    std::size_t at = 0;
    for_each_text_of_page(Page, [&page, &at](Text t) {
        for (std::size_t i = 0; i < t.size; ++i) page.bytes[at++] = t.bytes[i];
    });
    return page;
}

constexpr PageBytes page_0 = joined_page<0>();
constexpr PageBytes page_1 = joined_page<1>();
constexpr PageBytes page_2 = joined_page<2>();

constexpr Text pages[page_count] = {
    {page_0.bytes, sizeof page_0.bytes},
    {page_1.bytes, sizeof page_1.bytes},
    {page_2.bytes, sizeof page_2.bytes},
};

// The joined bytes keep the layout: 20 line ends, the last of them right
// before the prompt.
constexpr bool ends_with_prompt_after_20_line_ends(Text page) {
    if (page.size < prompt_text.size) return false;
    const std::size_t prompt_at = page.size - prompt_text.size;
    for (std::size_t i = 0; i < prompt_text.size; ++i)
        if (page.bytes[prompt_at + i] != prompt_text.bytes[i]) return false;
    return line_ends_in(Text{page.bytes, prompt_at}) == line_ends_before_prompt &&
           page.bytes[prompt_at - 1] == '\n';
}

static_assert(ends_with_prompt_after_20_line_ends(pages[0]));
static_assert(ends_with_prompt_after_20_line_ends(pages[1]));
static_assert(ends_with_prompt_after_20_line_ends(pages[2]));

}  // namespace

void paint_page(std::int16_t page) {
    if (page < 0 || page >= page_count) return;
    platform::write_output(pages[page].bytes, pages[page].size);
}

}  // namespace kissmenu
