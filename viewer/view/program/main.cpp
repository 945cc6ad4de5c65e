// kissmenu-view's start: reads the arguments and the configuration with
// the files it names, then writes a PNG or shows the doll at the terminal.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "kiss/doll.h"
#include "kiss/fkiss.h"
#include "png_file.h"
#include "script.h"
#include "shelf_reading.h"
#include "show.h"
#include "files.h"
#include "terminal.h"

namespace {

constexpr const char* usage =
    "usage: kissmenu-view [--set N] [--png FILE] [--mode MODE] [--cnf NAME] [--save-dir DIR]\n"
    "                     CONFIG.CNF|SET-DIRECTORY|ARCHIVE\n"
    "       kissmenu-view --help | --version\n"
    "  MODE: kitty, iterm2, sixel, truecolor, 256, 16, or auto: as found, and say why\n"
    "        (else KISSMENU_VIEW_MODE, else as found)\n";

constexpr const char* help_text =
    "Shows a KiSS paper doll in the terminal: 0-9 pick a set, the mouse drags,\n"
    "? or F1 lists every key, q closes.\n"
    "  --set N         start with set N (0 to 9)\n"
    "  --png FILE      write the set's playfield 1:1 as a PNG and end\n"
    "  --mode MODE     how the picture is drawn\n"
    "  --cnf NAME      which configuration of a set directory or archive\n"
    "  --save-dir DIR  where the s key saves pictures (else the current directory)\n"
    "  --help, --version\n";

constexpr int most_answer_wait_ms = 5000;

struct Options {
    int set = -1;  // -1: the doll's first set
    std::string png;
    std::optional<terminal::Mode> mode;
    bool detect = false;  // --mode auto: as found, whatever KISSMENU_VIEW_MODE says, and said at the end
    std::string save_dir;
    std::string config;
    std::string cnf;  // which configuration of a directory; empty: its first
    bool help = false;
    bool version = false;
};

// The length of the character at text[i] when it is UTF-8 and no control
// character (C0, DEL, C1), else 0.
std::size_t shown_length(const std::string& text, std::size_t i) {
    const auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char u = at(i);
    if (u < 0x80) return u >= 0x20 && u != 0x7f ? 1 : 0;
    const std::size_t n = (u >> 5) == 6 ? 2 : (u >> 4) == 14 ? 3 : (u >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xc0) != 0x80) return 0;
    }
    return u == 0xc2 && at(i + 1) < 0xa0 ? 0 : n;
}

// The text with what a terminal would act on as '?': names in a message may
// come from a downloaded archive or directory.
std::string printable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = shown_length(text, i);
        if (n == 0) {
            out.push_back('?');
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "kissmenu-view: %s\n", printable(what).c_str());
    return 2;
}

std::optional<int> parse_set(std::string_view s) {
    if (s.size() != 1 || s[0] < '0' || s[0] > '9') return std::nullopt;
    return s[0] - '0';
}

// Reads the value of an option that takes one into `o`; an empty result when
// it is good, else what is wrong with it.
std::string read_value(std::string_view option, const char* value, Options& o) {
    if (option == "--set") {
        std::optional<int> set = parse_set(value);
        if (!set) return "--set takes a set from 0 to 9";
        o.set = *set;
    } else if (option == "--png") {
        o.png = value;
        if (o.png.empty()) return "--png needs a file name";
    } else if (option == "--cnf") {
        o.cnf = value;
        if (o.cnf.empty()) return "--cnf needs a configuration's name";
    } else if (option == "--mode") {
        o.detect = std::string_view(value) == "auto";
        o.mode = terminal::parse_mode(value);
        if (!o.mode && !o.detect) return std::string("unknown mode ") + value;
    } else {
        o.save_dir = value;
        if (o.save_dir.empty()) return "--save-dir needs a directory";
    }
    return {};
}

