// The built program with standard input and output on pipes: the bytes it
// writes, the viewer it finds and the argument that viewer receives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "golden.h"
#include "harness.h"

namespace {

using e2e::Options;
using e2e::Result;

// A collection directory whose viewer prints "<argument>" on the menu's own
// standard output and records "$#|$1" in a file beside it. The markers show
// where in the output each launch happened, and so that held output was
// written out before it.
struct Collection {
    e2e::TempDir dir;
    // Initialised from dir, so dir has to stay declared before it.
    std::string record_path = dir / "record";

    explicit Collection(const std::string& then = "") {
        // The script records first, then prints the marker and runs `then` last, so an ending such
        // as "kill -KILL $$" can lose neither.
        e2e::write_viewer(dir.path, e2e::recording_viewer(record_path, "printf '<%s>' \"$1\"\n" + then));
    }
    std::string record() const { return e2e::read_file(record_path); }
    Options options() const {
        Options o;
        o.dir = dir.path;
        return o;
    }
    // Every run appends to the same record, so a test that compares record() takes a fresh
    // Collection for each run.
    Result run(const std::string& input) const { return e2e::run_piped(options(), input); }
};

std::string marker(const std::string& argument) { return "<" + argument + ">"; }
std::string recorded(const std::string& argument) { return "1|" + argument + "\n"; }

const std::string title = "Y_ETC\\Y_TITLE.CNF";

TEST(Piped, OutputAndLaunchesComeOutByteForByteInOrder) {
    const Collection c;
    const Result r = c.run("3\n0\n30\n0\n0\n99\n");
    ASSERT_TRUE(r.exited_with(0)) << r.status;
    EXPECT_EQ(r.output, marker(title) + golden::page0 + marker("NIMB_F\\") + golden::page0 +
                            golden::page1 + marker("VELORA2.CNF") + golden::page1 +
                            golden::page2 + golden::page0);
    EXPECT_EQ(c.record(), recorded(title) + recorded("NIMB_F\\") + recorded("VELORA2.CNF"));
    EXPECT_EQ(r.errors, "");
}

TEST(Piped, ArgumentsAreIgnored) {
    const Collection c;
    Options o = c.options();
    o.args = {"--help", "3", "-"};
    const Result r = e2e::run_piped(o, "99\n");
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.output, marker(title) + golden::page0);
    EXPECT_EQ(c.record(), recorded(title));
}

// The argument as the viewer receives it, for every set.
const char* const arguments[33] = {
    "Y_ETC\\Y_TITLE.CNF",
    "ONDR_T\\", "WIST_V\\", "NIMB_F\\", "TIF_G\\", "ZELV_P\\", "QUE_G\\", "Y_DRV_N\\",
    "ARV_P\\", "PEL_V\\", "PEL_N\\", "PEL_P\\", "EBR_T\\", "LUM_B\\", "LUM_T\\", "HARV_G\\",
    "MARV_P\\", "OSM_V\\", "OSM_5\\", "ARVI_J\\", "OMBR_P\\", "CASS_N\\", "KER_T\\", "DESS_G\\",
    "EBR_W\\", "Y_ETC\\Y_TITLE.CNF", "G_ALL.CNF", "DRAVIK.CNF", "VELORAT.CNF", "VELORA1.CNF",
    "VELORA2.CNF", "TOLLY.CNF", "C_DESS.CNF",
};

