// A second, table-driven statement of how the menu reads its numbers, kept
// apart from the reader itself so that the two can be run side by side. Only
// the model lives here: no platform, no menu code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace reading_model {

enum class Outcome : std::uint8_t { number, not_a_number, out_of_range, end_of_input };

struct Token {
    Outcome outcome;
    std::int32_t value;  // meaningful for Outcome::number only
};

// What the reader has taken of its whole input so far.
struct Cursor {
    std::string_view text;
    std::size_t next = 0;
    bool mid_line = false;  // a byte other than a line end (LF or CR) was taken last
};

namespace detail {

enum ByteClass : std::uint8_t { white, sign, digit, other, end, class_count };
enum State : std::uint8_t { skipping, after_sign, in_digits, in_word, state_count };

// What one byte does in one state: take it and move on, or stop before it
// and hand out a result.
enum class Act : std::uint8_t { take, stop };
enum class Result : std::uint8_t { none, number, not_a_number, ended };

struct Step {
    Act act;
    State next;
    Result result;
};

constexpr Step take_to(State s) { return Step{Act::take, s, Result::none}; }
constexpr Step stop_with(Result r) { return Step{Act::stop, skipping, r}; }

// Rows: the state; columns: white space, + or -, 0-9, any other byte, end
// of input. A word that is not a number is dropped up to white space, signs
// and digits inside it included, so that "x99" or "+-5" never act.
constexpr Step table[state_count][class_count] = {
    /* skipping   */ {take_to(skipping), take_to(after_sign), take_to(in_digits), take_to(in_word),
                      stop_with(Result::ended)},
    /* after_sign */ {stop_with(Result::not_a_number), take_to(in_word), take_to(in_digits),
                      take_to(in_word), stop_with(Result::not_a_number)},
    /* in_digits  */ {stop_with(Result::number), stop_with(Result::number), take_to(in_digits),
                      stop_with(Result::number), stop_with(Result::number)},
    /* in_word    */ {stop_with(Result::not_a_number), take_to(in_word), take_to(in_word),
                      take_to(in_word), stop_with(Result::not_a_number)},
};

constexpr ByteClass class_of(int b) {
    switch (b) {
        case -1: return end;
        case ' ': case '\t': case '\n': case '\r': case '\v': case '\f': return white;
        case '+': case '-': return sign;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return digit;
        default: return other;
    }
}

// Any magnitude past this is out of range whatever follows; holding it
// there keeps the sum from overflowing on a line of a million digits.
constexpr std::uint32_t magnitude_ceiling = 1000000;

}  // namespace detail

inline int byte_at(const Cursor& c) {
    return c.next < c.text.size() ? static_cast<unsigned char>(c.text[c.next]) : -1;
}

inline bool is_line_end(char b) { return b == '\n' || b == '\r'; }

inline void take_byte(Cursor& c) {
    c.mid_line = !is_line_end(c.text[c.next]);
    ++c.next;
}

inline Token read(Cursor& c) {
    using namespace detail;
    State state = skipping;
    bool negative = false;
    std::uint32_t magnitude = 0;
    for (;;) {
        const int b = byte_at(c);
        const Step step = table[state][class_of(b)];
        if (step.act == Act::stop) {
            if (step.result == Result::ended) return Token{Outcome::end_of_input, 0};
            if (step.result == Result::not_a_number) return Token{Outcome::not_a_number, 0};
            const std::int32_t value = negative ? -static_cast<std::int32_t>(magnitude)
                                                : static_cast<std::int32_t>(magnitude);
            if (value < -32768 || value > 32767) return Token{Outcome::out_of_range, 0};
            return Token{Outcome::number, value};
        }
        if (state == skipping && b == '-') negative = true;
        if (step.next == in_digits) {
            magnitude = magnitude * 10 + static_cast<std::uint32_t>(b - '0');
            if (magnitude > magnitude_ceiling) magnitude = magnitude_ceiling;
        }
        take_byte(c);
        state = step.next;
    }
}

// Drops the rest of the line the last byte taken belongs to; nothing when
// that byte ended a line or nothing has been taken.
inline void discard_line(Cursor& c) {
    if (!c.mid_line) return;
    while (byte_at(c) != -1) {
        const bool line_end = is_line_end(c.text[c.next]);
        take_byte(c);
        if (line_end) return;
    }
}

}  // namespace reading_model
