// The terminal part on its own: input decoding, where the picture stands,
// which cells a frame writes again, and panels of text over the picture.
#include "panel.h"
#include "terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>
#include <set>
#include <utility>

namespace {

using terminal::Event;
using terminal::EventKind;

Event key(int k) { return Event{EventKind::key, k}; }
Event mouse(EventKind kind, int col, int row, int button = 0) { return Event{kind, 0, col, row, button}; }
Event reply(const std::string& text) { return Event{EventKind::reply, 0, 0, 0, 0, text}; }

struct DecodeCase {
    const char* name;
    std::vector<std::string> parts;  // between two parts nothing came within the wait
    bool timeout_after;              // ... nor after the last
    std::vector<Event> events;
};

// Feeds each part in reads cut by `cuts` (offsets within the part).
std::vector<Event> decode_parts(const DecodeCase& c, const std::vector<size_t>& cuts, bool bytewise) {
    terminal::Decoder d;
    std::vector<Event> got;
    for (size_t p = 0; p < c.parts.size(); ++p) {
        if (p > 0) terminal::decode_timeout(d, got);
        const std::string& part = c.parts[p];
        size_t at = 0;
        for (size_t cut : cuts) {
            if (cut <= at || cut >= part.size()) continue;
            terminal::decode(d, part.substr(at, cut - at), got);
            at = cut;
        }
        if (bytewise) {
            for (; at < part.size(); ++at) terminal::decode(d, part.substr(at, 1), got);
        } else {
            terminal::decode(d, part.substr(at), got);
        }
    }
    if (c.timeout_after) {
        terminal::decode_timeout(d, got);
        EXPECT_FALSE(terminal::waiting_for_more(d)) << c.name;
    }
    EXPECT_LE(d.pending.size(), terminal::longest_sequence) << c.name;
    return got;
}

// Each case gives its events however its parts are split into reads: whole,
// a byte at a time, and cut in two at every place.
TEST(TerminalInput, DecodesKeysSequencesAndMouseReportsHoweverSplit) {
    const std::string long_string = "\x1b]" + std::string(3 * terminal::longest_sequence, '1') + "\x07q";
    const DecodeCase cases[] = {
        {"plain keys", {"q1\x03\x04"}, false, {key('q'), key('1'), key(3), key(4)}},
        {"lone Esc waits for the timeout", {"\x1b"}, false, {}},
        {"lone Esc after the timeout", {"\x1b"}, true, {key(terminal::key_escape)}},
        {"Esc Esc is Alt and Esc", {"\x1b\x1b", "\x1b\x1b\x1b"}, true,
         {key(terminal::with_alt(27)), key(terminal::with_alt(27)), key(27)}},
        {"Alt and an arrow, a page key, a letter after ESC ESC",
         {"\x1b\x1b[A\x1b\x1b[5~\x1b\x1bOD"},
         false,
         {key(terminal::with_alt(terminal::key_up)), key(terminal::with_alt(terminal::key_page_up)),
          key(terminal::with_alt(terminal::key_left))}},
        {"Esc between keys", {"a\x1b", "b"}, false, {key('a'), key(27), key('b')}},
        {"Alt and a digit, a letter, a space",
         {"\x1b" "1\x1bx\x1b "},
         false,
         {key(terminal::with_alt('1')), key(terminal::with_alt('x')), key(terminal::with_alt(' '))}},
        {"Alt and a control key", {"\x1b\x03\x1b\x08\x1b\r\x1b\x1b\x7f"}, false,
         {key(terminal::with_alt(3)), key(terminal::with_alt(8)), key(terminal::with_alt('\r')),
          key(terminal::with_alt(0x7f))}},
        {"ESC [ or ESC O alone is that byte with Alt",
         {"\x1b[", "\x1bO"},
         true,
         {key(terminal::with_alt('[')), key(terminal::with_alt('O'))}},
        {"arrows in both cursor modes", {"\x1b[A", "\x1bOB\x1b[1;2C\x1b[D"}, false,
         {key(terminal::key_up), key(terminal::key_down), key(terminal::key_right),
          key(terminal::key_left)}},
        {"pages, Home and End", {"\x1b[5~\x1b[6~\x1b[H\x1bOF\x1b[1~\x1b[4~"}, false,
         {key(terminal::key_page_up), key(terminal::key_page_down), key(terminal::key_home),
          key(terminal::key_end), key(terminal::key_home), key(terminal::key_end)}},
        {"F1 as xterm, rxvt and the Linux console send it", {"\x1bOP\x1b[11~\x1b[1;5P\x1b[[A"},
         false, {key(terminal::key_f1), key(terminal::key_f1), key(terminal::key_f1),
                 key(terminal::key_f1)}},
        {"Linux console F2 means nothing", {"\x1b[[B"}, false, {}},
        {"other function key with parameters", {"\x1b[15;2~5"}, false, {key('5')}},
        {"SGR press, drag, release",
         {"\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<0;12;6m"},
         false,
         {mouse(EventKind::press, 9, 4), mouse(EventKind::drag, 10, 4), mouse(EventKind::release, 11, 5)}},
        {"right button and wheel", {"\x1b[<2;3;4M\x1b[<64;3;4M"}, false, {mouse(EventKind::press, 2, 3, 2)}},
        {"unfinished report dropped at the timeout", {"\x1b[<0;3"}, true, {}},
        {"old-form press and release",
         {"\x1b[M\x20\x2a\x25", "\x1b[M\x23\x2b\x25"},
         false,
         {mouse(EventKind::press, 9, 4), mouse(EventKind::release, 10, 4)}},
        {"bad SGR numbers give nothing", {"\x1b[<0;5M\x1b[<0;0;1M\x1b[<0;1;2;3M"}, false, {}},
        {"a graphics attribute reply", {"\x1b[?2;0;1000;1000S"}, false, {reply("[?2;0;1000;1000S")}},
        {"OSC replies ended by BEL and by ST",
         {"\x1b]11;rgb:0000/0000/0000\x07q\x1b]10;rgb:ffff/ffff/ffff\x1b\\"},
         false,
         {reply("]11;rgb:0000/0000/0000"), key('q'), reply("]10;rgb:ffff/ffff/ffff")}},
        {"DCS, APC, PM and SOS strings",
         {"\x1bP1$r0m\x1b\\\x1b_Gi=1;OK\x1b\\\x1b^9\x07\x1bX9\x1b\\"},
         false,
         {reply("P1$r0m"), reply("_Gi=1;OK"), reply("^9"), reply("X9")}},
        {"a string too long to keep is still read to its end", {long_string}, false, {key('q')}},
        {"a string cut short by a new sequence", {"\x1b]11;rgb\x1b[<0;1;1M"}, false, {mouse(EventKind::press, 0, 0)}},
        {"an unfinished string is dropped at the timeout", {"\x1b]11;12", "5"}, false, {key('5')}},
        {"CAN cancels a sequence, a control byte breaks it off",
         {"\x1b[12\x18q\x1b[12\x03"},
         false,
         {key('q'), key(3)}},
        {"parameters after an intermediate are read to the final and dropped",
         {"\x1b[1 2q9"},
         false,
         {key('9')}},
    };
    for (const DecodeCase& c : cases) {
        const std::vector<Event> whole = decode_parts(c, {}, false);
        EXPECT_EQ(whole, c.events) << c.name;
        EXPECT_EQ(decode_parts(c, {}, true), c.events) << c.name << ", a byte at a time";
        size_t longest = 0;
        for (const std::string& part : c.parts) longest = std::max(longest, part.size());
        for (size_t cut = 1; cut < longest; ++cut)
            EXPECT_EQ(decode_parts(c, {cut}, false), c.events) << c.name << ", cut at " << cut;
    }
}

TEST(TerminalInput, EndlessSequencesKeepLittleAndGiveWayToKeys) {
    terminal::Decoder d;
    std::vector<Event> got;
    terminal::decode(d, "\x1b[" + std::string(100000, '1'), got);
    EXPECT_LE(d.pending.size(), terminal::longest_sequence);
    terminal::decode(d, "q5", got);
    EXPECT_EQ(got, std::vector<Event>{key('5')});

    // A string with no end is given up, and later bytes are keys again.
    got.clear();
    terminal::decode(d, "\x1b]" + std::string(2 * terminal::longest_string, 'a') + "q", got);
    EXPECT_LE(d.pending.size(), terminal::longest_sequence);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), key('q'));
}

