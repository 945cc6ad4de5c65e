// The built program when its surroundings fail: standard streams closed or
// pointing at the wrong thing, no search path, viewers that cannot start,
// viewers that hang or leave the terminal changed, lines of several MB, a
// run in the background of a shell, a terminal that hangs up.
// Every run is time-bounded by the harness.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::Options;

const std::string erase = "\x1b[2J";
const std::string utf8_prompt = "\t番号を選択してください（終了は99です） > ";

// What the recording viewer writes for one start: argument count, argument.
const std::string title = "1|Y_ETC\\Y_TITLE.CNF";
const std::string entry_3 = "1|NIMB_F\\";
const std::string entry_4 = "1|TIF_G\\";
const std::string entry_5 = "1|ZELV_P\\";
const std::string entry_7 = "1|Y_DRV_N\\";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// A collection directory with a bin/ directory for PATH beside it.
struct Collection {
    e2e::TempDir dir;
    std::string record_path = dir / "record";
    std::string bin = dir / "bin";
    Collection() { e2e::make_dir(bin); }
    std::vector<std::string> launched() const { return lines_of(e2e::read_file(record_path)); }
    std::string recording() const { return e2e::recording_viewer(record_path); }
};

// ---- Piped runs: standard streams, PATH and viewers that cannot start ----

enum class Streams { pipes, stdin_closed, stdin_directory, stdout_full, stdout_closed,
                     stdout_reader_gone };
enum class Viewer { in_collection, on_path_only, directory, directory_and_on_path, no_run_bit,
                    missing_interpreter, no_interpreter_line };
enum class PathVar { bin, unset, empty };

struct PipedFault {
    const char* name;
    Streams streams;
    Viewer viewer;
    PathVar path;
    const char* input;
    std::vector<std::string> launched;
    std::size_t pages;  // as captured; 0 when standard output goes elsewhere
};

const PipedFault piped_faults[] = {
    {"stdin not open", Streams::stdin_closed, Viewer::in_collection, PathVar::bin, "", {title}, 1},
    {"stdin a directory", Streams::stdin_directory, Viewer::in_collection, PathVar::bin, "",
     {title}, 1},
    {"stdout to /dev/full", Streams::stdout_full, Viewer::in_collection, PathVar::bin,
     "4\n0\n5\n99\n", {title, entry_4, entry_5}, 0},
    {"stdout not open", Streams::stdout_closed, Viewer::in_collection, PathVar::bin,
     "4\n0\n5\n99\n", {title, entry_4, entry_5}, 0},
    {"stdout a pipe nobody reads", Streams::stdout_reader_gone, Viewer::in_collection,
     PathVar::bin, "4\n0\n5\n99\n", {title, entry_4, entry_5}, 0},
    {"PATH unset", Streams::pipes, Viewer::on_path_only, PathVar::unset, "4\n99\n", {}, 2},
    {"PATH empty", Streams::pipes, Viewer::on_path_only, PathVar::empty, "4\n99\n", {}, 2},
    {"PATH unset, viewer in the collection", Streams::pipes, Viewer::in_collection,
     PathVar::unset, "4\n99\n", {title, entry_4}, 2},
    {"KISS a directory", Streams::pipes, Viewer::directory, PathVar::bin, "4\n99\n", {}, 2},
    {"KISS a directory, viewer on PATH", Streams::pipes, Viewer::directory_and_on_path,
     PathVar::bin, "4\n99\n", {title, entry_4}, 2},
    {"KISS without run bit", Streams::pipes, Viewer::no_run_bit, PathVar::bin, "4\n99\n", {}, 2},
    {"KISS a script whose interpreter is missing", Streams::pipes, Viewer::missing_interpreter,
     PathVar::bin, "4\n99\n", {}, 2},
    {"KISS a script with no interpreter line", Streams::pipes, Viewer::no_interpreter_line,
     PathVar::bin, "4\n99\n", {}, 2},
};

void place_viewer(const Collection& c, Viewer v) {
    const std::string kiss = c.dir / "KISS";
    switch (v) {
        case Viewer::in_collection: e2e::write_viewer(c.dir.path, c.recording()); break;
        case Viewer::on_path_only: e2e::write_viewer(c.bin, c.recording()); break;
        case Viewer::directory: e2e::make_dir(kiss); break;
        case Viewer::directory_and_on_path:
            e2e::make_dir(kiss);
            e2e::write_viewer(c.bin, c.recording());
            break;
        case Viewer::no_run_bit: e2e::write_file(kiss, "#!/bin/sh\n" + c.recording(), false); break;
        case Viewer::missing_interpreter:
            e2e::write_file(kiss, "#!/nonexistent/sh\n" + c.recording(), true);
            break;
        case Viewer::no_interpreter_line: e2e::write_file(kiss, c.recording(), true); break;
    }
}

