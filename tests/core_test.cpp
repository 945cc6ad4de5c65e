// The menu's core run through the fake platform: the catalogue, the pages
// against fixed bytes, the number reader and the selection loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue.h"
#include "fake_platform.h"
#include "golden.h"
#include "pages.h"
#include "selection.h"

namespace {

using kissmenu::ReadKind;

// The text is the same as entry 25 of the table below, so choosing set 25 in the menu runs the
// title again. The tables further down copy this string while they are being initialised, and
// within a file that happens in order of definition, so it has to stay above them.
const std::string title = "KISS Y_ETC\\Y_TITLE.CNF";

// ---- The catalogue ---------------------------------------------------------

// Every command line, as the menu must hand it on; index 0 is unused.
const char* const command_lines[33] = {
    nullptr,
    "KISS ONDR_T\\", "KISS WIST_V\\", "KISS NIMB_F\\", "KISS TIF_G\\", "KISS ZELV_P\\",
    "KISS QUE_G\\", "KISS Y_DRV_N\\", "KISS ARV_P\\", "KISS PEL_V\\", "KISS PEL_N\\",
    "KISS PEL_P\\", "KISS EBR_T\\", "KISS LUM_B\\", "KISS LUM_T\\", "KISS HARV_G\\",
    "KISS MARV_P\\", "KISS OSM_V\\", "KISS OSM_5\\", "KISS ARVI_J\\", "KISS OMBR_P\\",
    "KISS CASS_N\\", "KISS KER_T\\", "KISS DESS_G\\", "KISS EBR_W\\",
    "KISS Y_ETC\\Y_TITLE.CNF", "KISS G_ALL.CNF", "KISS DRAVIK.CNF", "KISS VELORAT.CNF",
    "KISS VELORA1.CNF", "KISS VELORA2.CNF", "KISS TOLLY.CNF", "KISS C_DESS.CNF",
};

TEST(Catalogue, EveryNumberFrom1To32OpensItsSetAndNoOtherNumberOpensAny) {
    // The loop counter doubles as the index into command_lines, so the table's order is the
    // numbering: a line moved there fails here under both numbers.
    for (int n = 1; n <= 32; ++n) {
        const kissmenu::SetEntry* e = kissmenu::entry_by_number(n);
        // A null entry has to end the test here, because the next two lines read through the
        // pointer.
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e->number, n);
        EXPECT_STREQ(e->command_line, command_lines[n]) << n;
    }
    // The values sit at the edges: 0 and 33 just outside the sets, 99 which ends the menu, and the
    // two ends of a 16-bit integer. 65537 is 65536 + 1, so a lookup that cut its argument to 16
    // bits would wrongly open set 1.
    for (int n : {0, 33, 98, 99, 100, -1, -32, -32768, 32767, 65537})
        EXPECT_EQ(kissmenu::entry_by_number(n), nullptr) << n;
    EXPECT_EQ(kissmenu::title_command, title);
}

TEST(Catalogue, PagesListRunsOfEntries) {
    struct Case {
        std::int16_t page;
        int first;
        std::size_t count;
    };
    // The runs join without gap or overlap: 1 + 15 = 16, 16 + 10 = 26, and 26 + 7 = 33, one past
    // the last set.
    for (const Case c : {Case{0, 1, 15}, Case{1, 16, 10}, Case{2, 26, 7}}) {
        const kissmenu::PageEntries e = kissmenu::entries_of_page(c.page);
        ASSERT_EQ(e.count, c.count) << c.page;
        EXPECT_EQ(e.first->number, c.first) << c.page;
    }
}

// ---- The pages -------------------------------------------------------------

std::string painted(std::int16_t page) {
    // Resetting first drops whatever an earlier paint left in the fake, so the returned bytes are
    // those of this one page.
    fake::reset({});
    kissmenu::paint_page(page);
    return fake::output();
}

std::size_t line_ends(const std::string& s) {
    std::size_t n = 0;
    // The comparison adds 1 for a line feed and 0 otherwise. Counting bytes is enough for
    // Shift-JIS text, since the second byte of a double-byte character is never below 0x40 and so
    // cannot be taken for a line feed.
    for (char c : s) n += c == '\n';
    return n;
}