TEST(TerminalInput, ASequenceBegunWaitsLongerThanALoneEsc) {
    const std::pair<std::string, int> cases[] = {
        {"", -1},
        {"q", -1},
        {"\x1b", terminal::escape_wait_ms},
        {"\x1b[", terminal::sequence_wait_ms},
        {"\x1b[<0;1", terminal::sequence_wait_ms},
        {"\x1b]11;rgb", terminal::sequence_wait_ms},
        {"\x1b]11;rgb\x1b", terminal::sequence_wait_ms},
    };
    for (const auto& [bytes, wait] : cases) {
        terminal::Decoder d;
        std::vector<Event> got;
        terminal::decode(d, bytes, got);
        EXPECT_EQ(terminal::decode_wait_ms(d), wait) << bytes;
    }
    EXPECT_LT(terminal::escape_wait_ms, terminal::sequence_wait_ms);
}

TEST(TerminalDrawing, PlacesThePictureCentredWithItsAspect) {
    struct Case {
        terminal::Size screen;
        int w, h;
        terminal::Placement want;
    };
    const Case cases[] = {
        // 448x320 in 80x24 cells of 1:2: 23 rows for the picture, 64 cols.
        {{80, 24, 0, 0}, 448, 320, {8, 0, 64, 23}},
        // A wide terminal: height decides, centred across.
        {{200, 60, 0, 0}, 448, 320, {17, 0, 165, 59}},
        // A tall one: width decides, centred down.
        {{40, 60, 0, 0}, 448, 320, {0, 22, 40, 14}},
        // Square cells reported in pixels.
        {{100, 51, 8, 8}, 100, 50, {0, 0, 100, 50}},
        // A screen of one row has room for the status line only.
        {{10, 1, 0, 0}, 20, 20, {0, 0, 0, 0}},
        {{10, 2, 0, 0}, 20, 20, {4, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        terminal::Placement p = terminal::place(c.screen, c.w, c.h);
        EXPECT_EQ(p, c.want) << c.screen.cols << "x" << c.screen.rows;
    }
}

TEST(TerminalDrawing, MapsCellsToPictureRows) {
    terminal::Placement p{8, 0, 64, 23};
    EXPECT_EQ(terminal::pixel_under(p, 448, 320, 8, 0), (terminal::Point{3, 6}));
    EXPECT_EQ(terminal::pixel_under(p, 448, 320, 71, 22), (terminal::Point{444, 313}));
    EXPECT_EQ(terminal::pixel_under(p, 448, 320, 7, 0), std::nullopt);
    EXPECT_EQ(terminal::pixel_under(p, 448, 320, 72, 0), std::nullopt);
    EXPECT_EQ(terminal::pixel_under(p, 448, 320, 10, 23), std::nullopt);
    // Each cell shows 7 columns of the picture and 13 or 14 of its rows.
    EXPECT_EQ(terminal::pixels_under(p, 448, 320, 8, 0), (terminal::Area{0, 0, 7, 13}));
    EXPECT_EQ(terminal::pixels_under(p, 448, 320, 71, 22), (terminal::Area{441, 306, 7, 14}));
    EXPECT_EQ(terminal::pixels_under(p, 448, 320, 72, 0), std::nullopt);
    // A picture smaller than its cells: each cell shows at least one pixel.
    terminal::Placement big{0, 0, 80, 40};
    EXPECT_EQ(terminal::pixels_under(big, 20, 10, 79, 39), (terminal::Area{19, 9, 1, 1}));
}

struct Canvas {
    int w, h;
    std::vector<std::uint8_t> rgba;
    // A gradient, as costly to send as a detailed picture.
    Canvas(int w_, int h_) : w(w_), h(h_), rgba(static_cast<size_t>(w_ * h_ * 4)) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                fill(x, y, x + 1, y + 1, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 128);
    }
    void fill(int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                std::uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
            }
    }
    terminal::Picture picture() const { return {rgba.data(), w, h, w * 4, std::nullopt}; }
};

