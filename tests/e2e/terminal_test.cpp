// The built program on a pseudo-terminal: what the person sees and when, what
// a typed line does, and what Ctrl-C does while a viewer runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "golden.h"
#include "harness.h"

namespace {

using e2e::Options;
using e2e::Pty;

const std::string erase = "\x1b[2J";
const std::string erase_and_home = "\x1b[2J\x1b[H";
const std::string utf8_prompt = "\t番号を選択してください（終了は99です） > ";
const std::string utf8_page2_trailer = "\t先頭ページへ\r\n";
const std::string title_viewer = "VIEWER<Y_ETC\\Y_TITLE.CNF>";

// The bound on each wait for something that should come; far above what it
// takes, so that only a menu that never shows it fails.
constexpr double patience = 10;

// A collection whose viewer says which argument it got and waits for Enter,
// as a viewer owning the terminal would.
struct Collection {
    e2e::TempDir dir;
    std::string record_path = dir / "record";

    Collection() {
        e2e::write_viewer(dir.path, e2e::recording_viewer(record_path,
                                                          "printf 'VIEWER<%s>\\n' \"$1\"\n"
                                                          "read line\n"));
    }
    std::string record() const { return e2e::read_file(record_path); }
    Options options(const std::string& lang = "C.UTF-8") const {
        Options o;
        o.dir = dir.path;
        o.set_env["LANG"] = lang;
        o.set_env["TERM"] = "xterm";
        o.unset_env = {"LC_ALL", "LC_CTYPE", "LC_MESSAGES"};
        o.timeout_seconds = 60;
        return o;
    }
};

bool exited_with(const Pty& pty, int code) {
    return pty.ended && WIFEXITED(pty.status) && WEXITSTATUS(pty.status) == code;
}

// Starts the menu, closes the title set's viewer and waits for the first
// prompt; the menu then waits on page 0.
void start_at_first_prompt(Pty& pty, const Collection& c) {
    ASSERT_TRUE(e2e::start_pty(pty, c.options()));
    ASSERT_TRUE(e2e::wait_for(pty, title_viewer, patience)) << pty.output;
    e2e::type(pty, "\r");
    ASSERT_TRUE(e2e::wait_for(pty, utf8_prompt, patience)) << pty.output;
}

std::string recorded(const std::string& argument) { return "1|" + argument + "\n"; }

TEST(Terminal, ThePromptIsOnTheScreenBeforeAnyKey) {
    const Collection c;
    Pty pty;
    ASSERT_TRUE(e2e::start_pty(pty, c.options()));
    ASSERT_TRUE(e2e::wait_for(pty, title_viewer, patience)) << pty.output;
    EXPECT_EQ(pty.output.find(erase), std::string::npos) << "painted before the title set";
    const std::size_t after_title = pty.output.size();
    e2e::type(pty, "\r");  // closes the title set's viewer; nothing reaches the menu
    EXPECT_TRUE(e2e::wait_for(pty, utf8_prompt, patience, after_title)) << pty.output;
    e2e::type(pty, "99\r");
    EXPECT_TRUE(e2e::wait_exit(pty, patience));
    EXPECT_TRUE(exited_with(pty, 0)) << pty.status;
}

TEST(Terminal, ALaunchDropsTheRestOfTheLineAndTheMenuThenWaitsForANewOne) {
    const Collection c;
    Pty pty;
    start_at_first_prompt(pty, c);
    const std::size_t before = pty.output.size();
    e2e::type(pty, "3 5\r");
    ASSERT_TRUE(e2e::wait_for(pty, "VIEWER<NIMB_F\\>", patience, before)) << pty.output;
    e2e::type(pty, "\r");
    ASSERT_TRUE(e2e::wait_for(pty, utf8_prompt, patience, before)) << pty.output;
    e2e::settle(pty, 0.5);
    EXPECT_EQ(e2e::count_of(pty.output, "VIEWER<", before), 1u) << pty.output;
    EXPECT_EQ(e2e::count_of(pty.output, utf8_prompt, before), 1u) << "painted without a new line";
    EXPECT_EQ(c.record(), recorded("Y_ETC\\Y_TITLE.CNF") + recorded("NIMB_F\\"));
    e2e::type(pty, "99\r");
    EXPECT_TRUE(e2e::wait_exit(pty, patience));
    EXPECT_TRUE(exited_with(pty, 0));
}

TEST(Terminal, ALineOfTwoZerosTurnsThePageTwiceThenWaits) {
    const Collection c;
    Pty pty;
    start_at_first_prompt(pty, c);
    const std::size_t before = pty.output.size();
    e2e::type(pty, "0 0\r");
    ASSERT_TRUE(e2e::wait_for(pty, utf8_page2_trailer, patience, before)) << pty.output;
    ASSERT_TRUE(e2e::wait_for(pty, utf8_prompt, patience, before, 2));
    e2e::settle(pty, 0.5);
    EXPECT_EQ(e2e::count_of(pty.output, erase, before), 2u);
    EXPECT_EQ(e2e::count_of(pty.output, "\t16.Mini Arvessa", before), 1u) << "page 1 in between";
    const std::string last = pty.output.substr(pty.output.rfind(erase));
    EXPECT_NE(last.find("\t26.Joint group portrait\r\n"), std::string::npos) << last;
    e2e::type(pty, "99\r");
    EXPECT_TRUE(e2e::wait_exit(pty, patience));
    EXPECT_TRUE(exited_with(pty, 0));
}

// Ctrl-C and Ctrl-\ go to the whole foreground group: the viewer ends, the
// menu waits it out and comes back.
TEST(Terminal, CtrlCOrCtrlBackslashWhileTheViewerRunsLeavesTheMenuAlive) {
    for (const char* key : {"\x03", "\x1c"}) {
        const Collection c;
        Pty pty;
        start_at_first_prompt(pty, c);
        const std::size_t before = pty.output.size();
        e2e::type(pty, "5\r");
        ASSERT_TRUE(e2e::wait_for(pty, "VIEWER<ZELV_P\\>", patience, before)) << pty.output;
        e2e::type(pty, key);
        EXPECT_TRUE(e2e::wait_for(pty, utf8_prompt, patience, before)) << int(key[0]);
        e2e::type(pty, "31\r");
        EXPECT_TRUE(e2e::wait_for(pty, "VIEWER<TOLLY.CNF>", patience, before)) << int(key[0]);
        e2e::type(pty, "\r");
        EXPECT_TRUE(e2e::wait_for(pty, utf8_prompt, patience, before, 2)) << int(key[0]);
        e2e::type(pty, "99\r");
        EXPECT_TRUE(e2e::wait_exit(pty, patience));
        EXPECT_TRUE(exited_with(pty, 0)) << int(key[0]) << " " << pty.status;
        EXPECT_EQ(c.record(), recorded("Y_ETC\\Y_TITLE.CNF") + recorded("ZELV_P\\") +
                                  recorded("TOLLY.CNF"));
    }
}

TEST(Terminal, NinetyNineOrCtrlDEndsWithNothingMorePainted) {
    for (const char* key : {"99\r", "099\r", "\x04"}) {
        const Collection c;
        Pty pty;
        start_at_first_prompt(pty, c);
        const std::size_t before = pty.output.size();
        e2e::type(pty, key);
        EXPECT_TRUE(e2e::wait_exit(pty, patience)) << key;
        EXPECT_TRUE(exited_with(pty, 0)) << key;
        EXPECT_EQ(e2e::count_of(pty.output, erase, before), 0u) << key;
    }
}

// Started at a terminal that hands over each key as typed and leaves Enter a
// bare CR (no line editing, no CR-to-LF): a launch drops the rest of its
// line up to that CR, so the set opens at once, as a page turn does; a
// CR LF line works as before.
TEST(Terminal, ACrEndsTheLineThatALaunchDrops) {
    e2e::TempDir dir;
    const std::string record = dir / "record";
    e2e::write_viewer(dir.path, e2e::recording_viewer(record));
    Collection c;
    Options o = c.options();
    o.dir = dir.path;
    o.in_child = [] {
        termios t;
        if (tcgetattr(STDIN_FILENO, &t) != 0) _exit(125);
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    };
    Pty pty;
    ASSERT_TRUE(e2e::start_pty(pty, o));
    ASSERT_TRUE(e2e::wait_for(pty, utf8_prompt, patience)) << pty.output;
    std::size_t pages = 1;
    for (const char* line : {"3 7\r", "5\r\n", "0\r"}) {
        e2e::type(pty, line);
        EXPECT_TRUE(e2e::wait_for(pty, utf8_prompt, patience, 0, ++pages)) << line;
    }
    e2e::settle(pty, 0.3);
    EXPECT_EQ(e2e::count_of(pty.output, utf8_prompt), pages) << "the LF of CR LF painted a page";
    EXPECT_EQ(e2e::read_file(record),
              recorded("Y_ETC\\Y_TITLE.CNF") + recorded("NIMB_F\\") + recorded("ZELV_P\\"));
    e2e::type(pty, "99\r");
    EXPECT_TRUE(e2e::wait_exit(pty, patience));
    EXPECT_TRUE(exited_with(pty, 0));
}

// Ctrl-Z at the prompt and `fg` in an interactive shell: at a terminal the
// page comes back as the person left it; redirected output gets no second
// copy of it.
TEST(Terminal, BackFromCtrlZTheMenuShowsItsPageAgainAtATerminalOnly) {
    for (const bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "output to a file" : "output to the terminal");
        e2e::TempDir dir;
        const std::string record = dir / "record";
        e2e::write_viewer(dir.path, e2e::recording_viewer(record));
        Collection c;
        Options o = c.options();
        o.dir = dir.path;
        if (!e2e::use_interactive_shell(o)) GTEST_SKIP() << "no bash for an interactive shell";
        Pty pty;
        ASSERT_TRUE(e2e::start_pty(pty, o));
        ASSERT_TRUE(e2e::wait_for(pty, "SHELL> ", patience)) << pty.output;
        e2e::type(pty, "'" + e2e::program_path() + "'" + (to_file ? " >out" : "") + "\r");
        if (to_file) {
            for (int i = 0; i < 500 && e2e::read_file(record).empty(); ++i) e2e::settle(pty, 0.01);
            e2e::settle(pty, 0.3);
        } else {
            ASSERT_TRUE(e2e::wait_for(pty, utf8_prompt, patience)) << pty.output;
        }
        e2e::type(pty, "\x1a");
        ASSERT_TRUE(e2e::wait_for(pty, "Stopped", patience)) << pty.output;
        ASSERT_TRUE(e2e::wait_for(pty, "SHELL> ", patience, pty.output.rfind("Stopped")));
        const std::size_t before = pty.output.size();
        e2e::type(pty, "fg\r");
        if (to_file) {
            e2e::settle(pty, 0.5);
            EXPECT_EQ(e2e::count_of(pty.output, erase, before), 0u);
        } else {
            ASSERT_TRUE(e2e::wait_for(pty, utf8_prompt, patience, before)) << pty.output;
            EXPECT_EQ(e2e::count_of(pty.output, erase_and_home, before), 1u);
        }
        e2e::type(pty, "99\r");
        e2e::type(pty, "echo MENU-ENDED-$?\r");
        EXPECT_TRUE(e2e::wait_for(pty, "MENU-ENDED-0", patience, before)) << pty.output;
        if (to_file) {
            EXPECT_EQ(e2e::read_file(dir / "out"), golden::page0);
        }
        e2e::type(pty, "exit\r");
        e2e::wait_exit(pty, patience);
    }
}