// Sizes and line ends of the fixed texts as the menu's tables give them: a
// check that the golden bytes below were typed in right.
TEST(Pages, FixedTextsHaveTheirTabledSizes) {
    struct Case {
        const std::string& text;
        std::size_t bytes;
        std::size_t line_ends;
    };
    const Case cases[] = {
        {golden::clear_text, 5, 1},          {golden::blank_line, 1, 1},
        {golden::menu_switch_line, 21, 1},   {golden::next_page_trailer, 17, 2},
        {golden::first_page_trailer, 15, 2}, {golden::prompt_text, 42, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text.size(), c.bytes);
        EXPECT_EQ(line_ends(c.text), c.line_ends);
    }
}

TEST(Pages, EachPageIsItsFixedBytesWithThePromptAfter20LineEnds) {
    struct Case {
        std::int16_t page;
        const std::string& body;
        // The page's size less its body. For page 0 the tabled sizes fit as 5 + 1 + 21 + 17 + 42 =
        // 86; 91 fits with five more blank lines, and 92 with eight more and the 15-byte trailer
        // instead of the 17-byte one.
        std::size_t bytes_beside_labels;
    };
    for (const Case c : {Case{0, golden::page0_body, 86}, Case{1, golden::page1_body, 91},
                         Case{2, golden::page2_body, 92}}) {
        const std::string page = painted(c.page);
        EXPECT_EQ(page, golden::page(c.page)) << c.page;
        EXPECT_EQ(page.size() - c.body.size(), c.bytes_beside_labels) << c.page;
        // The sizes are unsigned: for a page shorter than the prompt the subtraction below would
        // wrap to a huge offset and substr would throw.
        ASSERT_GE(page.size(), golden::prompt_text.size());
        const std::size_t prompt_at = page.size() - golden::prompt_text.size();
        EXPECT_EQ(page.substr(prompt_at), golden::prompt_text) << c.page;
        EXPECT_EQ(line_ends(page.substr(0, prompt_at)), 20u) << c.page;
        // Painting again shows that a page depends on its number alone and not on anything the
        // first paint left behind in the menu.
        EXPECT_EQ(painted(c.page), page) << "a second paint differs, page " << c.page;
    }
}

// One call into the output layer per page, so a terminal or the DOS console
// gets the page in one write and a pipe pays for one copy.
TEST(Pages, EachPageIsHandedToTheOutputInOneCall) {
    for (std::int16_t p : {0, 1, 2}) {
        // The text is not needed here; the reset inside painted() is what makes the call count
        // start from zero for each page.
        painted(p);
        EXPECT_EQ(fake::write_calls(), 1u) << p;
    }
}

TEST(Pages, APageOutsideTheThreeWritesNothing) {
    for (std::int16_t p : {-1, 3, 99}) EXPECT_EQ(painted(p), "") << p;
}

// ---- The number reader -----------------------------------------------------

struct Read {
    ReadKind kind;
    // Stays 0 and is not compared unless the kind is number, which lets the tables write
    // {out_of_range} without a value.
    int value = 0;
};
constexpr ReadKind number = ReadKind::number;
constexpr ReadKind not_a_number = ReadKind::not_a_number;
constexpr ReadKind out_of_range = ReadKind::out_of_range;

struct ReaderCase {
    std::string input;
    std::vector<Read> reads;  // then the end of input
};

// Leading zeros add nothing to a value, so a number may be this long and still be in range; a
// reader that limited the count of digits would fail on it. Like title, it must be defined before
// the tables that use it.
const std::string hundred_thousand_zeros(100000, '0');