// The cells (col, row, 0-based) that the cursor is put on in `out`.
std::set<std::pair<int, int>> cursor_targets(const std::string& out) {
    std::set<std::pair<int, int>> cells;
    std::regex cup("\x1b\\[(\\d+);(\\d+)H");
    for (std::sregex_iterator i(out.begin(), out.end(), cup), end; i != end; ++i)
        cells.insert({std::stoi((*i)[2]) - 1, std::stoi((*i)[1]) - 1});
    return cells;
}

TEST(TerminalDrawing, SymbolFramesWriteOnlyTheCellsThatChanged) {
    for (terminal::Mode mode :
         {terminal::Mode::truecolor, terminal::Mode::colors256, terminal::Mode::colors16}) {
        SCOPED_TRACE(std::string(terminal::mode_name(mode)));
        // 80x41 cells of 1:2 hold a 160x160 picture as 80x40 cells of 2x4.
        terminal::Size size{80, 41, 0, 0};
        terminal::Screen* screen = terminal::new_screen(mode);
        Canvas c(160, 160);
        c.fill(0, 0, 40, 40, 255, 0, 0);

        std::string first;
        terminal::draw(screen, size, c.picture(), "status", first);
        std::string same;
        terminal::draw(screen, size, c.picture(), "status", same);
        EXPECT_EQ(same, "") << "an unchanged frame writes nothing";

        // Move the red square 40 pixels right onto a plain ground: cells 0-39
        // of rows 0-9 change, and those next to them where the scaling
        // blends the edge.
        c.fill(0, 0, 40, 40, 0, 0, 128);
        c.fill(40, 0, 80, 40, 255, 0, 0);
        std::string moved;
        terminal::draw(screen, size, c.picture(), "status", moved);
        ASSERT_FALSE(moved.empty());
        for (auto [col, row] : cursor_targets(moved)) {
            EXPECT_GE(row, 0);
            EXPECT_LT(row, 11);
            EXPECT_LT(col, 41);
        }
        EXPECT_LT(moved.size() * 4, first.size());

        std::string status_only;
        terminal::draw(screen, size, c.picture(), "other status", status_only);
        EXPECT_EQ(cursor_targets(status_only), (std::set<std::pair<int, int>>{{0, 40}}));

        terminal::invalidate(screen);
        std::string again;
        terminal::draw(screen, size, c.picture(), "other status", again);
        EXPECT_GT(again.size(), moved.size() * 4) << "after invalidate the frame is whole";
        terminal::free_screen(screen);
    }
}

TEST(TerminalDrawing, AFrameOfAChangedAreaShowsWhatAWholeFrameWould) {
    for (auto [size, mode] : {std::pair{terminal::Size{80, 41, 0, 0}, terminal::Mode::truecolor},
                              std::pair{terminal::Size{97, 31, 0, 0}, terminal::Mode::truecolor},
                              std::pair{terminal::Size{97, 31, 0, 0}, terminal::Mode::colors256},
                              std::pair{terminal::Size{97, 31, 0, 0}, terminal::Mode::colors16}}) {
        SCOPED_TRACE(std::to_string(size.cols) + " " + std::string(terminal::mode_name(mode)));
        terminal::Screen* moving = terminal::new_screen(mode);
        terminal::Screen* whole = terminal::new_screen(mode);
        Canvas c(160, 160);
        c.fill(10, 10, 50, 50, 255, 0, 0);
        std::string out;
        terminal::draw(moving, size, c.picture(), "s", out);
        // The square moves by an odd step, its edges off the cells' edges.
        c.fill(10, 10, 50, 50, 0, 0, 128);
        c.fill(23, 17, 63, 57, 255, 0, 0);
        out.clear();
        terminal::draw(moving, size, c.picture(), "s", out, terminal::Area{10, 10, 53, 47});
        EXPECT_FALSE(out.empty());
        terminal::draw(whole, size, c.picture(), "s", out);
        EXPECT_EQ(terminal::shown_cells(moving), terminal::shown_cells(whole));
        // An empty area changes nothing.
        out.clear();
        terminal::draw(moving, size, c.picture(), "s", out, terminal::Area{});
        EXPECT_EQ(out, "");
        terminal::free_screen(moving);
        terminal::free_screen(whole);
    }
}

TEST(TerminalDrawing, SixteenColoursUseOnlyTheConsolesBlocks) {
    terminal::Screen* screen = terminal::new_screen(terminal::Mode::colors16);
    Canvas c(160, 160);
    c.fill(13, 7, 77, 91, 255, 0, 0);
    std::string out;
    terminal::draw(screen, {80, 41, 0, 0}, c.picture(), "s", out);
    const std::set<std::uint32_t> console = {' ', 0x2580, 0x2584, 0x2588, 0x258c, 0x2590};
    for (const terminal::Cell& cell : terminal::shown_cells(screen))
        EXPECT_TRUE(console.count(cell.symbol)) << std::hex << cell.symbol;
    terminal::free_screen(screen);
}

// The colour numbers that each SGR sequence of `out` sets, and any
// parameter that sets one of the 16 colours of the terminal's theme.
struct SgrColours {
    std::vector<int> numbers;     // of 38;5;N and 48;5;N
    std::vector<int> themed;      // 30-37, 40-47, 90-97, 100-107
};

SgrColours sgr_colours(const std::string& out) {
    SgrColours got;
    std::regex sgr("\x1b\\[([0-9;]*)m");
    for (std::sregex_iterator i(out.begin(), out.end(), sgr), end; i != end; ++i) {
        std::vector<int> p;
        std::string params = (*i)[1];
        for (size_t at = 0; at <= params.size();) {
            size_t semi = std::min(params.find(';', at), params.size());
            p.push_back(semi > at ? std::stoi(params.substr(at, semi - at)) : 0);
            at = semi + 1;
        }
        for (size_t k = 0; k < p.size(); ++k) {
            if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                got.numbers.push_back(p[k + 2]);
                k += 2;
            } else if ((p[k] >= 30 && p[k] <= 37) || (p[k] >= 40 && p[k] <= 47) ||
                       (p[k] >= 90 && p[k] <= 97) || (p[k] >= 100 && p[k] <= 107)) {
                got.themed.push_back(p[k]);
            }
        }
    }
    return got;
}