// Runs in the child just before its exec: descriptors are async-signal-safe
// to juggle there.
void rearrange_streams(Streams s) {
    switch (s) {
        case Streams::pipes: break;
        case Streams::stdin_closed: close(STDIN_FILENO); break;
        case Streams::stdin_directory: {
            const int fd = open(".", O_RDONLY | O_DIRECTORY);
            dup2(fd, STDIN_FILENO);
            close(fd);
            break;
        }
        case Streams::stdout_full: {
            const int fd = open("/dev/full", O_WRONLY);
            dup2(fd, STDOUT_FILENO);
            close(fd);
            break;
        }
        case Streams::stdout_closed: close(STDOUT_FILENO); break;
        case Streams::stdout_reader_gone: {
            int p[2];
            if (pipe(p) != 0) _exit(125);
            close(p[0]);
            dup2(p[1], STDOUT_FILENO);
            close(p[1]);
            break;
        }
    }
}

TEST(Faults, PipedRunsEndAndLaunchOnlyWhatCanRun) {
    for (const PipedFault& f : piped_faults) {
        SCOPED_TRACE(f.name);
        const Collection c;
        place_viewer(c, f.viewer);
        Options o;
        o.dir = c.dir.path;
        o.timeout_seconds = 10;
        o.unset_env = {"LC_ALL", "LANG"};
        if (f.path == PathVar::bin) o.set_env["PATH"] = c.bin;
        if (f.path == PathVar::empty) o.set_env["PATH"] = "";
        if (f.path == PathVar::unset) o.unset_env.push_back("PATH");
        const Streams streams = f.streams;
        o.in_child = [streams] { rearrange_streams(streams); };

        const e2e::Result r = e2e::run_piped(o, f.input);
        EXPECT_TRUE(r.exited_with(0)) << "status " << r.status << (r.timed_out ? ", timed out" : "");
        EXPECT_EQ(e2e::count_of(r.output, erase), f.pages);
        EXPECT_EQ(c.launched(), f.launched);
        EXPECT_EQ(r.errors, "") << "the menu has no message of its own";
    }
}

// ---- One line of several MB: the right result, and no memory for it ----

struct LongLine {
    const char* name;
    std::string input;
    std::vector<std::string> launched;
    std::size_t pages;
};

constexpr std::size_t mb4 = 4u << 20;

long peak_kib(const Collection& c, const std::string& input, e2e::Result& r) {
    const std::string peak_path = c.dir / "peak";
    Options o;
    o.dir = c.dir.path;
    o.timeout_seconds = 30;
    o.set_env["PATH"] = c.bin;
    o.program = PEAK_MEMORY;
    o.args = {peak_path, e2e::program_path()};
    r = e2e::run_piped(o, input);
    return std::strtol(e2e::read_file(peak_path).c_str(), nullptr, 10);
}

TEST(Faults, LinesOfSeveralMegabytesReadRightInFixedMemory) {
    const LongLine lines[] = {
        {"zeros before a 7", std::string(mb4, '0') + "7\n99\n", {title, entry_7}, 2},
        {"spaces before a 7", std::string(mb4, ' ') + "7\n99\n", {title, entry_7}, 2},
        {"a number of 4M digits", std::string(mb4, '9') + "\n3\n99\n", {title, entry_3}, 3},
        {"a word of 4M letters", std::string(mb4, 'x') + " 7\n99\n", {title, entry_7}, 3},
    };
    const Collection small;
    e2e::write_viewer(small.dir.path, small.recording());
    e2e::Result r;
    const long baseline = peak_kib(small, "7\n99\n", r);
    ASSERT_TRUE(r.exited_with(0));
    ASSERT_GT(baseline, 0);

    for (const LongLine& l : lines) {
        SCOPED_TRACE(l.name);
        const Collection c;
        e2e::write_viewer(c.dir.path, c.recording());
        const long peak = peak_kib(c, l.input, r);
        EXPECT_TRUE(r.exited_with(0)) << "status " << r.status << (r.timed_out ? ", timed out" : "");
        EXPECT_EQ(e2e::count_of(r.output, erase), l.pages);
        EXPECT_EQ(c.launched(), l.launched);
        // The line is 4 MiB; holding even a quarter of it would show.
        EXPECT_LT(peak, baseline + 1024) << "peak " << peak << " KiB, short input " << baseline;
    }
}