// A wrong entry is used up to the next white space and counts once: "--7 +-8" gives two failures,
// not a 7 or an 8. A number ends at its first non-digit, so "12abc" gives 12 and then one failure
// for "abc". In the fullwidth case the literal is split before "5 6" because a hex escape would
// otherwise take the 5 as a further digit; the 5 then belongs to the failed entry, and only 6 is
// read.
const ReaderCase reader_cases[] = {
    {"7", {{number, 7}}},
    {" \t\n\r\v\f7\n", {{number, 7}}},
    {"+7 007 -0 099", {{number, 7}, {number, 7}, {number, 0}, {number, 99}}},
    {"-1 -32 33 98 100", {{number, -1}, {number, -32}, {number, 33}, {number, 98}, {number, 100}}},
    {"32767 -32768", {{number, 32767}, {number, -32768}}},
    {"32768 -32769 65537 99999999999999999999",
     {{out_of_range}, {out_of_range}, {out_of_range}, {out_of_range}}},
    {hundred_thousand_zeros + "7", {{number, 7}}},
    {"-" + hundred_thousand_zeros + "32768", {{number, -32768}}},
    {"3 5\n", {{number, 3}, {number, 5}}},
    {"12abc\n99", {{number, 12}, {not_a_number}, {number, 99}}},
    {"abc 5", {{not_a_number}, {number, 5}}},
    {"+ 5 - 6 --7 +-8", {{not_a_number}, {number, 5}, {not_a_number}, {number, 6},
                         {not_a_number}, {not_a_number}}},
    // Fullwidth "０" and "５", and a fullwidth space before 5: none of them is
    // a digit or white space.
    {"\x82\x4f \x82\x54\n\x81\x40" "5 6", {{not_a_number}, {not_a_number}, {not_a_number},
                                           {number, 6}}},
    {"", {}},
    {"  \n\n \t\n", {}},
};

// Keeps failure messages readable: the zeros followed by 7 appear as their first 20 bytes and
// "(100001 bytes)".
std::string describe(const std::string& input) {
    return input.size() > 40 ? input.substr(0, 20) + "... (" + std::to_string(input.size()) +
                                   " bytes)"
                             : input;
}

TEST(Reader, ReadsNumbersByItsRules) {
    // The results must not depend on how the input is cut into reads, so the whole table runs both
    // ways.
    for (const bool line_per_read : {false, true}) {
        for (const ReaderCase& c : reader_cases) {
            fake::Script script;
            script.input = c.input;
            script.line_per_read = line_per_read;
            script.reads_past_end_allowed = 1;
            fake::reset(script);
            kissmenu::Input in = kissmenu::empty_input();
            for (const Read& want : c.reads) {
                const kissmenu::ReadResult got = kissmenu::read_number(in);
                // After one wrong kind the reader and the list are out of step, and further
                // comparisons would only add noise.
                ASSERT_EQ(got.kind, want.kind) << describe(c.input);
                if (want.kind == number) {
                    EXPECT_EQ(got.value, want.value) << describe(c.input);
                }
            }
            EXPECT_EQ(kissmenu::read_number(in).kind, ReadKind::end_of_input) << describe(c.input);
            // The end of input is lasting: asking again gives the same answer rather than a
            // failure or an old number.
            EXPECT_EQ(kissmenu::read_number(in).kind, ReadKind::end_of_input) << describe(c.input);
        }
    }
}

TEST(Reader, LeavesTheByteAfterTheNumber) {
    fake::reset({"12abc\n"});
    kissmenu::Input in = kissmenu::empty_input();
    ASSERT_EQ(kissmenu::read_number(in).value, 12);
    // The byte that ended the number is still the next one to be taken. The loop relies on this:
    // "abc" is then either read as an entry of its own or dropped with the rest of the line.
    EXPECT_EQ(in.bytes[in.next], 'a');
}

TEST(Reader, DiscardingTheRestOfALineTakesNoMoreThanThatLine) {
    // A bare CR (Enter where the terminal leaves it unconverted) ends the
    // line too; of CR LF the LF is left as white space.
    for (const char* input : {"3 5\n9\n", "3 5\r9\r", "3 5\r\n9\r\n"}) {
        fake::Script script;
        script.input = input;
        script.line_per_read = true;
        fake::reset(script);
        kissmenu::Input in = kissmenu::empty_input();
        kissmenu::discard_rest_of_line(in);  // nothing taken yet: no line to finish, no wait
        EXPECT_TRUE(fake::reads().empty());
        ASSERT_EQ(kissmenu::read_number(in).value, 3);
        // Drops " 5" and the line's end, so the next number is 9. Without this call it would be 5.
        kissmenu::discard_rest_of_line(in);
        EXPECT_EQ(kissmenu::read_number(in).value, 9) << input;
        kissmenu::discard_rest_of_line(in);
        EXPECT_EQ(kissmenu::read_number(in).kind, ReadKind::end_of_input) << input;
    }
}

