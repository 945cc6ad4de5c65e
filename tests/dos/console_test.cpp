// KISSMENU.COM at DOSBox's console, driven as a person would: DOSBox in a
// window of a virtual X server (Xvfb), lines typed into that window by
// xdotool, a KISS.BAT that appends its argument to LOG.TXT, and the screen
// read from the X server's framebuffer file after each line.
//
// How the screen is read: DOSBox shows the 80 x 25 text screen in a window
// of 640 x 400 pixels, 8 x 16 per character cell on a black background. A
// cell holds ink when any of its pixels is not black. The expected cells
// come from the page's bytes as the console lays them out (the erase homes
// the cursor, a line feed starts the next row, a tab goes to the next
// multiple of 8, every byte but the space leaves a glyph in code page 437);
// the cell behind the prompt, where the cursor blinks, may be either.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "golden.h"

namespace fs = std::filesystem;

namespace {

const std::string com_path = KISSMENU_DOS_COM;
const std::string dosbox_path = KISSMENU_DOSBOX;
const std::string xvfb_path = KISSMENU_XVFB;
const std::string xdotool_path = KISSMENU_XDOTOOL;

// Xvfb and DOSBox are each ended by `timeout` after this long, should this
// test itself be killed before it ends them.
constexpr int process_time_limit = 110;
// Each xdotool call, and each wait for the menu to act on a typed line.
constexpr int command_time_limit = 15;
constexpr std::chrono::seconds step_time_limit(15);
constexpr std::chrono::seconds display_time_limit(10);
constexpr std::chrono::milliseconds poll_interval(50);

constexpr int columns = 80;
constexpr int rows = 25;

// '#' a cell with ink, '.' one without, '?' either.
using Screen = std::array<std::string, rows>;

Screen expected_screen(const std::string& page) {
    Screen s;
    for (std::string& r : s) r.assign(columns, '.');
    const std::string erase = "\x1b[2J";
    int row = 0, col = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page.compare(i, erase.size(), erase) == 0) {
            for (std::string& r : s) r.assign(columns, '.');
            row = col = 0;
            i += erase.size() - 1;
        } else if (page[i] == '\n') {
            ++row;
            col = 0;
        } else if (page[i] == '\t') {
            col = (col / 8 + 1) * 8;
        } else {
            if (page[i] != ' ') s.at(row).at(col) = '#';
            ++col;
        }
    }
    s.at(row).at(col) = '?';
    return s;
}

bool matches(const Screen& expected, const Screen& seen) {
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            if (expected[r][c] != '?' && expected[r][c] != seen[r][c]) return false;
    return true;
}

std::string show(const Screen& s) {
    std::ostringstream out;
    for (int r = 0; r < rows; ++r) out << (r + 1 < 10 ? " " : "") << r + 1 << ' ' << s[r] << '\n';
    return out.str();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::uint32_t big_endian_32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

struct Window {
    int x = 0, y = 0, width = 0, height = 0;
};

// The cells of `window` as Xvfb's framebuffer file (XWD, 32 bits a pixel)
// holds them now; all '?' when the file cannot be read as such.
Screen screen_in(const fs::path& framebuffer, const Window& window) {
    Screen s;
    for (std::string& r : s) r.assign(columns, '?');
    const std::string fb = read_file(framebuffer);
    if (fb.size() < 100) return s;
    const std::uint32_t header_size = big_endian_32(fb, 0);
    const std::uint32_t width = big_endian_32(fb, 16);
    const std::uint32_t height = big_endian_32(fb, 20);
    const bool low_byte_first = big_endian_32(fb, 28) == 0;
    const std::uint32_t bits_per_pixel = big_endian_32(fb, 44);
    const std::uint32_t bytes_per_line = big_endian_32(fb, 48);
    const std::uint32_t colours = big_endian_32(fb, 76);
    const std::size_t pixels = static_cast<std::size_t>(colours) * 12 + header_size;
    if (bits_per_pixel != 32 || window.x + window.width > static_cast<int>(width) ||
        window.y + window.height > static_cast<int>(height) ||
        fb.size() < pixels + std::size_t{bytes_per_line} * height)
        return s;
    const int cell_w = window.width / columns;
    const int cell_h = window.height / rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            bool ink = false;
            for (int py = 0; py < cell_h && !ink; ++py)
                for (int px = 0; px < cell_w && !ink; ++px) {
                    // Blue, green, red and a pad byte, or the reverse.
                    const std::size_t at = (low_byte_first ? 0 : 1) + pixels +
                                           std::size_t(window.y + r * cell_h + py) * bytes_per_line +
                                           std::size_t(window.x + c * cell_w + px) * 4;
                    ink = fb[at] != 0 || fb[at + 1] != 0 || fb[at + 2] != 0;
                }
            s[r][c] = ink ? '#' : '.';
        }
    return s;
}

