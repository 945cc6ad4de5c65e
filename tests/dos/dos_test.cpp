// KISSMENU.COM run in DOSBox: every case below runs in one start of the
// emulator, in a directory of its own on a mounted temporary drive, with a
// KISS.BAT that records what it was given and marks where it ran in the
// menu's output.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "golden.h"

namespace fs = std::filesystem;

namespace {

const std::string com_path = KISSMENU_DOS_COM;
const std::string stack_com_path = KISSMENU_DOS_STACK_COM;
constexpr int stack_size = KISSMENU_DOS_STACK_SIZE;
const std::string dosbox_path = KISSMENU_DOSBOX;

// Every start of the emulator is killed after this many seconds; one start
// runs all cases in about a second.
constexpr int dosbox_time_limit = 60;

// DOS text: each line feed preceded by a carriage return.
std::string dos_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string page(int p) { return dos_text(golden::page(p)); }

// What KISS.BAT writes to its standard output for one launch.
std::string mark(const std::string& argument) { return "[KISS " + argument + "]\r\n"; }

// What KISS.BAT appends to ARGS.TXT for one launch.
std::string record(const std::string& argument) { return argument + "\r\n"; }

const std::string title = "Y_ETC\\Y_TITLE.CNF";
const std::string set_12 = "EBR_T\\";
const std::string set_30 = "VELORA2.CNF";

// The marker comes before the redirected lines: after a line with ">>",
// DOSBox's shell puts the console back as standard output, so anything
// later in the batch would miss the menu's redirected output.
const std::string kiss_bat =
    "@ECHO OFF\r\n"
    "ECHO [KISS %1]\r\n"
    "ECHO %1>>ARGS.TXT\r\n"
    "MEM>>MEM.TXT\r\n";

struct Case {
    const char* dir;        // 8.3, also the case's name
    const char* before;     // an autoexec line run before the menu, or ""
    std::string input;      // IN.TXT, the menu's standard input
    std::string output;     // OUT.TXT, the menu's standard output, byte for byte
    std::string records;    // ARGS.TXT: KISS.BAT's %1, one line per launch
};

const std::vector<Case> cases = {
    {"SESSION", "", "12\r\n0\r\n30\r\n0\r\n0\r\n99\r\n",
     mark(title) + page(0) + mark(set_12) + page(0) + page(1) + mark(set_30) + page(1) + page(2) +
         page(0),
     record(title) + record(set_12) + record(set_30)},
    {"ENDED", "", "12\r\n",
     mark(title) + page(0) + mark(set_12) + page(0),
     record(title) + record(set_12)},
    // Standard input is a file, so a launch leaves the rest of its line.
    {"SAMELINE", "", "12 0\r\n99\r\n",
     mark(title) + page(0) + mark(set_12) + page(0) + page(1),
     record(title) + record(set_12)},
    {"NOEOL", "", "0\r\n12",
     mark(title) + page(0) + page(1) + mark(set_12) + page(1),
     record(title) + record(set_12)},
    {"NOEOL99", "", "0\r\n99",
     mark(title) + page(0) + page(1),
     record(title)},
    // A file goes on after its Ctrl-Z; DOS programs stop reading there.
    {"CTRLZ", "", "12\r\n\x1a" "13\r\n99\r\n",
     mark(title) + page(0) + mark(set_12) + page(0),
     record(title) + record(set_12)},
    {"MEMMENU", "", "99\r\n", mark(title) + page(0), record(title)},
    // Last: the emulator's shell keeps COMSPEC as these set it for what follows.
    {"BADSHELL", "SET COMSPEC=C:\\NOSUCH.COM", "12\r\n0\r\n99\r\n",
     page(0) + page(0) + page(1), ""},
    {"NOSHELL", "SET COMSPEC=", "12\r\n0\r\n99\r\n", page(0) + page(0) + page(1), ""},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.dir; }

// The same batch with the same argument, started without the menu.
constexpr const char* memory_alone_dir = "MEMALONE";

// The measuring build of the program, given a session with launches and
// input it rejects; it adds its deepest stack use in hex to its output.
constexpr const char* stack_dir = "STACK";
const std::string stack_input = "12 5\r\n0\r\n30\r\n0\r\n0\r\nabc\r\n65537\r\n-7\r\n99\r\n";

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string autoexec(const fs::path& drive) {
    std::string s = "mount c \"" + drive.string() + "\"\nc:\n";
    s += std::string("cd \\") + memory_alone_dir + "\nCOMMAND /C KISS " + title + "\n";
    s += std::string("cd \\") + stack_dir + "\n\\KMSTACK.COM < IN.TXT > OUT.TXT\n";
    for (const Case& c : cases) {
        s += std::string("cd \\") + c.dir + "\n";
        if (c.before[0] != '\0') s += std::string(c.before) + "\n";
        s += "\\KISSMENU.COM < IN.TXT > OUT.TXT\n";
    }
    return s + "exit\n";
}

std::string config(const fs::path& drive) {
    return "[sdl]\nusescancodes=false\n"
           "[cpu]\ncycles=max\n"
           "[mixer]\nnosound=true\n"
           "[speaker]\npcspeaker=false\n"
           "[autoexec]\n" +
           autoexec(drive);
}

// "       623 Kb free conventional memory" from MEM; -1 when absent.
int free_conventional_kb(const std::string& mem_output) {
    std::istringstream lines(mem_output);
    for (std::string line; std::getline(lines, line);) {
        int kb = 0;
        if (line.find("free conventional memory") != std::string::npos &&
            std::sscanf(line.c_str(), " %d", &kb) == 1)
            return kb;
    }
    return -1;
}

// The one start of the emulator, before any test, and what it left behind.
struct DosboxRun : testing::Environment {
    void SetUp() override {
        char pattern[] = "kissmenu-dos-XXXXXX";
        const std::string base = (fs::temp_directory_path() / pattern).string();
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        root = name.data();
        drive = root / "C";
        fs::create_directories(drive);
        fs::copy_file(com_path, drive / "KISSMENU.COM");
        for (const Case& c : cases) {
            fs::create_directory(drive / c.dir);
            write_file(drive / c.dir / "IN.TXT", c.input);
            write_file(drive / c.dir / "KISS.BAT", kiss_bat);
        }
        fs::create_directory(drive / memory_alone_dir);
        write_file(drive / memory_alone_dir / "KISS.BAT", kiss_bat);
        fs::copy_file(stack_com_path, drive / "KMSTACK.COM");
        fs::create_directory(drive / stack_dir);
        write_file(drive / stack_dir / "IN.TXT", stack_input);
        write_file(drive / stack_dir / "KISS.BAT", kiss_bat);
        write_file(root / "dosbox.conf", config(drive));

        // Headless: no window, no sound device, and the emulator's own
        // settings file kept out of the real home directory.
        const std::string command = "HOME='" + root.string() +
                                    "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout " +
                                    std::to_string(dosbox_time_limit) + " '" + dosbox_path +
                                    "' -conf '" + (root / "dosbox.conf").string() + "' >'" +
                                    (root / "dosbox.log").string() + "' 2>&1";
        status = std::system(command.c_str());
    }