// ---- The selection loop ----------------------------------------------------

struct MenuRun {
    std::string output;
    std::vector<fake::Launch> launches;
    std::vector<fake::Read> reads;
    // Bytes flushed by the end of the run, to be held against the size of output.
    std::size_t flushed;
};

// Runs a whole session on a freshly reset fake. A terminal means three settings together: both
// streams report one, and input arrives a line at a time. The results are copied out, so they
// outlast the next reset.
MenuRun run_menu(const std::string& input, bool at_terminal = false) {
    fake::Script script;
    script.input = input;
    script.input_tty = at_terminal;
    script.output_tty = at_terminal;
    script.line_per_read = at_terminal;
    script.reads_past_end_allowed = 1;  // the menu ends at end of input, reading no more
    fake::reset(script);
    kissmenu::run_menu(0, nullptr);
    return MenuRun{fake::output(), fake::launches(), fake::reads(), fake::flushed()};
}

std::vector<std::string> commands_of(const MenuRun& r) {
    std::vector<std::string> c;
    for (const fake::Launch& l : r.launches) c.push_back(l.command_line);
    return c;
}

std::string pages(std::initializer_list<int> ps) {
    std::string s;
    for (int p : ps) s += golden::page(p);
    return s;
}

TEST(Loop, TitleRunsBeforeAnythingIsWrittenOrRead) {
    for (const bool at_terminal : {false, true}) {
        const MenuRun r = run_menu("99\n", at_terminal);
        ASSERT_FALSE(r.launches.empty());
        EXPECT_EQ(r.launches[0].command_line, title);
        // Zero bytes written and zero taken at the moment of the launch are what prove the order;
        // the list of launches alone could not.
        EXPECT_EQ(r.launches[0].written_before, 0u);
        EXPECT_EQ(r.launches[0].input_taken, 0u);
        EXPECT_EQ(r.output, golden::page0);
    }
}

// Input after the title, then the pages painted and the sets opened.
struct LoopCase {
    std::string input;
    std::string output;
    // Without the title's own launch, which the test puts in front.
    std::vector<std::string> opened;
};

// Each entry repaints a page, wrong ones included; 0 moves on first, from the last page back to
// the first. Take "0, 30, 0, 1, 99": page 0 at the start, 0 paints page 1, 30 opens its set though
// page 2 lists it and repaints page 1, 0 paints page 2, 1 opens its set and repaints page 2, 99
// ends without painting. White space alone is no entry and repaints nothing.
const LoopCase loop_cases[] = {
    {"0\n0\n0\n0\n99\n", pages({0, 1, 2, 0, 1}), {}},
    {"0\n-0\n+0\n99\n", pages({0, 1, 2, 0}), {}},
    {"30\n99\n", pages({0, 0}), {"KISS VELORA2.CNF"}},
    {"0\n30\n0\n1\n99\n", pages({0, 1, 1, 2, 2}), {"KISS VELORA2.CNF", "KISS ONDR_T\\"}},
    {"0\n0\n25\n99\n", pages({0, 1, 2, 2}), {title}},
    {"+7\n007\n\t 7\n099\n", pages({0, 0, 0, 0}), {"KISS Y_DRV_N\\", "KISS Y_DRV_N\\",
                                                   "KISS Y_DRV_N\\"}},
    {"33\n98\n100\n-1\n-32\n99\n", pages({0, 0, 0, 0, 0, 0}), {}},
    {"32768\n-32769\n65537\n99999999999999999999\n99\n", pages({0, 0, 0, 0, 0}), {}},
    {"12\nabc\n99\n", pages({0, 0, 0}), {"KISS EBR_T\\"}},
    {"0\n\x82\x4f\n+\n99\n", pages({0, 1, 1, 1}), {}},
    {hundred_thousand_zeros + "7\n99", pages({0, 0}), {"KISS Y_DRV_N\\"}},
    {"3\n5\n99", pages({0, 0, 0}), {"KISS NIMB_F\\", "KISS ZELV_P\\"}},
    {"3 5\n99\n", pages({0, 0, 0}), {"KISS NIMB_F\\", "KISS ZELV_P\\"}},
    // The end of input ends the menu like 99, whatever came before it.
    {"", pages({0}), {}},
    {"5", pages({0, 0}), {"KISS ZELV_P\\"}},
    {"0\nabc", pages({0, 1, 1}), {}},
    {"  \n\n", pages({0}), {}},
};