// ---- At a terminal: viewers that hang, and viewers that leave it changed ----

Options terminal_options(const Collection& c) {
    Options o;
    o.dir = c.dir.path;
    o.timeout_seconds = 30;
    o.set_env["LANG"] = "C.UTF-8";
    o.set_env["TERM"] = "xterm";
    o.set_env["PATH"] = c.bin + ":/usr/bin:/bin";
    o.unset_env = {"LC_ALL", "LC_CTYPE"};
    return o;
}

TEST(Faults, CtrlCEndsAHangingViewerAndTheMenuComesBack) {
    const Collection c;
    e2e::write_viewer(c.dir.path, c.recording() + "echo VIEWER-UP\nexec sleep 600\n");
    e2e::Pty pty;
    ASSERT_TRUE(e2e::start_pty(pty, terminal_options(c)));
    for (std::size_t n = 1; n <= 2; ++n) {
        ASSERT_TRUE(e2e::wait_for(pty, "VIEWER-UP", 10, 0, n)) << pty.output;
        e2e::type(pty, "\x03");
        ASSERT_TRUE(e2e::wait_for(pty, utf8_prompt, 10, 0, n)) << pty.output;
        if (n == 1) e2e::type(pty, "4\r");
    }
    e2e::type(pty, "99\r");
    EXPECT_TRUE(e2e::wait_exit(pty, 10));
    EXPECT_TRUE(WIFEXITED(pty.status) && WEXITSTATUS(pty.status) == 0) << pty.status;
    EXPECT_EQ(c.launched(), (std::vector<std::string>{title, entry_4}));
}

struct ModeChange {
    const char* name;
    const char* viewer_args;
};

const ModeChange mode_changes[] = {
    {"raw, no echo", "raw"},
    {"non-blocking reads", "nonblock"},
    {"both", "raw nonblock"},
};

// After the viewer, the page must arrive as the terminal normally shows it
// (line feeds sent as CR LF), what is typed must echo, and the menu must
// wait for a line rather than find nothing and end.
TEST(Faults, ViewerLeavingTheTerminalChangedGetsTheMenuBackWhole) {
    for (const ModeChange& m : mode_changes) {
        SCOPED_TRACE(m.name);
        const Collection c;
        e2e::write_viewer(c.dir.path, c.recording() + "exec '" + std::string(CARELESS_VIEWER) +
                                          "' " + m.viewer_args + "\n");
        e2e::Pty pty;
        ASSERT_TRUE(e2e::start_pty(pty, terminal_options(c)));
        ASSERT_TRUE(e2e::wait_for(pty, utf8_prompt, 10)) << pty.output;
        const std::size_t page_at = pty.output.rfind(erase);
        ASSERT_NE(page_at, std::string::npos);
        EXPECT_NE(pty.output.find("\r\n\r\n\t 0.", page_at), std::string::npos)
            << "line ends not back to CR LF: " << pty.output.substr(page_at, 40);

        e2e::settle(pty, 0.3);
        const std::size_t typed_at = pty.output.size();
        e2e::type(pty, "4\r");
        ASSERT_TRUE(e2e::wait_for(pty, utf8_prompt, 10, 0, 2)) << pty.output;
        EXPECT_EQ(pty.output.substr(typed_at, 1), "4") << "what is typed does not echo";
        e2e::type(pty, "99\r");
        EXPECT_TRUE(e2e::wait_exit(pty, 10));
        EXPECT_EQ(c.launched(), (std::vector<std::string>{title, entry_4}));
    }
}

// Started in the background of a shell with job control, input from a file,
// output to the terminal: writing there is allowed, and putting the
// terminal's modes back after a launch must not stop the menu (SIGTTOU).
TEST(Faults, InTheBackgroundAtATerminalTheMenuRunsToItsEnd) {
    const Collection c;
    e2e::write_viewer(c.dir.path, c.recording());
    e2e::write_file(c.dir / "input", "4\n99\n");
    Options o = terminal_options(c);
    o.program = "/bin/sh";
    o.args = {"-c", "set -m; '" + e2e::program_path() +
                        "' <input & wait $!; echo \"MENU-ENDED $?\""};
    e2e::Pty pty;
    ASSERT_TRUE(e2e::start_pty(pty, o));
    EXPECT_TRUE(e2e::wait_for(pty, "MENU-ENDED 0", 10)) << pty.output;
    e2e::wait_exit(pty, 5);
    EXPECT_EQ(c.launched(), (std::vector<std::string>{title, entry_4}));
}