// The environment is the menu's, with KISSMENU_BINDIR naming the directory
// the running program stands in (a stale value is replaced).
TEST(Piped, TheViewerGetsOneArgumentWithItsBackslashesAndTheMenusEnvironment) {
    e2e::TempDir dir;
    // The bare name "record" also checks that the viewer runs in the menu's current directory;
    // from anywhere else the file would not turn up in dir.
    e2e::write_viewer(dir.path, "printf '%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$KISSMENU_PROBE\" "
                                "\"$KISSMENU_BINDIR\" >> record");
    Options o;
    o.dir = dir.path;
    // The space, the backslash and the dollar show whether the value arrives unaltered.
    o.set_env["KISSMENU_PROBE"] = "a b\\c$";
    o.set_env["KISSMENU_BINDIR"] = "/stale";
    const std::string program_dir =
        std::filesystem::canonical(e2e::program_path()).parent_path().string();
    std::string input, want;
    // Set 0 gets no input line because it opens by itself at the start, and typing 0 would turn
    // the page. So 32 numbers are typed and 33 lines expected; for n = 3 the line begins
    // 1|NIMB_F\|a b\c$| and ends with the program's directory.
    for (int n = 0; n <= 32; ++n) {
        if (n > 0) input += std::to_string(n) + "\n";
        want += std::string("1|") + arguments[n] + "|a b\\c$|" + program_dir + "\n";
    }
    const Result r = e2e::run_piped(o, input + "99\n");
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(e2e::read_file(dir / "record"), want);
}

// Where a viewer stands decides which one runs: the current directory
// first, then PATH; a file that cannot be run is passed over.
TEST(Piped, TheViewerIsFoundInTheCurrentDirectoryFirstThenOnPath) {
    enum Here { none, runnable, not_runnable, a_directory };
    struct Case {
        Here here;
        bool on_path;
        std::string ran;  // "here", "path" or nothing
    };
    const Case cases[] = {
        {runnable, true, "here"},     {runnable, false, "here"},
        {none, true, "path"},         {not_runnable, true, "path"},
        {a_directory, true, "path"},  {none, false, ""},
        {not_runnable, false, ""},    {a_directory, false, ""},
    };
    for (const Case& c : cases) {
        e2e::TempDir dir;
        const std::string bin = dir / "bin";
        e2e::make_dir(bin);
        const std::string record = dir / "record";
        if (c.here == runnable || c.here == not_runnable)
            e2e::write_viewer(dir.path, "echo here:$1 >> " + record);
        // write_viewer makes the script executable, so the execute bits have to be taken away
        // afterwards.
        if (c.here == not_runnable) chmod((dir / "KISS").c_str(), 0644);
        if (c.here == a_directory) e2e::make_dir(dir / "KISS");
        if (c.on_path) e2e::write_viewer(bin, "echo path:$1 >> " + record);
        Options o;
        o.dir = dir.path;
        // "empty" is never created, so the search has to go on past a PATH entry that does not
        // exist. The scripts themselves need nothing from PATH, as echo is built into sh.
        o.set_env["PATH"] = dir / "empty" + ":" + bin;
        const Result r = e2e::run_piped(o, "31\n99\n");
        const std::string want =
            c.ran.empty() ? "" : c.ran + ":Y_ETC\\Y_TITLE.CNF\n" + c.ran + ":TOLLY.CNF\n";
        EXPECT_TRUE(r.exited_with(0)) << c.here << c.on_path;
        EXPECT_EQ(e2e::read_file(record), want) << c.here << c.on_path;
        // These viewers write only to the record, so the output is the same whether or not one
        // ran: a page after the title and a page after 31.
        EXPECT_EQ(r.output, golden::page0 + golden::page0) << c.here << c.on_path;
        EXPECT_EQ(r.errors, "") << "no message of its own: " << c.here << c.on_path;
    }
}

TEST(Piped, WithNoViewerAnywhereEveryLaunchReturnsAtOnce) {
    e2e::TempDir dir;
    Options o;
    o.dir = dir.path;
    o.unset_env = {"PATH"};
    const Result without_path = e2e::run_piped(o, "5\n0\n30\n99\n");
    // PATH is still listed in unset_env, but child_environment adds the set_env values last, so
    // the child gets this one.
    o.set_env["PATH"] = dir / "nowhere";
    const Result empty_path = e2e::run_piped(o, "5\n0\n30\n99\n");
    for (const Result* r : {&without_path, &empty_path}) {
        EXPECT_TRUE(r->exited_with(0));
        EXPECT_EQ(r->output, golden::page0 + golden::page0 + golden::page1 + golden::page1);
        EXPECT_EQ(r->errors, "");
    }
}

