// The number reader against the table-driven model of the reading rules:
// first a table of inputs whose readings are known, then random inputs on
// which the two must agree token for token, line discards included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "reading_model.h"
#include "selection.h"

namespace {

using reading_model::Outcome;

struct Reading {
    Outcome outcome;
    std::int32_t value;
    bool operator==(const Reading& o) const {
        return outcome == o.outcome && (outcome != Outcome::number || value == o.value);
    }
};

void PrintTo(const Reading& r, std::ostream* os) {
    static const char* const names[] = {"number", "not a number", "out of range", "end"};
    *os << names[static_cast<int>(r.outcome)];
    if (r.outcome == Outcome::number) *os << ' ' << r.value;
}

Outcome outcome_of(kissmenu::ReadKind k) {
    switch (k) {
        case kissmenu::ReadKind::number: return Outcome::number;
        case kissmenu::ReadKind::not_a_number: return Outcome::not_a_number;
        case kissmenu::ReadKind::out_of_range: return Outcome::out_of_range;
        case kissmenu::ReadKind::end_of_input: return Outcome::end_of_input;
    }
    return Outcome::end_of_input;
}

std::string shown(const std::string& bytes) {
    std::string s;
    for (const unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            s += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            s += hex;
        }
    }
    return s;
}

// Reads `input` to its end with both; after a number, `discard_after`
// says whether the rest of its line is dropped (as a launch at a terminal
// does). Returns the two readings side by side.
struct Both {
    std::vector<Reading> reader, model;
};

Both read_both(const std::string& input, bool line_per_read,
               const std::function<bool()>& discard_after) {
    fake::Script script;
    script.input = input;
    script.line_per_read = line_per_read;
    fake::reset(script);
    kissmenu::Input in = kissmenu::empty_input();
    reading_model::Cursor model{input};

    Both both;
    for (;;) {
        const kissmenu::ReadResult r = kissmenu::read_number(in);
        const reading_model::Token t = reading_model::read(model);
        both.reader.push_back(Reading{outcome_of(r.kind), r.value});
        both.model.push_back(Reading{t.outcome, t.value});
        if (t.outcome == Outcome::end_of_input || r.kind == kissmenu::ReadKind::end_of_input) break;
        if (t.outcome == Outcome::number && discard_after()) {
            kissmenu::discard_rest_of_line(in);
            reading_model::discard_line(model);
        }
    }
    return both;
}

struct KnownCase {
    const char* input;
    std::vector<Reading> readings;  // up to and with the end of input
};

constexpr Reading end{Outcome::end_of_input, 0};
constexpr Reading word{Outcome::not_a_number, 0};
constexpr Reading too_big{Outcome::out_of_range, 0};
constexpr Reading n(std::int32_t v) { return Reading{Outcome::number, v}; }

const KnownCase known_cases[] = {
    {"", {end}},
    {" \t\r\v\f\n\n", {end}},
    {"7", {n(7), end}},
    {"+7 007 \t7\n", {n(7), n(7), n(7), end}},
    {"-0 099 -32", {n(0), n(99), n(-32), end}},
    {"3 5\n99\n", {n(3), n(5), n(99), end}},
    {"12abc 4", {n(12), word, n(4), end}},
    {"x99 +-5 - + 6", {word, word, word, word, n(6), end}},
    {"5-3", {n(5), n(-3), end}},
    {"\x82\x4f 1\x81\x40 2", {word, n(1), word, n(2), end}},
    {"32767 -32768 32768 -32769 65537", {n(32767), n(-32768), too_big, too_big, too_big, end}},
    {"0000000000000000000000007 99999999999999999999", {n(7), too_big, end}},
};

TEST(Reader, KnownInputsReadAsTheRulesSay) {
    for (const KnownCase& c : known_cases) {
        const Both both = read_both(c.input, false, [] { return false; });
        EXPECT_EQ(both.model, c.readings) << "model on \"" << shown(c.input) << '"';
        EXPECT_EQ(both.reader, c.readings) << "reader on \"" << shown(c.input) << '"';
    }
}

// Pieces random inputs are made of: every byte class the rules tell apart,
// numbers at the edges of 16 bits, and runs long enough to cross the
// reader's buffer.
const std::vector<std::string> pieces = {
    " ", "\t", "\n", "\r", "\r\n", "\v", "\f", "+", "-", "0", "7", "9", "99", "12", "32", "33",
    "32767", "32768", "-32768", "65537", "x", "abc", std::string(1, '\0'), "\x82\x4f",
    "\x81\x40", "\xff", "\x80", std::string(300, '0'), std::string(700, ' '),
    std::string(530, '5'),
};

std::string random_input(std::mt19937& rng) {
    std::uniform_int_distribution<std::size_t> count(0, 40), which(0, pieces.size() - 1);
    std::string s;
    for (std::size_t i = count(rng); i > 0; --i) s += pieces[which(rng)];
    return s;
}

TEST(Reader, AgreesWithTheModelOnRandomInputs) {
    constexpr std::uint32_t seed = 20261220;
    std::mt19937 rng(seed);
    std::bernoulli_distribution coin(0.5);
    for (int i = 0; i < 20000; ++i) {
        const std::string input = random_input(rng);
        const bool line_per_read = coin(rng);
        const Both both = read_both(input, line_per_read, [&] { return coin(rng); });
        ASSERT_EQ(both.reader, both.model)
            << "case " << i << " of seed " << seed << ", input \"" << shown(input) << '"';
    }
}

}  // namespace