// A process in a process group of its own, ended by `timeout` after
// process_time_limit seconds at the latest; its output goes to `log`.
pid_t start(const std::vector<std::string>& argv, const fs::path& log, int keep_fd = -1) {
    std::vector<std::string> words = {"timeout", std::to_string(process_time_limit)};
    words.insert(words.end(), argv.begin(), argv.end());
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keep_fd) close(fd);
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void end(pid_t& pid) {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// True when `pid` ends within `limit`.
bool ends_within(pid_t& pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return true;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return false;
}

// Runs a short command under `timeout` and returns its standard output.
std::string output_of(const std::string& command) {
    const std::string bounded = "timeout " + std::to_string(command_time_limit) + " " + command;
    FILE* pipe = popen(bounded.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
    return out;
}

// The display number Xvfb writes to the descriptor given with -displayfd.
std::string display_from(int fd) {
    std::string number;
    pollfd p = {fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + display_time_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return number;
        number += c;
    }
    return "";
}

// Every launch's argument, as KISS.BAT appends it to LOG.TXT.
const std::string kiss_bat = "@ECHO OFF\r\nECHO %1>>LOG.TXT\r\n";
// Written by the batch that started the menu, once the menu has ended.
const std::string ended = "MENU ENDED";

std::string config(const fs::path& drive) {
    return "[sdl]\nusescancodes=false\n"
           "[cpu]\ncycles=max\n"
           "[mixer]\nnosound=true\n"
           "[speaker]\npcspeaker=false\n"
           "[autoexec]\n"
           "mount c \"" + drive.string() + "\"\nc:\nKISSMENU\nECHO " + ended + ">>LOG.TXT\nexit\n";
}

struct Console : testing::Test {
    static void SetUpTestSuite() {
        char pattern[] = "kissmenu-dosconsole-XXXXXX";
        const std::string base = (fs::temp_directory_path() / pattern).string();
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        root = name.data();
        drive = root / "C";
        fs::create_directories(drive);
        fs::create_directories(root / "fb");
        fs::copy_file(com_path, drive / "KISSMENU.COM");
        write_file(drive / "KISS.BAT", kiss_bat);
        write_file(root / "dosbox.conf", config(drive));

        int display_pipe[2];
        ASSERT_EQ(pipe(display_pipe), 0);
        xvfb = start({xvfb_path, "-displayfd", std::to_string(display_pipe[1]), "-screen", "0",
                      "800x600x24", "-fbdir", (root / "fb").string(), "-nolisten", "tcp"},
                     root / "xvfb.log", display_pipe[1]);
        close(display_pipe[1]);
        const std::string number = display_from(display_pipe[0]);
        close(display_pipe[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb gave no display:\n" << read_file(root / "xvfb.log");
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);

        // The emulator's own settings file kept out of the real home directory.
        setenv("HOME", root.c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        dosbox = start({dosbox_path, "-conf", (root / "dosbox.conf").string()}, root / "dosbox.log");

        window_id = output_of("'" + xdotool_path + "' search --sync --class dosbox 2>/dev/null");
        if (const auto line_end = window_id.find('\n'); line_end != std::string::npos)
            window_id.resize(line_end);
        ASSERT_FALSE(window_id.empty()) << "no DOSBox window:\n" << read_file(root / "dosbox.log");
        std::istringstream geometry(
            output_of("'" + xdotool_path + "' getwindowgeometry --shell " + window_id));
        for (std::string line; std::getline(geometry, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") window.x = value;
            if (key == "Y") window.y = value;
            if (key == "WIDTH") window.width = value;
            if (key == "HEIGHT") window.height = value;
        }
        // Xvfb draws the pointer into its framebuffer: out of the window with it.
        output_of("'" + xdotool_path + "' mousemove 799 599 2>/dev/null");
    }

    static void TearDownTestSuite() {
        end(dosbox);
        end(xvfb);
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }

    void SetUp() override {
        ASSERT_FALSE(window_id.empty());
        ASSERT_EQ(window.width, columns * 8) << "DOSBox's window is not the 640 x 400 of text mode";
        ASSERT_EQ(window.height, rows * 16) << "DOSBox's window is not the 640 x 400 of text mode";
    }

    static void type_line(const std::string& keys) {
        const std::string xdotool = "'" + xdotool_path + "' ";
        output_of(xdotool + "type --window " + window_id + " --delay 20 -- '" + keys + "' 2>/dev/null");
        output_of(xdotool + "key --window " + window_id + " Return 2>/dev/null");
    }

    static std::string log() { return read_file(drive / "LOG.TXT"); }

    static fs::path root, drive;
    static std::string display, window_id;
    static Window window;
    static pid_t xvfb, dosbox;
};

fs::path Console::root, Console::drive;
std::string Console::display, Console::window_id;
Window Console::window;
pid_t Console::xvfb = -1, Console::dosbox = -1;

std::string record(const std::string& argument) { return argument + "\r\n"; }

struct Step {
    const char* typed;          // one line, Enter after it; nullptr for the start
    const char* launched;       // the argument KISS.BAT is given, or nullptr
    int page;                   // the page on the screen afterwards
};

// One session, in order: each line is typed once the previous one has been
// acted on, and what KISS.BAT recorded must then be exactly the launches so
// far, so a number that should have been dropped shows up by the next step.
const Step session[] = {
    {nullptr, "Y_ETC\\Y_TITLE.CNF", 0},  // the title set, then the first page
    {"0 0", nullptr, 2},                 // two numbers on a line: two page turns at once
    {"0", nullptr, 0},
    {"0", nullptr, 1},
    {"30", "VELORA2.CNF", 1},            // any set from any page; the same page after it
    {"3 5", "NIMB_F\\", 1},              // a launch drops the rest of its line
    {"50 7", "Y_DRV_N\\", 1},            // no such set: painted again, then 7 at once
    {"12abc 5", "EBR_T\\", 1},           // letters after the number go with the rest
    {"-0", nullptr, 2},
    {"  007", "Y_DRV_N\\", 2},
};
// xdotool's keys reach DOSBox without their Shift, so nothing above needs it.

TEST_F(Console, TypedLinesActAsAtATerminalAndEveryPageFillsRowsOneTo21) {
    std::string launches;
    for (const Step& step : session) {
        SCOPED_TRACE(step.typed ? std::string("typed \"") + step.typed + "\"" : "at start");
        if (step.typed) type_line(step.typed);
        if (step.launched) launches += record(step.launched);

        const auto deadline = std::chrono::steady_clock::now() + step_time_limit;
        while (log() != launches && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(poll_interval);
        ASSERT_EQ(log(), launches);

        const Screen expected = expected_screen(golden::page(step.page));
        Screen seen = screen_in(root / "fb" / "Xvfb_screen0", window);
        while (!matches(expected, seen) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(poll_interval);
            seen = screen_in(root / "fb" / "Xvfb_screen0", window);
        }
        ASSERT_TRUE(matches(expected, seen))
            << "page " << step.page << " expected:\n" << show(expected) << "seen:\n" << show(seen);
        ASSERT_EQ(log(), launches);
    }

    // 99 ends the menu: nothing more runs, and the batch that started it
    // goes on and closes the emulator.
    type_line("99");
    const auto deadline = std::chrono::steady_clock::now() + step_time_limit;
    while (log() != launches + record(ended) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(poll_interval);
    EXPECT_EQ(log(), launches + record(ended));
    EXPECT_TRUE(ends_within(dosbox, step_time_limit));
}

const char* reason_to_skip() {
    if (com_path.empty()) return "KISSMENU.COM is not built here (see the configure output)";
    if (dosbox_path.empty()) return "dosbox was not found when the build was configured";
    if (xvfb_path.empty()) return "Xvfb was not found when the build was configured";
    if (xdotool_path.empty()) return "xdotool was not found when the build was configured";
    for (const std::string& p : {dosbox_path, xvfb_path, xdotool_path})
        if (!fs::exists(p)) return "a program the build found is no longer there";
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (const char* why = reason_to_skip()) {
        std::cout << "Skipped: " << why << "\n";
        return 77;
    }
    return RUN_ALL_TESTS();
}