// However the viewer ends, the menu comes back and goes on.
TEST(Piped, AViewerThatFailsOrIsKilledChangesNothing) {
    // `$$` is the viewer shell's own pid, so the signal goes to the viewer and not to the menu.
    for (const char* ending : {"exit 1", "exit 255", "kill -KILL $$", "kill -TERM $$",
                               "kill -SEGV $$", "kill -INT $$", "kill -QUIT $$"}) {
        const Collection c(ending);
        const Result r = c.run("3\n0\n30\n99\n");
        EXPECT_TRUE(r.exited_with(0)) << ending << " " << r.status;
        EXPECT_EQ(r.output, marker(title) + golden::page0 + marker("NIMB_F\\") + golden::page0 +
                                golden::page1 + marker("VELORA2.CNF") + golden::page1)
            << ending;
        EXPECT_EQ(c.record(), recorded(title) + recorded("NIMB_F\\") + recorded("VELORA2.CNF"))
            << ending;
    }
}

// Bad input paints the same page again; the end of input ends the menu as
// 99 does, with status 0, whatever was read before it.
TEST(Piped, BadInputRepaintsAndTheEndOfInputEnds) {
    const std::string zeros(100000, '0');
    struct Case {
        std::string input;
        std::string output;  // after the title's marker
        std::vector<std::string> opened;
    };
    // A last line without a newline still counts, as "5" shows. Cut to 16 bits, 65537 would become
    // 1 and open ONDR_T\; it must only repaint. Leading zeros do not matter: the long line ending
    // in 7 opens set 7, and 099 ends the menu, so the -0 after it has no effect. In the last case
    // 0, -0 and the row of zeros each turn the page: 1, 2 and back to 0.
    const Case cases[] = {
        {"", golden::page0, {}},
        {"5", golden::page0 + marker("ZELV_P\\") + golden::page0, {"ZELV_P\\"}},
        {"12\nabc\n", golden::page0 + marker("EBR_T\\") + golden::page0 + golden::page0,
         {"EBR_T\\"}},
        {"65537\n-32769\n\x82\x50\n+\n", golden::page0 + golden::page0 + golden::page0 +
                                             golden::page0 + golden::page0, {}},
        {zeros + "7\n099\n-0\n", golden::page0 + marker("Y_DRV_N\\") + golden::page0, {"Y_DRV_N\\"}},
        {"0\n-0\n" + zeros + "\n", golden::page0 + golden::page1 + golden::page2 + golden::page0, {}},
    };
    for (const Case& c : cases) {
        const Collection coll;
        const Result r = coll.run(c.input);
        std::string record = recorded(title);
        for (const std::string& a : c.opened) record += recorded(a);
        // Shortened so that a failure message does not carry 100,000 zeros.
        const std::string shown = c.input.size() > 30 ? c.input.substr(0, 30) + "..." : c.input;
        EXPECT_TRUE(r.exited_with(0)) << shown;
        EXPECT_EQ(r.output, marker(title) + c.output) << shown;
        EXPECT_EQ(coll.record(), record) << shown;
    }
}

TEST(Piped, StandardInputThatIsClosedOrUnreadableEndsTheMenu) {
    const Collection c;
    const std::string dir_path = c.dir.path;
    // run_piped has already put its pipe on descriptor 0 when these run, so each one takes the
    // pipe's place. Reading fails on the closed descriptor and on the directory, while /dev/null
    // is at its end at once; all three must end the menu with status 0.
    const std::vector<std::function<void()>> inputs = {
        [] { close(0); },
        [dir_path] {
            const int fd = open(dir_path.c_str(), O_RDONLY | O_DIRECTORY);
            dup2(fd, 0);
        },
        [] {
            const int fd = open("/dev/null", O_RDONLY);
            dup2(fd, 0);
        },
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Options o = c.options();
        o.in_child = inputs[i];
        const Result r = e2e::run_piped(o, "");
        EXPECT_TRUE(r.exited_with(0)) << i;
        EXPECT_EQ(r.output, marker(title) + golden::page0) << i;
    }
}

}  // namespace