// Reads the arguments into `o`; an empty result when they are good, else
// what is wrong with them. --help and --version end the reading.
std::string parse_arguments(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        bool takes_value = a == "--set" || a == "--png" || a == "--mode" || a == "--cnf" ||
                           a == "--save-dir";
        if (takes_value && i + 1 >= argc) return std::string(a) + " needs a value";
        if (takes_value) {
            std::string wrong = read_value(a, argv[++i], o);
            if (!wrong.empty()) return wrong;
        } else if (a == "--help" || a == "--version") {
            (a == "--help" ? o.help : o.version) = true;
            return {};
        } else if (a == "--" && i + 2 == argc) {
            o.config = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + std::string(a);
        } else if (o.config.empty()) {
            o.config = std::string(a);
        } else {
            return "one configuration file only";
        }
    }
    if (o.config.empty()) return "no configuration file named";
    return {};
}

// The mode the person gave and what gave it; none when it is to be found.
std::pair<std::optional<terminal::Mode>, std::string> mode_given(const Options& o) {
    if (o.mode) return {o.mode, "--mode"};
    if (o.detect) return {};
    if (const char* env = std::getenv("KISSMENU_VIEW_MODE")) {
        if (std::optional<terminal::Mode> m = terminal::parse_mode(env)) return {m, "KISSMENU_VIEW_MODE"};
    }
    return {};
}

// How long to wait for the terminal's answers at the start: over a slow
// link they may take longer than a terminal at hand needs.
int answer_wait_ms() {
    const char* env = std::getenv("KISSMENU_VIEW_ANSWER_WAIT");
    if (!env || !*env) return terminal::answer_wait_ms;
    int ms = 0;
    for (const char* c = env; *c; ++c) {
        if (*c < '0' || *c > '9') return terminal::answer_wait_ms;
        ms = std::min(ms * 10 + (*c - '0'), most_answer_wait_ms);
    }
    return ms;
}

std::optional<kiss::Doll> load(const Options& o, std::unique_ptr<view::Source>& source, std::string& cnf,
                               std::string& error) {
    source = view::open_source(o.config, error);
    if (!source) return std::nullopt;
    cnf = o.cnf.empty() ? view::first_configuration(*source) : o.cnf;
    return view::load_doll(*source, cnf, error);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string wrong = parse_arguments(argc, argv, o);
    if (!wrong.empty()) {
        std::fprintf(stderr, "kissmenu-view: %s\n%s", printable(wrong).c_str(), usage);
        return 2;
    }
    if (o.help || o.version) {
        if (o.version)
            std::printf("kissmenu-view %s\n", KISSMENU_VERSION);
        else
            std::printf("%s%s", usage, help_text);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
    }
    struct stat st {};
    if (!o.save_dir.empty() && (stat(o.save_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return fail(o.save_dir + ": not a directory (--save-dir)");
    if (o.png.empty() && !isatty(STDOUT_FILENO))
        return fail("standard output is not a terminal (--png FILE writes a picture instead)");
    if (o.png.empty() && !isatty(STDIN_FILENO))
        return fail("standard input is not a terminal (--png FILE writes a picture instead)");

    std::string error;
    std::string cnf;
    std::unique_ptr<view::Source> source;
    std::optional<kiss::Doll> doll = load(o, source, cnf, error);
    if (!doll) return fail(error);
    kiss::Play play = kiss::start_play(*doll);
    if (o.set >= 0 && !kiss::show_set(*doll, play, o.set))
        return fail(o.config + ": has no set " + std::to_string(o.set));
    // The picture and the show start after the script's initialize and begin.
    kiss::Effects opened = kiss::start_script(*doll, play, view::now_ms());

    if (!o.png.empty()) {
        kiss::Image image = kiss::compose(*doll, play);
        std::string why;
        if (!view::write_png(o.png, reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                             image.width, image.height, image.width * 4, &why))
            return fail(o.png + ": " + why + "; nothing written");
        return 0;
    }
    view::Shelf shelf = view::make_shelf(*source, cnf, *doll, play);
    auto [mode, given_by] = mode_given(o);
    view::ShowOptions show{view::name_of(cnf), mode, given_by, o.detect, answer_wait_ms(), opened, o.save_dir, &shelf};
    const int status = view::show(*doll, play, show);
    // A configuration still being read is not waited for: its thread is
    // ended with the process, before anything it might use is let go.
    if (view::reading(shelf)) std::_Exit(status);
    return status;
}