TEST(TerminalDrawing, TwoHundredFiftySixColoursKeepToTheFixedOnes) {
    // Pure primaries, black, white and greys, whose nearest of all 256 would
    // be among colours 0 to 15, around a gradient; the screen around the
    // picture pure red; then a drag step.
    terminal::Screen* screen = terminal::new_screen(terminal::Mode::colors256);
    Canvas c(160, 160);
    const std::uint8_t plain[][3] = {{255, 0, 0},   {0, 255, 0},     {0, 0, 255},     {255, 255, 0},
                                     {205, 0, 0},   {0, 0, 0},       {255, 255, 255}, {229, 229, 229},
                                     {127, 127, 127}, {0, 205, 205}};
    for (int k = 0; k < 10; ++k) c.fill(k * 16, 100, k * 16 + 16, 160, plain[k][0], plain[k][1], plain[k][2]);
    terminal::Picture picture = c.picture();
    picture.surround = 0xff0000;
    std::string out;
    terminal::draw(screen, {100, 41, 0, 0}, picture, "s", out);
    c.fill(20, 20, 60, 60, 255, 255, 255);
    terminal::draw(screen, {100, 41, 0, 0}, picture, "s", out, terminal::Area{20, 20, 40, 40});
    SgrColours got = sgr_colours(out);
    EXPECT_GT(got.numbers.size(), 100u);
    EXPECT_TRUE(got.themed.empty()) << got.themed.front();
    for (int n : got.numbers) EXPECT_TRUE(n >= 16 && n <= 255) << n;
    terminal::free_screen(screen);
}

TEST(TerminalDrawing, SixteenColoursAreTakenFromTheTerminalsOwnValues) {
    using terminal::Emulator;
    struct Case {
        Emulator emulator;
        std::uint8_t r, g, b;
        int want;
    };
    const Case cases[] = {
        // Light grey is the Linux console's colour 7, dark grey in xterm's.
        {Emulator::linux_console, 0xaa, 0xaa, 0xaa, 7},
        {Emulator::xterm, 0xaa, 0xaa, 0xaa, 8},
        // xterm's colour 7 is white on the console.
        {Emulator::xterm, 0xe5, 0xe5, 0xe5, 7},
        {Emulator::linux_console, 0xe5, 0xe5, 0xe5, 15},
        // rxvt-unicode's colour 7 is a warm white.
        {Emulator::rxvt_unicode, 0xfa, 0xeb, 0xd7, 7},
        {Emulator::linux_console, 0xfa, 0xeb, 0xd7, 15},
        // Tango's colour 0 is a dark grey.
        {Emulator::vte, 0x2e, 0x34, 0x36, 0},
        // The console's brown stays brown there, and is red elsewhere.
        {Emulator::linux_console, 0xaa, 0x55, 0x00, 3},
        {Emulator::st, 0xaa, 0x55, 0x00, 9},
        {Emulator::unknown, 0xaa, 0xaa, 0xaa, 8},
    };
    for (const Case& k : cases) {
        terminal::Identity id{k.emulator, {}, terminal::Multiplexer::none};
        terminal::Screen* screen = terminal::new_screen(terminal::Mode::colors16, terminal::cell_look_of(id));
        Canvas c(16, 16);
        c.fill(0, 0, 16, 16, k.r, k.g, k.b);
        std::string out;
        terminal::draw(screen, {8, 5, 0, 0}, c.picture(), "s", out);
        for (const terminal::Cell& cell : terminal::shown_cells(screen))
            EXPECT_EQ(cell, (terminal::Cell{' ', k.want, k.want}))
                << terminal::emulator_name(k.emulator) << " " << int(k.r);
        terminal::free_screen(screen);
    }
}

TEST(TerminalDrawing, StatusLineCannotCarryControlBytes) {
    terminal::Screen* screen = terminal::new_screen(terminal::Mode::truecolor);
    Canvas c(16, 16);
    std::string out;
    terminal::draw(screen, {20, 5, 0, 0}, c.picture(), "a\x1b]2;x\x07long status line here",
                   out);
    std::string tail = out.substr(out.rfind("\x1b[0m") + 4);
    EXPECT_EQ(tail, "a?]2;x?long status \x1b[K") << "cut before the last column";
    terminal::free_screen(screen);
}

TEST(TerminalModes, ModeNamesRoundTripAndDetectionFollowsTheEnvironment) {
    for (std::string_view name : {"kitty", "iterm2", "sixel", "truecolor", "256", "16"})
        EXPECT_EQ(terminal::mode_name(terminal::parse_mode(name).value()), name);
    EXPECT_EQ(terminal::parse_mode("ascii"), std::nullopt);

    struct Case {
        std::vector<std::string> env;
        terminal::Mode want;
    };
    const Case cases[] = {
        {{"TERM=xterm-kitty"}, terminal::Mode::kitty},
        {{"TERM=xterm-256color", "TERM_PROGRAM=iTerm.app"}, terminal::Mode::iterm2},
        {{"TERM=mlterm"}, terminal::Mode::sixel},
        {{"TERM=xterm-256color", "COLORTERM=truecolor"}, terminal::Mode::truecolor},
        {{"TERM=xterm"}, terminal::Mode::colors256},
        {{"TERM=linux"}, terminal::Mode::colors16},
    };
    for (const Case& c : cases) {
        std::vector<std::string> env = c.env;
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(terminal::detect_mode(envp.data()), c.want) << c.env[0];
    }
}