// A SIGCONT without a stop changes nothing; nor does Ctrl-Z where it cannot
// stop the menu: as the leader of its own session the menu's process group
// is orphaned, and the system drops the stop.
TEST(Terminal, ContinuedWithoutAStopTheMenuPaintsNothing) {
    const Collection c;
    Pty pty;
    start_at_first_prompt(pty, c);
    e2e::settle(pty, 0.2);
    const std::size_t before = pty.output.size();
    kill(pty.pid, SIGCONT);
    e2e::type(pty, "\x1a");
    e2e::settle(pty, 0.5);
    EXPECT_EQ(e2e::count_of(pty.output, erase, before), 0u) << pty.output.substr(before);
    e2e::type(pty, "99\r");
    EXPECT_TRUE(e2e::wait_exit(pty, patience));
    EXPECT_TRUE(exited_with(pty, 0));
}

// What the discard and the conversion go by is each stream on its own: a
// terminal for input with output to a file, and the other way round.
TEST(Terminal, InputAtATerminalWithOutputToAFileGetsTheRawBytesAndStillDropsTheLine) {
    e2e::TempDir dir;
    const std::string record = dir / "record";
    e2e::write_viewer(dir.path, e2e::recording_viewer(record, "printf 'VIEWER<%s>\\n' \"$1\" >&2\n"
                                                              "read line\n"));
    const std::string out_path = dir / "out";
    Options o;
    o.dir = dir.path;
    o.set_env["LANG"] = "C.UTF-8";
    o.unset_env = {"LC_ALL", "LC_CTYPE"};
    o.in_child = [out_path] {
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
    };
    Pty pty;
    ASSERT_TRUE(e2e::start_pty(pty, o));
    ASSERT_TRUE(e2e::wait_for(pty, title_viewer, patience)) << pty.output;
    e2e::type(pty, "\r3 5\r");
    ASSERT_TRUE(e2e::wait_for(pty, "VIEWER<NIMB_F\\>", patience)) << pty.output;
    e2e::type(pty, "\r99\r");
    EXPECT_TRUE(e2e::wait_exit(pty, patience));
    EXPECT_TRUE(exited_with(pty, 0));
    EXPECT_EQ(e2e::read_file(out_path), golden::page0 + golden::page0);
    EXPECT_EQ(e2e::read_file(record), recorded("Y_ETC\\Y_TITLE.CNF") + recorded("NIMB_F\\"));
}