    void TearDown() override {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }

    static fs::path root, drive;
    static int status;
};

fs::path DosboxRun::root, DosboxRun::drive;
int DosboxRun::status = -1;

class Dos : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_EQ(DosboxRun::status, 0)
            << "DOSBox failed or ran out of time:\n" << read_file(DosboxRun::root / "dosbox.log");
    }
    const fs::path& drive = DosboxRun::drive;
};

TEST_P(Dos, OutputAndLaunchesByteForByte) {
    const Case& c = GetParam();
    EXPECT_EQ(read_file(drive / c.dir / "OUT.TXT"), c.output);
    EXPECT_EQ(read_file(drive / c.dir / "ARGS.TXT"), c.records);
}

INSTANTIATE_TEST_SUITE_P(Cases, Dos, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.dir; });

// Independent of the shared golden pages: each page as DOS writes it to a
// file starts with the erase sequence unchanged and CR LF line ends.
TEST_F(Dos, EveryPageStartsWithTheEraseAndCrLf) {
    const std::string out = read_file(drive / "SESSION" / "OUT.TXT");
    const std::string head = "\x1b\x5b\x32\x4a\x0d\x0a\x0d\x0a\x09\x20\x30\x2e";
    std::size_t pages = 0;
    for (auto at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1)) {
        EXPECT_EQ(out.compare(at, head.size(), head), 0) << "page at byte " << at;
        ++pages;
    }
    EXPECT_EQ(pages, 6u);
}

// The menu's resident size while a set runs: what MEM in KISS.BAT finds free
// without the menu, less what it finds when the menu started the batch.
TEST_F(Dos, StaysResidentInLessThan64Kb) {
    const int with_menu = free_conventional_kb(read_file(drive / "MEMMENU" / "MEM.TXT"));
    const int alone = free_conventional_kb(read_file(drive / memory_alone_dir / "MEM.TXT"));
    ASSERT_GT(with_menu, 0);
    ASSERT_GT(alone, 0);
    const int resident = alone - with_menu;
    std::cout << "KISSMENU.COM resident while a set runs: " << resident << " KB (MEM: " << alone
              << " KB free without the menu, " << with_menu << " KB under it; "
              << fs::file_size(com_path) << " bytes on disk)\n";
    RecordProperty("resident_kb", resident);
    EXPECT_GT(resident, 0);
    EXPECT_LE(resident, 64);
}

// The stack the program keeps must hold its deepest call chain and leave
// room for DOS and the interrupt handlers that run on it.
TEST_F(Dos, DeepestStackUseLeavesRoomForDos) {
    const std::string out = read_file(drive / stack_dir / "OUT.TXT");
    ASSERT_GE(out.size(), 4u);
    const std::string digits = out.substr(out.size() - 4);
    ASSERT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digits;
    const int used = std::stoi(digits, nullptr, 16);
    std::cout << "KISSMENU.COM deepest stack use: " << used << " of " << stack_size << " bytes\n";
    RecordProperty("stack_bytes", used);
    EXPECT_GT(used, 0);
    EXPECT_LE(used + 512, stack_size);
}

const char* reason_to_skip() {
    if (com_path.empty()) return "KISSMENU.COM is not built here (see the configure output)";
    if (dosbox_path.empty()) return "dosbox was not found when the build was configured";
    if (!fs::exists(dosbox_path)) return "dosbox is no longer where the build found it";
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (const char* why = reason_to_skip()) {
        std::cout << "Skipped: " << why << "\n";
        return 77;
    }
    testing::AddGlobalTestEnvironment(new DosboxRun);
    return RUN_ALL_TESTS();
}
