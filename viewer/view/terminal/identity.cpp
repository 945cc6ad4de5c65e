// Which terminal the viewer draws on: the names and versions that the
// environment gives, as tables of what each terminal sets.
#include "terminal.h"

namespace terminal {

namespace {

struct EmulatorName {
    Emulator emulator;
    std::string_view name;
};

constexpr EmulatorName emulator_names[] = {
    {Emulator::unknown, "an unknown terminal"},
    {Emulator::linux_console, "the Linux console"},
    {Emulator::xterm, "xterm"},
    {Emulator::kitty, "kitty"},
    {Emulator::foot, "foot"},
    {Emulator::mlterm, "mlterm"},
    {Emulator::wezterm, "WezTerm"},
    {Emulator::konsole, "Konsole"},
    {Emulator::vte, "a VTE terminal"},
    {Emulator::alacritty, "Alacritty"},
    {Emulator::rxvt_unicode, "rxvt-unicode"},
    {Emulator::st, "st"},
    {Emulator::windows_terminal, "Windows Terminal"},
    {Emulator::iterm2, "iTerm2"},
};
static_assert(sizeof emulator_names / sizeof emulator_names[0] ==
                  static_cast<std::size_t>(Emulator::iterm2) + 1,
              "a name for every terminal, in the enum's order");

// How a terminal's own variable gives its version.
enum class VersionForm : unsigned char {
    none,
    dotted,       // "3.9.3", "20230408-112425-69ae8472", "XTerm(379)": the numbers in it
    six_digits,   // VTE_VERSION 7006, KONSOLE_VERSION 221203: major, minor, patch by 100s
};

// What names a terminal in the environment, most telling first: a TERM of
// its own (TERM is set by the terminal itself and is right for the program
// it starts, while variables such as VTE_VERSION are inherited by a
// terminal started from another), then the variables a terminal sets for
// its programs, which survive a multiplexer where TERM does not.
struct EnvironmentSign {
    std::string_view variable;
    std::string_view value;      // what it starts with; empty: set to anything
    std::string_view version_variable;
    Emulator emulator;
    VersionForm form;
};

constexpr EnvironmentSign environment_signs[] = {
    {"TERM", "xterm-kitty", "", Emulator::kitty, VersionForm::none},
    {"TERM", "foot", "", Emulator::foot, VersionForm::none},
    {"TERM", "mlterm", "MLTERM", Emulator::mlterm, VersionForm::dotted},
    {"TERM", "alacritty", "", Emulator::alacritty, VersionForm::none},
    {"TERM", "rxvt-unicode", "", Emulator::rxvt_unicode, VersionForm::none},
    {"TERM", "st-", "", Emulator::st, VersionForm::none},
    {"TERM", "linux", "", Emulator::linux_console, VersionForm::none},
    {"KITTY_WINDOW_ID", "", "", Emulator::kitty, VersionForm::none},
    {"TERM_PROGRAM", "WezTerm", "TERM_PROGRAM_VERSION", Emulator::wezterm, VersionForm::dotted},
    {"TERM_PROGRAM", "iTerm.app", "TERM_PROGRAM_VERSION", Emulator::iterm2, VersionForm::dotted},
    {"WT_SESSION", "", "", Emulator::windows_terminal, VersionForm::none},
    {"KONSOLE_VERSION", "", "KONSOLE_VERSION", Emulator::konsole, VersionForm::six_digits},
    {"VTE_VERSION", "", "VTE_VERSION", Emulator::vte, VersionForm::six_digits},
    {"ALACRITTY_WINDOW_ID", "", "", Emulator::alacritty, VersionForm::none},
    {"MLTERM", "", "MLTERM", Emulator::mlterm, VersionForm::dotted},
    {"XTERM_VERSION", "", "XTERM_VERSION", Emulator::xterm, VersionForm::dotted},
};

struct MultiplexerSign {
    std::string_view variable;
    std::string_view value;
    Multiplexer multiplexer;
};

// tmux sets TMUX and screen STY for the programs in them; their TERM is
// the one they set, unless the person changed it.
constexpr MultiplexerSign multiplexer_signs[] = {
    {"TMUX", "", Multiplexer::tmux},
    {"STY", "", Multiplexer::screen},
    {"TERM", "tmux", Multiplexer::tmux},
    {"TERM", "screen", Multiplexer::screen},
};

// The value of `name` in `envp`, or none.
std::optional<std::string_view> variable(char** envp, std::string_view name) {
    for (char** e = envp; e && *e; ++e) {
        std::string_view entry = *e;
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

bool matches(char** envp, std::string_view name, std::string_view value) {
    std::optional<std::string_view> v = variable(envp, name);
    if (!v) return false;
    // The TERM "st" alone, beside st-256color and the like.
    if (name == "TERM" && value == "st-" && *v == "st") return true;
    return value.empty() ? !v->empty() : v->starts_with(value);
}

Version six_digit_version(std::string_view text) {
    Version v = dotted_version(text);
    return {v.major / 10000, v.major / 100 % 100, v.major % 100};
}

}  // namespace

Version dotted_version(std::string_view text) {
    int parts[3] = {0, 0, 0};
    std::size_t i = text.find_first_of("0123456789");
    for (int& part : parts) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (part < 100000000) part = part * 10 + (text[i] - '0');
        if (i >= text.size() || text[i] != '.') break;
        ++i;
    }
    return {parts[0], parts[1], parts[2]};
}

std::string_view emulator_name(Emulator e) { return emulator_names[static_cast<std::size_t>(e)].name; }

std::string_view multiplexer_name(Multiplexer m) {
    switch (m) {
        case Multiplexer::tmux: return "tmux";
        case Multiplexer::screen: return "screen";
        default: return "";
    }
}

std::string identity_text(const Identity& id) {
    std::string text(emulator_name(id.emulator));
    const Version& v = id.version;
    if (v.major > 0 || v.minor > 0 || v.patch > 0) {
        text += " " + std::to_string(v.major);
        if (v.minor > 0 || v.patch > 0) text += "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    }
    if (id.multiplexer != Multiplexer::none) text += " through " + std::string(multiplexer_name(id.multiplexer));
    return text;
}

Identity identify_from_environment(char** envp) {
    Identity id;
    for (const MultiplexerSign& s : multiplexer_signs) {
        if (matches(envp, s.variable, s.value)) {
            id.multiplexer = s.multiplexer;
            break;
        }
    }
    for (const EnvironmentSign& s : environment_signs) {
        if (!matches(envp, s.variable, s.value)) continue;
        id.emulator = s.emulator;
        std::optional<std::string_view> text =
            s.version_variable.empty() ? std::nullopt : variable(envp, s.version_variable);
        if (text) id.version = s.form == VersionForm::six_digits ? six_digit_version(*text) : dotted_version(*text);
        break;
    }
    return id;
}

}  // namespace terminal