TEST(Terminal, InputFromAFileWithOutputToATerminalIsConvertedAndDropsNothing) {
    e2e::TempDir dir;
    const std::string record = dir / "record";
    e2e::write_viewer(dir.path, e2e::recording_viewer(record));
    const std::string in_path = dir / "in";
    e2e::write_file(in_path, "3 5\n0\n99\n");
    Options o;
    o.dir = dir.path;
    o.set_env["LANG"] = "C.UTF-8";
    o.unset_env = {"LC_ALL", "LC_CTYPE"};
    o.in_child = [in_path] {
        const int fd = open(in_path.c_str(), O_RDONLY);
        dup2(fd, 0);
    };
    Pty pty;
    ASSERT_TRUE(e2e::start_pty(pty, o));
    EXPECT_TRUE(e2e::wait_exit(pty, patience));
    EXPECT_TRUE(exited_with(pty, 0));
    EXPECT_EQ(e2e::read_file(record),
              recorded("Y_ETC\\Y_TITLE.CNF") + recorded("NIMB_F\\") + recorded("ZELV_P\\"));
    EXPECT_EQ(e2e::count_of(pty.output, erase_and_home), 4u) << pty.output;
    EXPECT_EQ(e2e::count_of(pty.output, utf8_prompt), 4u) << pty.output;
}