TEST(Loop, PaintsAndOpensInOrderFromAPipe) {
    for (const LoopCase& c : loop_cases) {
        const MenuRun r = run_menu(c.input);
        std::vector<std::string> opened = {title};
        opened.insert(opened.end(), c.opened.begin(), c.opened.end());
        EXPECT_EQ(r.output, c.output) << describe(c.input);
        EXPECT_EQ(commands_of(r), opened) << describe(c.input);
    }
}

TEST(Loop, RedirectedOutputIsHeldUntilALaunchOrTheEnd) {
    const MenuRun r = run_menu("0\n3\n0\n99\n");
    ASSERT_EQ(r.launches.size(), 2u);
    // Nothing may still be held when a program starts, or that program's own output would land in
    // the file ahead of the page written before it.
    for (const fake::Launch& l : r.launches) EXPECT_EQ(l.flushed_before, l.written_before);
    EXPECT_EQ(r.flushed, r.output.size());
    // The first page waits for the read unflushed.
    ASSERT_FALSE(r.reads.empty());
    // Nobody watches a redirected page while the menu reads, so it need not be flushed for a read;
    // compare the terminal test below.
    EXPECT_EQ(r.reads[0].flushed_before, 0u);
}

// At a terminal each line reaches the menu in one read.
struct TerminalCase {
    std::string input;
    std::string output;
    std::vector<std::string> opened;
    std::vector<std::size_t> reads_after_pages;  // pages painted when each read waited
};

// Just a launch drops the rest of its line. In "3 5" the 5 is lost, so the second read waits after
// two pages. In "0 0" both zeros count, so pages 1 and 2 are painted with no read between them and
// the next wait comes after three. In "50 3" the wrong 50 repaints but leaves the 3 to be opened.
// Blank lines cost a read each and paint nothing.
const TerminalCase terminal_cases[] = {
    {"3 5\n99\n", pages({0, 0}), {"KISS NIMB_F\\"}, {1, 2}},
    {"0 0\n99\n", pages({0, 1, 2}), {}, {1, 3}},
    {"50 3\n99\n", pages({0, 0, 0}), {"KISS NIMB_F\\"}, {1, 3}},
    {"12abc\n99\n", pages({0, 0}), {"KISS EBR_T\\"}, {1, 2}},
    {"\n   \n99\n", pages({0}), {}, {1, 1, 1}},
    {"3 5\n", pages({0, 0}), {"KISS NIMB_F\\"}, {1, 2}},
};

// Counts prompts, since each page ends with exactly one; a page cut off before its prompt is
// complete does not count.
std::size_t pages_in(const std::string& output) {
    std::size_t n = 0;
    for (std::size_t at = output.find(golden::prompt_text); at != std::string::npos;
         at = output.find(golden::prompt_text, at + 1))
        ++n;
    return n;
}

TEST(Loop, AtATerminalALaunchDropsTheRestOfItsLine) {
    for (const TerminalCase& c : terminal_cases) {
        const MenuRun r = run_menu(c.input, true);
        std::vector<std::string> opened = {title};
        opened.insert(opened.end(), c.opened.begin(), c.opened.end());
        EXPECT_EQ(r.output, c.output) << c.input;
        EXPECT_EQ(commands_of(r), opened) << c.input;
        std::vector<std::size_t> waits;
        for (const fake::Read& read : r.reads) {
            // The output is cut at what had been written when this read began, which gives the
            // number of pages painted by then.
            waits.push_back(pages_in(r.output.substr(0, read.written_before)));
            // Unlike redirected output, a page at a terminal must be flushed before the menu
            // waits, or the person would be asked for a number with no page in view.
            EXPECT_EQ(read.flushed_before, read.written_before) << "page held at a read: " << c.input;
        }
        EXPECT_EQ(waits, c.reads_after_pages) << c.input;
    }
}

}  // namespace