TEST(TerminalIdentity, TheEnvironmentNamesTheTerminalAndTheMultiplexerBetween) {
    using terminal::Emulator;
    using terminal::Multiplexer;
    struct Case {
        std::vector<std::string> env;
        terminal::Identity want;
    };
    const Case cases[] = {
        {{"TERM=xterm", "XTERM_VERSION=XTerm(379)"}, {Emulator::xterm, {379, 0, 0}, Multiplexer::none}},
        {{"TERM=xterm-256color", "VTE_VERSION=7006", "COLORTERM=truecolor"}, {Emulator::vte, {0, 70, 6}, Multiplexer::none}},
        {{"TERM=xterm-256color", "KONSOLE_VERSION=221203"}, {Emulator::konsole, {22, 12, 3}, Multiplexer::none}},
        {{"TERM=xterm-256color", "TERM_PROGRAM=WezTerm", "TERM_PROGRAM_VERSION=20230408-112425-69ae8472"},
         {Emulator::wezterm, {20230408, 0, 0}, Multiplexer::none}},
        {{"TERM=xterm-kitty", "KITTY_WINDOW_ID=1"}, {Emulator::kitty, {}, Multiplexer::none}},
        {{"TERM=mlterm", "MLTERM=3.9.3"}, {Emulator::mlterm, {3, 9, 3}, Multiplexer::none}},
        {{"TERM=st-256color"}, {Emulator::st, {}, Multiplexer::none}},
        {{"TERM=st"}, {Emulator::st, {}, Multiplexer::none}},
        {{"TERM=stterm"}, {Emulator::unknown, {}, Multiplexer::none}},
        {{"TERM=linux"}, {Emulator::linux_console, {}, Multiplexer::none}},
        {{"TERM=xterm-256color", "WT_SESSION=8f2e"}, {Emulator::windows_terminal, {}, Multiplexer::none}},
        // A terminal's own TERM outweighs a variable inherited from the one it was started in.
        {{"TERM=foot", "VTE_VERSION=7006"}, {Emulator::foot, {}, Multiplexer::none}},
        // Inside a multiplexer the outer terminal's variables are still there.
        {{"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,1,0", "XTERM_VERSION=XTerm(379)"},
         {Emulator::xterm, {379, 0, 0}, Multiplexer::tmux}},
        {{"TERM=screen.xterm-256color", "STY=12.pts-0.host"}, {Emulator::unknown, {}, Multiplexer::screen}},
        {{"TERM=dumb", "XTERM_VERSION="}, {Emulator::unknown, {}, Multiplexer::none}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> env = c.env;
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const terminal::Identity got = terminal::identify_from_environment(envp.data());
        EXPECT_EQ(got, c.want) << (c.env.empty() ? "" : c.env.back()) << ": " << terminal::identity_text(got);
    }
    EXPECT_EQ(terminal::identity_text({Emulator::vte, {0, 70, 6}, Multiplexer::tmux}), "a VTE terminal 0.70.6 through tmux");
    EXPECT_EQ(terminal::identity_text({Emulator::xterm, {379, 0, 0}, Multiplexer::none}), "xterm 379");
    EXPECT_EQ(terminal::dotted_version("tmux 3.3a"), (terminal::Version{3, 3, 0}));
}

}  // namespace

