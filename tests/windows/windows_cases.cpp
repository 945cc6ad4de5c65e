// kissmenu.exe under Wine. This one program is three steps of a ctest run:
// --make-prefix makes a fresh Wine prefix, --run starts Wine once for all
// the piped cases (through cmd.exe redirections) and once for the console
// case (on a pseudo-terminal, which Wine turns into a console), and without
// options its tests check what the cases left behind. Only the case table,
// the harness and the checks live here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "golden.h"

namespace fs = std::filesystem;

namespace {

// Set by the build: the cross-built program, this suite's scratch directory
// in the build tree, and the tools.
const fs::path exe_path = KISSMENU_WINDOWS_EXE;
const fs::path ctrl_c_path = KISSMENU_CTRL_C_EXE;
const fs::path work_dir = KISSMENU_WINDOWS_WORK_DIR;
const char* const wine = KISSMENU_WINE;
const char* const wineserver = KISSMENU_WINESERVER;  // may be empty

fs::path prefix_dir() { return work_dir / "prefix"; }
fs::path cases_dir() { return work_dir / "cases"; }

using Clock = std::chrono::steady_clock;

// ---- The cases ----------------------------------------------------------

const std::string title = "Y_ETC\\Y_TITLE.CNF";

// What KISS.BAT writes to standard output: the same handle as the menu's, so
// its place among the pages shows whether the menu wrote out first.
std::string marker(const std::string& argument) { return "==KISS " + argument + "==\r\n"; }

// Records its argument, then puts the marker on standard output.
constexpr char kiss_bat[] =
    "@echo off\r\n"
    ">>args.txt echo %1\r\n"
    "echo ==KISS %1==\r\n";

// Text mode on Windows: each line feed of the menu's pages leaves as CR LF.
std::string crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const std::string page0 = crlf(golden::page0);
const std::string page1 = crlf(golden::page1);
const std::string page2 = crlf(golden::page2);

enum class Interpreter { usual, unset, unstartable };

struct PipedCase {
    const char* name;  // also its directory
    std::string input;
    Interpreter comspec;  // what COMSPEC names for the run
    std::string output;
    std::vector<std::string> viewer_arguments;
};

const std::vector<PipedCase>& piped_cases() {
    static const std::vector<PipedCase> cases = {
        {"PagesInTurn", "0\n0\n0\n99\n", Interpreter::usual,
         marker(title) + page0 + page1 + page2 + page0, {title}},
        {"LaunchesWriteOutFirst", "12\r\n30\r\n99\r\n", Interpreter::usual,
         marker(title) + page0 + marker("EBR_T\\") + page0 + marker("VELORA2.CNF") + page0,
         {title, "EBR_T\\", "VELORA2.CNF"}},
        {"RedirectedLineKeepsItsRest", "3 5\n99\n", Interpreter::usual,
         marker(title) + page0 + marker("NIMB_F\\") + page0 + marker("ZELV_P\\") + page0,
         {title, "NIMB_F\\", "ZELV_P\\"}},
        {"NinetyNineEndsMidLine", "0 99 12\n", Interpreter::usual,
         marker(title) + page0 + page1, {title}},
        {"EndOfInputAfterLastNumber", "0\n25", Interpreter::usual,
         marker(title) + page0 + page1 + marker(title) + page1, {title, title}},
        {"EmptyInput", "", Interpreter::usual, marker(title) + page0, {title}},
        // Letters, a fullwidth zero, a number past 16 bits, a lone sign.
        {"NoNumberRepaints", "abc\n\x82\x4f\n65537\n-\n99\n", Interpreter::usual,
         marker(title) + page0 + page0 + page0 + page0 + page0, {title}},
        {"NoComspec", "12\n0\n99\n", Interpreter::unset, page0 + page0 + page1, {}},
        {"ComspecNamesNoProgram", "12\n0\n99\n", Interpreter::unstartable,
         page0 + page0 + page1, {}},
    };
    return cases;
}

// The console case: "12 5" typed on one line runs entry 12 only, and each
// viewer sends Ctrl-C, which ends the viewer's batch but not the menu.
constexpr char console_case[] = "Console";
constexpr char console_kiss_bat[] =
    "@echo off\r\n"
    ">>args.txt echo %1\r\n"
    "echo ==KISS %1==\r\n"
    "..\\send_ctrl_c.exe\r\n"
    "echo ==NOT INTERRUPTED==\r\n";
const std::vector<std::string> console_lines = {"12 5\r", "99\r"};
// How the prompt and the menu-switch line look once converted for the
// terminal Wine renders its console on.
const std::string prompt_utf8 = "番号を選択してください（終了は99です）";
const std::string menu_switch_utf8 = "0.メニュー切り替え";

// ---- Files --------------------------------------------------------------

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> recorded_arguments(const fs::path& dir) {
    std::vector<std::string> lines;
    std::string all = read_file(dir / "args.txt");
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find("\r\n", start);
        if (end == std::string::npos) end = all.size();
        lines.push_back(all.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

void prepare_case_dir(const fs::path& dir, const char* viewer = kiss_bat) {
    fs::create_directories(dir);
    write_file(dir / "KISS.BAT", viewer);
}

// One batch runs every case in turn, each in its own directory; a case
// with COMSPEC changed has it put back after it.
std::string driver_batch() {
    std::string bat = "@echo off\r\nset KEPT_COMSPEC=%COMSPEC%\r\n";
    for (const PipedCase& c : piped_cases()) {
        if (c.comspec == Interpreter::unset) bat += "set COMSPEC=\r\n";
        if (c.comspec == Interpreter::unstartable) bat += "set COMSPEC=C:\\nowhere\\cmd.exe\r\n";
        bat += std::string("cd ") + c.name + "\r\n";
        bat += "..\\kissmenu.exe <in.txt >out.txt\r\n";
        bat += "cd ..\r\n";
        if (c.comspec != Interpreter::usual) bat += "set COMSPEC=%KEPT_COMSPEC%\r\n";
    }
    return bat;
}

// ---- Running Wine -------------------------------------------------------

void set_wine_environment() {
    setenv("WINEPREFIX", prefix_dir().c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    // No Mono or Gecko installer dialogs while the prefix is made.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // Nothing here needs a window; without a display Wine opens none.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void stop_wine() {
    if (wineserver[0] == '\0') return;
    const pid_t pid = fork();
    if (pid == 0) {
        execlp(wineserver, wineserver, "-k", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
}

// The child's whole process group is killed when the deadline passes.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
    while (Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        usleep(50 * 1000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

int make_prefix() {
    fs::remove_all(work_dir);
    fs::create_directories(prefix_dir());
    set_wine_environment();
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execlp(wine, wine, "cmd", "/c", "exit", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    const bool ended = wait_until(pid, start + std::chrono::seconds(180), status);
    std::printf("Wine prefix made in %.1f s\n", seconds_since(start));
    if (!ended) {
        std::printf("Wine did not finish making the prefix within 180 s\n");
        stop_wine();
        return 1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// Reads what the pseudo-terminal shows into `screen` until `expected` has
// appeared `count` times, the child has gone, or the deadline passes.
bool read_until(int fd, std::string& screen, const std::string& expected, std::size_t count,
                Clock::time_point deadline) {
    auto occurrences = [&] {
        std::size_t n = 0;
        for (std::size_t at = screen.find(expected); at != std::string::npos;
             at = screen.find(expected, at + 1))
            ++n;
        return n;
    };
    while (expected.empty() || occurrences() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return expected.empty();  // EIO: every process on the terminal has gone
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// The piped cases: one Wine start runs the driver batch, with no terminal.
bool run_piped_cases() {
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        if (chdir(cases_dir().c_str()) != 0) _exit(127);
        execlp(wine, wine, "cmd", "/c", "cases.bat", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    const bool on_time = wait_until(pid, start + std::chrono::seconds(120), status);
    std::printf("One Wine start ran the %zu piped cases in %.1f s\n", piped_cases().size(),
                seconds_since(start));
    if (!on_time) std::printf("The piped cases did not finish within 120 s\n");
    return on_time;
}

// The console case: the menu started by Wine on a pseudo-terminal, which
// Wine turns into the menu's console; the menu is the first process on it,
// so the Ctrl-C sent there reaches only it and the viewer's batch.
bool run_console_case() {
    // 80 by 25 holds a whole page.
    winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    // A raw terminal hands Wine each key as typed: a cooked one would turn
    // the Enter typed before Wine reads into a line feed, which its console
    // does not take for Enter.
    termios raw = {};
    cfmakeraw(&raw);
    int fd = -1;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::seconds(60);
    const pid_t pid = forkpty(&fd, nullptr, &raw, &size);
    if (pid < 0) return false;
    if (pid == 0) {
        if (chdir((cases_dir() / console_case).c_str()) != 0) _exit(127);
        execlp(wine, wine, "../kissmenu.exe", static_cast<char*>(nullptr));
        _exit(127);
    }

    // Wine drops what was typed before its console is set up, so each line
    // is typed only once the prompt it answers is on the screen. A prompt
    // that does not come is for the checks to report.
    std::string screen;
    bool prompted = true;
    for (std::size_t i = 0; i < console_lines.size() && prompted; ++i) {
        prompted = read_until(fd, screen, prompt_utf8, i + 1, deadline);
        if (prompted) prompted = write(fd, console_lines[i].data(), console_lines[i].size()) > 0;
    }
    if (prompted) read_until(fd, screen, "", 0, deadline);
    int status = 0;
    const bool on_time = wait_until(pid, prompted ? deadline : Clock::now(), status);
    close(fd);
    write_file(cases_dir() / "console.out", screen);
    std::printf("One Wine start ran the console case in %.1f s\n", seconds_since(start));
    if (!prompted) std::printf("The console case stopped before its last prompt\n");
    if (!on_time && prompted) std::printf("The console case did not end within 60 s\n");
    return on_time || !prompted;
}

int run_cases() {
    fs::remove_all(cases_dir());
    fs::create_directories(cases_dir());
    fs::copy_file(exe_path, cases_dir() / "kissmenu.exe");
    for (const PipedCase& c : piped_cases()) {
        prepare_case_dir(cases_dir() / c.name);
        write_file(cases_dir() / c.name / "in.txt", c.input);
    }
    fs::copy_file(ctrl_c_path, cases_dir() / "send_ctrl_c.exe");
    prepare_case_dir(cases_dir() / console_case, console_kiss_bat);
    write_file(cases_dir() / "cases.bat", driver_batch());
    set_wine_environment();

    const bool piped = run_piped_cases();
    const bool console = run_console_case();
    if (!piped || !console) stop_wine();
    return piped && console ? 0 : 1;
}

// ---- The checks ---------------------------------------------------------

class Piped : public testing::TestWithParam<PipedCase> {};

TEST_P(Piped, OutputAndLaunches) {
    const PipedCase& c = GetParam();
    const fs::path dir = cases_dir() / c.name;
    ASSERT_TRUE(fs::exists(dir / "out.txt")) << "the case did not run";
    EXPECT_EQ(read_file(dir / "out.txt"), c.output);
    EXPECT_EQ(recorded_arguments(dir), c.viewer_arguments);
}

INSTANTIATE_TEST_SUITE_P(Cases, Piped, testing::ValuesIn(piped_cases()),
                         [](const testing::TestParamInfo<PipedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(PipedBytes, PageStartsWithEraseAndCrLf) {
    const std::string out = read_file(cases_dir() / "PagesInTurn" / "out.txt");
    const std::string head = "\x1b\x5b\x32\x4a\x0d\x0a\x0d\x0a\x09\x20\x30\x2e";
    const std::size_t first_page = marker(title).size();
    ASSERT_GE(out.size(), first_page + head.size());
    EXPECT_EQ(out.substr(first_page, head.size()), head);
}

class ConsoleRun : public testing::Test {
protected:
    const std::string screen = read_file(cases_dir() / "console.out");
};

TEST_F(ConsoleRun, LaunchDiscardsTheRestOfTheTypedLine) {
    EXPECT_EQ(recorded_arguments(cases_dir() / console_case),
              (std::vector<std::string>{title, "EBR_T\\"}));
}

TEST_F(ConsoleRun, PageIsShownConvertedFromShiftJis) {
    EXPECT_NE(screen.find(menu_switch_utf8), std::string::npos) << screen;
    EXPECT_NE(screen.find(prompt_utf8), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\x81\x69"), std::string::npos) << "raw Shift-JIS on the screen";
}

TEST_F(ConsoleRun, CtrlCEndsTheViewerButNotTheMenu) {
    EXPECT_NE(screen.find("==KISS EBR_T\\=="), std::string::npos) << screen;
    EXPECT_EQ(screen.find("==NOT INTERRUPTED=="), std::string::npos)
        << "the viewer did not get Ctrl-C, so the case shows nothing";
}

TEST_F(ConsoleRun, ViewerRunsBetweenThePages) {
    const std::size_t title_at = screen.find("==KISS " + title + "==");
    const std::size_t first_prompt = screen.find(prompt_utf8);
    const std::size_t viewer_at = screen.find("==KISS EBR_T\\==");
    const std::size_t second_prompt = screen.find(prompt_utf8, first_prompt + 1);
    ASSERT_NE(title_at, std::string::npos);
    ASSERT_NE(viewer_at, std::string::npos);
    ASSERT_NE(second_prompt, std::string::npos);
    EXPECT_LT(title_at, first_prompt);
    EXPECT_LT(first_prompt, viewer_at);
    EXPECT_LT(viewer_at, second_prompt);
    EXPECT_EQ(screen.find(prompt_utf8, second_prompt + 1), std::string::npos)
        << "a page painted after 99";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--make-prefix") == 0) return make_prefix();
    if (argc == 2 && std::strcmp(argv[1], "--run") == 0) return run_cases();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