// ---- Character sets --------------------------------------------------------

std::string converted(const std::string& shift_jis, const char* charset) {
    iconv_t cd = iconv_open(charset, "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    std::string out(shift_jis.size() * 4, '\0');
    char* in = const_cast<char*>(shift_jis.data());
    size_t in_left = shift_jis.size();
    char* o = out.data();
    size_t out_left = out.size();
    const size_t r = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "";
    out.resize(out.size() - out_left);
    return out;
}

// What the terminal gets for a page: the cursor homed after the erase, each
// line end made CR LF by the terminal's own output processing.
std::string on_terminal(const std::string& page_bytes) {
    std::string s = erase_and_home;
    for (char ch : page_bytes.substr(erase.size())) {
        if (ch == '\n') s += '\r';
        s += ch;
    }
    return s;
}

// Builds locales of other character sets into a private directory, when
// this machine can; the menu finds them through LOCPATH.
struct Locales {
    e2e::TempDir dir;
    bool build(const std::string& name, const std::string& source, const std::string& charmap) {
        Options o;
        o.program = "/bin/sh";
        o.args = {"-c", "localedef -c -i \"$1\" -f \"$2\" \"$3\"", "sh", source, charmap,
                  dir / name};
        o.timeout_seconds = 60;
        const e2e::Result r = e2e::run_piped(o, "");
        return !r.timed_out && WIFEXITED(r.status) && WEXITSTATUS(r.status) <= 1 &&
               !e2e::read_file(dir / name + "/LC_CTYPE").empty();
    }
};

// The first page as it reaches the terminal under `lang`.
std::string first_page_under(const std::string& lang, const std::string& locpath = "") {
    const Collection c;
    Options o = c.options(lang);
    if (!locpath.empty()) o.set_env["LOCPATH"] = locpath;
    Pty pty;
    if (!e2e::start_pty(pty, o) || !e2e::wait_for(pty, title_viewer, patience)) return "";
    e2e::type(pty, "\r");
    const std::size_t before = pty.output.size();
    // The prompt ends in " > " in every character set.
    if (!e2e::wait_for(pty, "99", patience, before) || !e2e::wait_for(pty, " > ", patience, before))
        return "";
    e2e::settle(pty, 0.2);
    e2e::type(pty, "99\r");
    e2e::wait_exit(pty, patience);
    const std::size_t page = pty.output.find(erase, before);
    if (page == std::string::npos) return "";
    const std::size_t prompt_end = pty.output.find(" > ", page);
    return pty.output.substr(page, prompt_end + 3 - page);
}

TEST(Terminal, AUtf8LocaleAndThePlainCLocaleGetUtf8WithTheCursorHomed) {
    const std::string want = converted(on_terminal(golden::page0), "UTF-8");
    ASSERT_FALSE(want.empty());
    ASSERT_NE(want.find(utf8_prompt), std::string::npos);
    for (const char* lang : {"C.UTF-8", "C", "POSIX", "xx_YY.NO-SUCH-SET"})
        EXPECT_EQ(first_page_under(lang), want) << lang;
}

// The three pages as they reach the terminal from `program`, each from its
// erase to the end of its prompt; 0 turns the page.
std::vector<std::string> every_page_from(const std::string& program) {
    const Collection c;
    Options o = c.options();
    o.program = program;
    Pty pty;
    std::vector<std::string> pages;
    if (!e2e::start_pty(pty, o) || !e2e::wait_for(pty, title_viewer, patience)) return pages;
    e2e::type(pty, "\r");
    const std::size_t before = pty.output.size();
    for (std::size_t shown = 1; shown <= 3; ++shown) {
        if (!e2e::wait_for(pty, " > ", patience, before, shown)) return pages;
        e2e::type(pty, shown < 3 ? "0\r" : "99\r");
    }
    e2e::wait_exit(pty, patience);
    for (std::size_t at = pty.output.find(erase, before); at != std::string::npos;
         at = pty.output.find(erase, at + 1)) {
        const std::size_t end = pty.output.find(" > ", at);
        if (end == std::string::npos) break;
        pages.push_back(pty.output.substr(at, end + 3 - at));
    }
    return pages;
}

// Where iconv knows the menu's texts as SHIFT_JIS only, every page must still
// read as the CP932 conversion gives it.
TEST(Terminal, AnIconvWithoutCp932StillGivesEveryPageInUtf8) {
    const std::vector<std::string> pages = every_page_from(KISSMENU_PROGRAM_WITHOUT_CP932);
    const std::string want[] = {golden::page0, golden::page1, golden::page2};
    ASSERT_EQ(pages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string utf8 = converted(on_terminal(want[i]), "UTF-8");
        ASSERT_FALSE(utf8.empty());
        EXPECT_EQ(pages[i], utf8) << "page " << i;
    }
}

TEST(Terminal, OtherLocalesGetTheirOwnCharacterSet) {
    Locales locales;
    struct Case {
        const char* name;
        const char* source;
        const char* charmap;
        std::string want;
    };
    // A Latin-1 terminal cannot show Japanese: one "?" per character.
    const std::string latin1_prompt = "\t" + std::string(15, '?') + "99??? > ";
    const Case cases[] = {
        {"ja_JP.SJIS", "ja_JP", "SHIFT_JIS", on_terminal(golden::page0)},
        {"ja_JP.EUC-JP", "ja_JP", "EUC-JP", converted(on_terminal(golden::page0), "EUC-JP")},
        {"en_US.ISO-8859-1", "en_US", "ISO-8859-1", latin1_prompt},
    };
    int built = 0;
    for (const Case& c : cases) {
        if (!locales.build(c.name, c.source, c.charmap)) continue;
        ++built;
        const std::string page = first_page_under(c.name, locales.dir.path);
        if (c.want == latin1_prompt) {
            ASSERT_GE(page.size(), latin1_prompt.size());
            EXPECT_EQ(page.substr(page.size() - latin1_prompt.size()), latin1_prompt) << page;
            EXPECT_NE(page.find("\t 1.Ondrise?Tamsk?\r\n"), std::string::npos) << page;
            EXPECT_EQ(page.substr(0, erase_and_home.size()), erase_and_home);
        } else {
            EXPECT_EQ(page, c.want) << c.name;
        }
    }
    if (built == 0) GTEST_SKIP() << "localedef cannot build locales on this machine";
}

}  // namespace