namespace {

TEST(TerminalDrawing, BoundsTheScreenWhateverSizeTheTerminalClaims) {
    using terminal::Mode;
    struct Case {
        const char* name;
        terminal::Size claimed;
        Mode mode;
        terminal::Graphics answered;
        terminal::Size want;
    };
    const Case cases[] = {
        {"an ordinary terminal", {200, 60, 10, 20}, Mode::truecolor, {}, {200, 60, 10, 20, 0, 0}},
        {"absurd cells", {65535, 65535, 65535, 65535}, Mode::colors16, {}, {500, 200, 64, 128, 0, 0}},
        {"kitty scales its pictures", {65535, 65535, 0, 0}, Mode::kitty, {}, {500, 200, 0, 0, 0, 0}},
        {"sixels, nothing answered", {200, 60, 0, 0}, Mode::sixel, {}, {200, 60, 6, 12, 1000, 1000}},
        {"sixels, an answer", {120, 40, 6, 13}, Mode::sixel, {720, 520}, {120, 40, 6, 13, 720, 520}},
        {"sixels, an absurd answer", {120, 40, 6, 13}, Mode::sixel, {99999, 99999}, {120, 40, 6, 13, 4096, 4096}},
    };
    for (const Case& c : cases) {
        terminal::Size got = terminal::drawing_size(c.claimed, c.mode, c.answered);
        EXPECT_EQ(std::vector<int>({got.cols, got.rows, got.cell_width, got.cell_height, got.graphic_width,
                                    got.graphic_height}),
                  std::vector<int>({c.want.cols, c.want.rows, c.want.cell_width, c.want.cell_height,
                                    c.want.graphic_width, c.want.graphic_height}))
            << c.name;
        // Taken again, the size stays as it is.
        terminal::Size again = terminal::drawing_size(got, c.mode);
        EXPECT_EQ(again.graphic_width, got.graphic_width) << c.name;
    }

    // The picture stands within the graphic's pixels, centred on the screen.
    struct Placing {
        terminal::Size size;
        terminal::Placement want;
    };
    const Placing placings[] = {
        // 200 columns of 6 pixels are 1200, past 1000: 166 columns at most.
        {{200, 60, 6, 12, 1000, 1000}, {17, 4, 166, 51}},
        // xterm's 720x520 over 120x40 cells of 6x13: the width decides.
        {{120, 40, 6, 13, 720, 520}, {0, 2, 120, 34}},
        {{120, 40, 6, 13, 300, 520}, {35, 12, 50, 14}},
        {{65535, 65535, 0, 0, 0, 0}, {0, 23, 500, 153}},
    };
    for (const Placing& c : placings)
        EXPECT_EQ(terminal::place(c.size, 360, 220), c.want) << c.size.cols << "x" << c.size.rows;
}

TEST(TerminalDrawing, AnAbsurdSizeDrawsABoundedFrame) {
    for (terminal::Mode mode : {terminal::Mode::truecolor, terminal::Mode::colors16, terminal::Mode::kitty,
                                terminal::Mode::iterm2, terminal::Mode::sixel}) {
        SCOPED_TRACE(std::string(terminal::mode_name(mode)));
        terminal::Screen* screen = terminal::new_screen(mode);
        Canvas c(360, 220);
        terminal::Picture pic = c.picture();
        pic.surround = 0x303030;
        std::string out;
        terminal::draw(screen, {65535, 65535, 65535, 65535}, pic, "status", out);
        // Kitty and iTerm2 pictures are sent at the size shown, at most
        // most_graphic pixels either way, four bytes each in base64.
        const size_t most = mode == terminal::Mode::kitty || mode == terminal::Mode::iterm2
                                ? size_t{terminal::most_graphic} * terminal::most_graphic * 4 * 4 / 3 + (1u << 20)
                                : 8u << 20;
        EXPECT_LT(out.size(), most);
        // The status line stands on the last row drawn.
        EXPECT_NE(out.find("\x1b[200;1H"), std::string::npos);
        terminal::free_screen(screen);
    }
}

// The cells (col, row, 0-based) where a picture in pixels is put, and its
// size in pixels as the sequence names it, in the order sent.
struct PixelPiece {
    int col, row, width, height;
};

std::vector<PixelPiece> pixel_pieces(const std::string& out, terminal::Mode mode) {
    const char* form = mode == terminal::Mode::kitty    ? "\x1b\\[(\\d+);(\\d+)H\x1b_Ga=T,f=32,s=(\\d+),v=(\\d+)"
                       : mode == terminal::Mode::sixel ? "\x1b\\[(\\d+);(\\d+)H\x1bP0;1;0q\"1;1;(\\d+);(\\d+)"
                                                       : "\x1b\\[(\\d+);(\\d+)H\x1b\\]1337;File=inline=1;width=(\\d+);height=(\\d+)";
    std::regex piece(form);
    std::vector<PixelPiece> pieces;
    for (std::sregex_iterator i(out.begin(), out.end(), piece), end; i != end; ++i)
        pieces.push_back({std::stoi((*i)[2]) - 1, std::stoi((*i)[1]) - 1, std::stoi((*i)[3]), std::stoi((*i)[4])});
    return pieces;
}

TEST(TerminalDrawing, PixelModesSendOnlyTheCellsOverAChange) {
    for (terminal::Mode mode : {terminal::Mode::kitty, terminal::Mode::iterm2, terminal::Mode::sixel}) {
        SCOPED_TRACE(std::string(terminal::mode_name(mode)));
        // 160x160 in 81x41 cells of 10x20, less the status line: 80x40 cells.
        terminal::Size size{81, 41, 10, 20};
        terminal::Screen* screen = terminal::new_screen(mode);
        Canvas c(160, 160);
        std::string whole;
        terminal::draw(screen, size, c.picture(), "status", whole);
        std::vector<PixelPiece> first = pixel_pieces(whole, mode);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].col, 0);
        EXPECT_EQ(first[0].row, 0);
        if (mode == terminal::Mode::sixel) {
            // The cells' own pixels, within the graphic of 1000x1000 that a
            // terminal answering nothing gets: 40 rows of 20 are 800.
            EXPECT_EQ(first[0].width, 800);
            EXPECT_EQ(first[0].height, 798) << "whole bands, short of the cells' bottom";
        } else if (mode == terminal::Mode::kitty) {
            EXPECT_LE(first[0].width, 800);
            EXPECT_LE(first[0].height, 800);
        }

        // Pixels 40 to 49 across and 30 to 39 down are cells 20 to 24 and
        // rows 7 to 9.
        c.fill(40, 30, 50, 40, 255, 0, 0);
        std::string step;
        terminal::draw(screen, size, c.picture(), "status", step, terminal::Area{40, 30, 10, 10});
        std::vector<PixelPiece> pieces = pixel_pieces(step, mode);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0].col, 20);
        EXPECT_EQ(pieces[0].row, 7);
        EXPECT_LT(step.size() * 4, whole.size());
        if (mode == terminal::Mode::sixel) {
            // Rows 37 to 39 in whole bands would pass the picture's bottom:
            // the piece starts at row 36 and ends with the picture.
            c.fill(40, 150, 50, 160, 255, 0, 0);
            step.clear();
            terminal::draw(screen, size, c.picture(), "status", step, terminal::Area{40, 150, 10, 10});
            pieces = pixel_pieces(step, mode);
            ASSERT_EQ(pieces.size(), 1u);
            EXPECT_EQ(pieces[0].row, 36);
            EXPECT_EQ(pieces[0].height, 798 - 36 * 20);
        }
        if (mode == terminal::Mode::kitty) {
            EXPECT_NE(whole.find("\x1b_Ga=d"), std::string::npos) << "a whole picture deletes the last";
            EXPECT_EQ(step.find("\x1b_Ga=d"), std::string::npos) << "a piece deletes nothing";
        }
        terminal::free_screen(screen);
    }
}

TEST(TerminalDrawing, KittyPicturesAreSentAtTheSizeTheyAreShown) {
    struct Case {
        terminal::Size size;
        int w, h;
        int want_w, want_h;
    };
    const Case cases[] = {
        // Cells of 30x60: 58x29 cells of them, 1740 pixels square.
        {{100, 30, 30, 60}, 100, 100, 1740, 1740},
        // Cells of unknown size, taken as 10x20: 200x41 of them are 2000x820
        // pixels, halved to fit 1000 across, their shape kept.
        {{200, 60, 0, 0}, 540, 220, 1000, 410},
        // Past 4096 pixels down with cells of 64x128: 40x40 cells of 51x102.
        {{200, 41, 64, 128}, 100, 200, 2040, 4080},
    };
    for (const Case& c : cases) {
        terminal::Screen* screen = terminal::new_screen(terminal::Mode::kitty);
        std::vector<std::uint8_t> rgba(static_cast<size_t>(c.w) * static_cast<size_t>(c.h) * 4, 200);
        std::string out;
        terminal::draw(screen, c.size, {rgba.data(), c.w, c.h, c.w * 4, std::nullopt}, "s", out);
        std::vector<PixelPiece> pieces = pixel_pieces(out, terminal::Mode::kitty);
        ASSERT_EQ(pieces.size(), 1u) << c.size.cols;
        EXPECT_EQ(pieces[0].width, c.want_w) << c.size.cols;
        EXPECT_EQ(pieces[0].height, c.want_h) << c.size.cols;
        terminal::free_screen(screen);
    }
}