// A job-control program as the viewer: it makes its own process group the
// terminal's foreground group and ends without giving it back. The menu, here
// the leader of the terminal's session as under `xterm -e` or `ssh -t`, must
// take the foreground back rather than find its next read failing and end.
TEST(Faults, AViewerThatKeepsTheForegroundLeavesTheMenuReading) {
    const Collection c;
    e2e::write_viewer(c.dir.path, c.recording() + "exec '" + std::string(CARELESS_VIEWER) +
                                      "' foreground\n");
    e2e::Pty pty;
    ASSERT_TRUE(e2e::start_pty(pty, terminal_options(c)));
    ASSERT_TRUE(e2e::wait_for(pty, utf8_prompt, 10)) << pty.output;
    e2e::type(pty, "4\r");
    EXPECT_TRUE(e2e::wait_for(pty, utf8_prompt, 10, 0, 2)) << pty.output;
    e2e::type(pty, "99\r");
    EXPECT_TRUE(e2e::wait_exit(pty, 10));
    EXPECT_TRUE(WIFEXITED(pty.status) && WEXITSTATUS(pty.status) == 0) << pty.status;
    EXPECT_EQ(c.launched(), (std::vector<std::string>{title, entry_4}));
}

bool has_word(const std::string& text, const std::string& word) {
    const std::string spaced = " " + text + " ";
    for (const char* gap : {" ", "\n"}) {
        for (const char* after : {" ", "\n", ";"}) {
            if (spaced.find(gap + word + after) != std::string::npos) return true;
        }
    }
    return false;
}

// `kissmenu < numbers &` from an interactive shell while a foreground
// program sets the terminal's modes for itself during a viewer: the menu,
// in the background, must leave them as that program set them, and send
// the foreground job's screen none of its display resets.
TEST(Faults, InTheBackgroundOfAShellTheForegroundJobKeepsItsTerminal) {
    const Collection c;
    e2e::write_viewer(c.dir.path, c.recording() + "sleep 2\n");
    e2e::write_file(c.dir / "input", "4\n99\n");
    Options o = terminal_options(c);
    if (!e2e::use_interactive_shell(o)) GTEST_SKIP() << "no bash for an interactive shell";
    o.timeout_seconds = 40;
    e2e::Pty pty;
    ASSERT_TRUE(e2e::start_pty(pty, o));
    ASSERT_TRUE(e2e::wait_for(pty, "SHELL> ", 10)) << pty.output;
    // The modes change half a second into the title set's viewer, and are
    // read back after both viewers have ended.
    e2e::type(pty, "'" + e2e::program_path() + "' <input & menu=$!; sleep 0.5; "
                   "stty -icanon -echo; sleep 5; stty -a >after; stty sane; "
                   "wait $menu; echo MENU-ENDED-$?\r");
    ASSERT_TRUE(e2e::wait_for(pty, "MENU-ENDED-0", 20)) << pty.output;
    const std::string after = e2e::read_file(c.dir / "after");
    EXPECT_TRUE(has_word(after, "-icanon") && has_word(after, "-echo")) << after;
    EXPECT_EQ(c.launched(), (std::vector<std::string>{title, entry_4}));
    EXPECT_EQ(pty.output.find("\x1b[?1;9;1000"), std::string::npos) << "display reset sent";
    e2e::type(pty, "exit\r");
    e2e::wait_exit(pty, 5);
}

// The terminal goes away while the menu waits (a closed window, a dropped
// line). Under nohup the hang-up signal is ignored, so the read fails
// instead: that must end the menu as at end of input, not spin.
TEST(Faults, ATerminalThatHangsUpUnderNohupEndsTheMenu) {
    const Collection c;
    e2e::write_viewer(c.dir.path, c.recording());
    Options o = terminal_options(c);
    o.in_child = [] { signal(SIGHUP, SIG_IGN); };
    e2e::Pty pty;
    ASSERT_TRUE(e2e::start_pty(pty, o));
    ASSERT_TRUE(e2e::wait_for(pty, utf8_prompt, 10)) << pty.output;
    close(pty.master);
    pty.master = -1;
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(pty.pid, &status, WNOHANG) == pty.pid;
        if (!ended) usleep(10000);
    }
    ASSERT_TRUE(ended) << "the menu did not end within 5 s";
    pty.ended = true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(c.launched(), (std::vector<std::string>{title}));
}

}  // namespace
