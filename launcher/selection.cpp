// The selection loop and the reading of numbers. Only decisions live here;
// every byte in or out goes through the platform interface.
#include "selection.h"

#include "catalogue.h"
#include "pages.h"
#include "platform.h"

namespace kissmenu {

namespace {

constexpr int no_byte = -1;

// Kept out of line, so that peek, which runs for every byte, stays small
// enough to be inlined; this runs once per read.
[[gnu::noinline]] void refill(Input& in) {
    if (in.ended) return;
    in.next = 0;
    in.end = platform::read_input(in.bytes, Input::capacity);
    if (in.end == 0) in.ended = true;
}

int peek(Input& in) {
    if (in.next == in.end) {
        refill(in);
        if (in.next == in.end) return no_byte;
    }
    return static_cast<unsigned char>(in.bytes[in.next]);
}

// Enter arrives as a bare CR where the terminal does not turn it into a
// line feed, so CR ends a line as LF does; of a CR LF pair the LF is then
// white space that the next read passes over.
bool is_line_end(int b) { return b == '\n' || b == '\r'; }

void take(Input& in) {
    in.mid_line = !is_line_end(static_cast<unsigned char>(in.bytes[in.next]));
    ++in.next;
}

// Bytes of 0x80 and above are never white space, so the fullwidth
// Shift-JIS space stops the skip like any other text.
bool is_white_space(int b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\v' || b == '\f';
}

bool is_digit(int b) { return b >= '0' && b <= '9'; }

void skip_white_space(Input& in) {
    while (is_white_space(peek(in))) take(in);
}

void drop_word(Input& in) {
    for (int b = peek(in); b != no_byte && !is_white_space(b); b = peek(in)) take(in);
}

// Once the magnitude passes this it stays there: more digits cannot bring
// it back into range, and it cannot overflow however many follow.
constexpr std::int32_t magnitude_cap = 32769;

}  // namespace

ReadResult read_number(Input& in) {
    skip_white_space(in);
    if (peek(in) == no_byte) return ReadResult{ReadKind::end_of_input, 0};

    bool negative = false;
    if (peek(in) == '+' || peek(in) == '-') {
        negative = peek(in) == '-';
        take(in);
    }
    if (!is_digit(peek(in))) {
        drop_word(in);
        return ReadResult{ReadKind::not_a_number, 0};
    }

    std::int32_t magnitude = 0;
    for (int b = peek(in); is_digit(b); b = peek(in)) {
        take(in);
        magnitude = magnitude * 10 + (b - '0');
        if (magnitude > magnitude_cap) magnitude = magnitude_cap;
    }

    const std::int32_t value = negative ? -magnitude : magnitude;
    if (value < -32768 || value > 32767) return ReadResult{ReadKind::out_of_range, 0};
    return ReadResult{ReadKind::number, static_cast<std::int16_t>(value)};
}

void discard_rest_of_line(Input& in) {
    if (!in.mid_line) return;
    for (int b = peek(in); b != no_byte; b = peek(in)) {
        take(in);
        if (is_line_end(b)) return;
    }
}

std::int16_t next_page(std::int16_t page) {
    return page >= page_count - 1 ? std::int16_t{0} : static_cast<std::int16_t>(page + 1);
}

void launch_command(const char* command_line, Input& in) {
    platform::flush_output();
    if (platform::input_is_terminal()) discard_rest_of_line(in);
    platform::run_command(command_line);
}

namespace {

// A terminal shows the page whole, prompt included, before the read waits;
// redirected output may stay held until the next launch.
void show_page(std::int16_t page) {
    paint_page(page);
    if (platform::output_is_terminal()) platform::flush_output();
}

}  // namespace

void run_menu(int argc, char** argv) {
    static_cast<void>(argc);
    static_cast<void>(argv);

    Input in = empty_input();
    launch_command(title_command, in);

    std::int16_t current_page = 0;
    std::int16_t selection = 0;
    while (selection != 99) {
        show_page(current_page);

        const ReadResult read = read_number(in);
        if (read.kind == ReadKind::end_of_input) break;
        if (read.kind != ReadKind::number) continue;
        selection = read.value;

        if (selection == 0) {
            current_page = next_page(current_page);
        } else if (const SetEntry* entry = entry_by_number(selection)) {
            launch_command(entry->command_line, in);
        }
    }
    platform::flush_output();
}

}  // namespace kissmenu