using Rgb = std::array<int, 3>;

// The colours of each sixel image's registers in `out`, their percents
// taken back to 255ths.
std::vector<std::vector<Rgb>> sixel_registers(const std::string& out) {
    std::vector<std::vector<Rgb>> images;
    std::regex image("\x1bP[^\x1b]*"), reg("#\\d+;2;(\\d+);(\\d+);(\\d+)");
    for (std::sregex_iterator i(out.begin(), out.end(), image), end; i != end; ++i) {
        std::string text = i->str();
        images.emplace_back();
        auto back = [](const std::string& percent) { return (std::stoi(percent) * 255 + 50) / 100; };
        for (std::sregex_iterator r(text.begin(), text.end(), reg); r != end; ++r)
            images.back().push_back({back((*r)[1]), back((*r)[2]), back((*r)[3])});
    }
    return images;
}

// Whether there is one register for each colour, as near to it as
// percents come (within 2 of 255 in each part).
bool one_register_each(const std::vector<Rgb>& registers, const std::vector<Rgb>& colours) {
    auto near = [](const Rgb& a, const Rgb& b) {
        for (size_t k = 0; k < 3; ++k)
            if (std::abs(a[k] - b[k]) > 2) return false;
        return true;
    };
    for (const Rgb& c : colours)
        if (std::count_if(registers.begin(), registers.end(), [&](const Rgb& r) { return near(r, c); }) != 1)
            return false;
    return registers.size() == colours.size();
}

TEST(TerminalDrawing, SixelRegistersHoldThePicturesOwnColours) {
    // Twenty colours, one of them a dot of four pixels; scaled five times,
    // the picture's edges would blend them.
    Canvas c(160, 160);
    c.fill(0, 0, 160, 160, 247, 230, 218);
    std::vector<Rgb> want = {{247, 230, 218}};
    for (int k = 0; k < 18; ++k) {
        auto v = static_cast<std::uint8_t>(k * 14);
        c.fill(k * 8, 100, k * 8 + 7, 160, v, static_cast<std::uint8_t>(255 - v), 90);
        want.push_back({v, 255 - v, 90});
    }
    c.fill(50, 50, 52, 52, 240, 150, 150);
    want.push_back({240, 150, 150});
    terminal::Screen* screen = terminal::new_screen(terminal::Mode::sixel);
    std::string out;
    terminal::draw(screen, {81, 41, 10, 20}, c.picture(), "s", out);
    ASSERT_EQ(sixel_registers(out).size(), 1u);
    EXPECT_TRUE(one_register_each(sixel_registers(out)[0], want));
    const size_t whole = out.size();

    // A step of the dot is a piece in the same colours; a dot of a colour
    // the picture did not have is the whole picture again, in its colours.
    c.fill(50, 50, 52, 52, 247, 230, 218);
    c.fill(60, 50, 62, 52, 240, 150, 150);
    out.clear();
    terminal::draw(screen, {81, 41, 10, 20}, c.picture(), "s", out, terminal::Area{50, 50, 12, 2});
    ASSERT_EQ(sixel_registers(out).size(), 1u);
    EXPECT_TRUE(one_register_each(sixel_registers(out)[0], want));
    EXPECT_LT(out.size() * 4, whole) << "a piece";
    c.fill(60, 50, 62, 52, 0, 0, 255);
    want.back() = {0, 0, 255};
    std::string again;
    terminal::draw(screen, {81, 41, 10, 20}, c.picture(), "s", again, terminal::Area{60, 50, 2, 2});
    ASSERT_EQ(sixel_registers(again).size(), 1u);
    EXPECT_TRUE(one_register_each(sixel_registers(again)[0], want));
    EXPECT_GT(again.size() * 2, whole) << "the whole picture";
    terminal::free_screen(screen);
}

TEST(TerminalDrawing, TheCellsBesideASixelPictureAreWrittenAgainAfterIt) {
    // 160x160 in 100x41 cells of 10x20: 80x40 cells from column 10; a
    // terminal that clears the cell after each row of a sixel image gets
    // column 90 back in the screen's colour, after the image.
    terminal::Screen* screen = terminal::new_screen(terminal::Mode::sixel);
    Canvas c(160, 160);
    terminal::Picture picture = c.picture();
    picture.surround = 0x336699;
    auto beside_after_image = [](const std::string& out) {
        std::set<int> rows;
        for (auto [col, row] : cursor_targets(out.substr(out.rfind("\x1b\\"))))
            if (col == 90) rows.insert(row);
        return rows;
    };
    std::string out;
    terminal::draw(screen, {100, 41, 10, 20}, picture, "s", out);
    std::set<int> all;
    for (int row = 0; row < 40; ++row) all.insert(row);
    EXPECT_EQ(beside_after_image(out), all);
    // A piece inside the picture leaves it; one at its right edge writes
    // it again over its own rows.
    c.fill(40, 30, 50, 40, 255, 0, 0);
    out.clear();
    terminal::draw(screen, {100, 41, 10, 20}, picture, "s", out, terminal::Area{40, 30, 10, 10});
    EXPECT_EQ(beside_after_image(out), std::set<int>{});
    c.fill(150, 30, 160, 40, 255, 0, 0);
    out.clear();
    terminal::draw(screen, {100, 41, 10, 20}, picture, "s", out, terminal::Area{150, 30, 10, 10});
    EXPECT_EQ(beside_after_image(out), (std::set<int>{7, 8, 9}));
    terminal::free_screen(screen);
}

// The answers as they come through the decoder, however split, among keys
// typed meanwhile; an answer of the wrong form, however hostile, counts for
// nothing and is no key.
TEST(TerminalAnswers, ReadsEachAnswerAndLeavesTheKeysTyped) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool done;
        std::string keys;  // the keys among the events that are no answer
        terminal::Answers want;
    };
    using terminal::DirectColour;
    auto answers = [](bool sixel, bool kitty, std::string version, DirectColour direct, terminal::Graphics g,
                      int text_w, int text_h, int cell_w, int cell_h) {
        terminal::Answers a;
        a.sixel = sixel;
        a.kitty = kitty;
        a.version = std::move(version);
        a.direct = direct;
        a.graphics = g;
        a.text_width = text_w;
        a.text_height = text_h;
        a.cell_width = cell_w;
        a.cell_height = cell_h;
        return a;
    };
    const Case cases[] = {
        {"xterm as a VT340",
         {"\x1bP>|XTerm(379)\x1b\\\x1bP1$r0;38:2::1:2:3m\x1b\\\x1b[?2;0;1000;1000S\x1b[4;480;640t"
          "\x1b[?63;1;2;4;6;9;15;16;22;28c"},
         true, "", answers(true, false, "XTerm(379)", DirectColour::kept, {1000, 1000}, 640, 480, 0, 0)},
        {"kitty, split anywhere",
         {"\x1bP>|kit", "ty(0.26.5)\x1b", "\\\x1b_Gi=31;O", "K\x1b\\\x1b[6;20;1", "0t\x1b[?62;", "c"},
         true, "", answers(false, true, "kitty(0.26.5)", DirectColour::unanswered, {}, 0, 0, 10, 20)},
        {"direct colour approximated, a failed graphics answer",
         {"\x1bP1$r0;38;5;16m\x1b\\\x1b[?2;3;0S\x1b[?1;2c"},
         true, "", answers(false, false, "", DirectColour::approximated, {}, 0, 0, 0, 0)},
        {"keys before, between and after", {"q\x1b_Gi=31;ENOENT\x1b\\1\x1b[?6c"}, true, "q1",
         answers(false, false, "", DirectColour::unanswered, {}, 0, 0, 0, 0)},
        {"an invalid request and a kitty answer to another picture",
         {"\x1bP0$r\x1b\\\x1b_Gi=7;OK\x1b\\"}, false, "",
         answers(false, false, "", DirectColour::unanswered, {}, 0, 0, 0, 0)},
        {"a hostile name and version: printable, cut, and no keys",
         {"\x1bP>|q\x9b" "2J" + std::string(300, 'x') + "\x1b\\q"}, false, "q",
         answers(false, false, "", DirectColour::unanswered, {}, 0, 0, 0, 0)},
        {"a name with control bytes", {"\x1bP>|a\tb\x9b" "2J\x1b\\"}, false, "",
         answers(false, false, "a?b?2J", DirectColour::unanswered, {}, 0, 0, 0, 0)},
        {"a mouse report is input", {"\x1b[<0;3;4M"}, false, "",
         answers(false, false, "", DirectColour::unanswered, {}, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal::Decoder decoder;
        terminal::Answers got;
        std::vector<terminal::Event> events;
        std::string keys;
        bool done = false;
        for (const std::string& chunk : c.chunks) {
            events.clear();
            terminal::decode(decoder, chunk, events);
            for (const terminal::Event& e : events) {
                if (e.kind == terminal::EventKind::reply)
                    done = terminal::take_reply(e.reply, got) || done;
                else if (e.kind == terminal::EventKind::key)
                    keys += static_cast<char>(e.key);
            }
        }
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(got.attributes, c.done);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(got.sixel, c.want.sixel);
        EXPECT_EQ(got.kitty, c.want.kitty);
        EXPECT_EQ(got.version, c.want.version);
        EXPECT_EQ(got.direct, c.want.direct);
        EXPECT_EQ(got.graphics.width, c.want.graphics.width);
        EXPECT_EQ(got.graphics.height, c.want.graphics.height);
        EXPECT_EQ(got.text_width, c.want.text_width);
        EXPECT_EQ(got.text_height, c.want.text_height);
        EXPECT_EQ(got.cell_width, c.want.cell_width);
        EXPECT_EQ(got.cell_height, c.want.cell_height);
    }
}

}  // namespace

// A panel stays inside the screen above the status line at any size, scrolls
// no further than its lines, and writes printable characters only.
TEST(TerminalPanel, StaysAboveTheStatusLineAndScrollsWithinItsLines) {
    terminal::Panel panel{"title", {}, 0};
    for (int i = 0; i < 30; ++i) panel.lines.push_back(std::string(100, 'x') + std::to_string(i));
    panel.lines[3] = "a\x1b[2Jb\tc";
    const terminal::Size sizes[] = {{80, 25, 0, 0}, {20, 6, 0, 0}, {5, 4, 0, 0}, {2, 2, 0, 0},
                                    {300, 100, 0, 0}, {1, 1, 0, 0}};
    const std::regex move("\x1b\\[([0-9]+);([0-9]+)H([^\x1b]*)");
    for (const terminal::Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
        std::string out;
        terminal::draw_panel(terminal::Mode::truecolor, size, panel, out);
        for (auto m = std::sregex_iterator(out.begin(), out.end(), move); m != std::sregex_iterator(); ++m) {
            const int row = std::stoi((*m)[1]), col = std::stoi((*m)[2]);
            const std::string text = (*m)[3];
            EXPECT_LE(row, size.rows - 1);
            EXPECT_LE(col - 1 + static_cast<int>(text.size()), size.cols);
            for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
        }
        const int shown = terminal::panel_rows(size, panel);
        EXPECT_LE(shown, std::max(0, size.rows - 3));
        terminal::Panel scrolled = panel;
        terminal::scroll_panel(scrolled, size, 1000);
        EXPECT_EQ(scrolled.top, 30 - shown);
        terminal::scroll_panel(scrolled, size, -1000);
        EXPECT_EQ(scrolled.top, 0);
    }
    std::string out;
    terminal::draw_panel(terminal::Mode::truecolor, {80, 25, 0, 0}, panel, out);
    EXPECT_NE(out.find("a?[2Jb?c"), std::string::npos);
    EXPECT_NE(out.find("1-20 of 30"), std::string::npos);
}
