// Which terminal the viewer draws on and how it draws there: the names and
// versions that the environment and the terminal's answers give, and what
// each terminal is known to draw, as tables.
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
constexpr bool names_follow_the_enum() {
    std::size_t i = 0;
    for (const EmulatorName& row : emulator_names) {
        if (static_cast<std::size_t>(row.emulator) != i++) return false;
    }
    return i == static_cast<std::size_t>(Emulator::iterm2) + 1;
}
static_assert(names_follow_the_enum(), "a name for every terminal, in the enum's order");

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

// The name and version a terminal answers (XTVERSION), by how it begins.
struct VersionSign {
    std::string_view prefix;
    Emulator emulator;
    Multiplexer multiplexer;
};

constexpr VersionSign version_signs[] = {
    {"XTerm(", Emulator::xterm, Multiplexer::none},
    {"kitty(", Emulator::kitty, Multiplexer::none},
    {"foot(", Emulator::foot, Multiplexer::none},
    {"WezTerm ", Emulator::wezterm, Multiplexer::none},
    {"mlterm(", Emulator::mlterm, Multiplexer::none},
    {"Konsole ", Emulator::konsole, Multiplexer::none},
    {"iTerm2 ", Emulator::iterm2, Multiplexer::none},
    // tmux answers for itself; the terminal outside stays as the environment names it.
    {"tmux ", Emulator::unknown, Multiplexer::tmux},
};

// What a terminal is known to draw beyond what it answers. Pictures are
// taken from its answers (the kitty query, sixels in the device
// attributes); direct colour from its answer where it reads a colour back,
// else from here.
struct Known {
    Version direct_since;  // direct colour from this version on (an unknown version counts as new)
    Emulator emulator;
    bool direct;           // direct colour in any version
    bool iterm2_pictures;  // pictures in iTerm2's protocol, which no question tells
    std::string_view why;
};

constexpr Known known[] = {
    {{}, Emulator::unknown, false, false, "an unknown terminal"},
    // 38;2 and 38;5 are approximated to the console's 16 colours.
    {{}, Emulator::linux_console, false, false, "the Linux console has 16 colours"},
    // Direct colour since patch 331, in builds with it (Debian's); sixels
    // only as a VT340 (-ti vt340), which its device attributes tell.
    {{331, 0, 0}, Emulator::xterm, true, false, "xterm draws direct colour since patch 331"},
    {{}, Emulator::kitty, true, false, "kitty draws direct colour"},
    {{}, Emulator::foot, true, false, "foot draws direct colour"},
    {{}, Emulator::mlterm, true, false, "mlterm draws direct colour"},
    // It draws iTerm2's pictures too, but answers sixels, which are asked for.
    {{}, Emulator::wezterm, true, false, "WezTerm draws direct colour"},
    {{}, Emulator::konsole, true, false, "Konsole draws direct colour"},
    {{0, 36, 0}, Emulator::vte, true, false, "VTE draws direct colour since 0.36"},
    {{}, Emulator::alacritty, true, false, "Alacritty draws direct colour"},
    // Since 9.30 (Debian's since 12); it tells no version, and an older one
    // shows direct colours as the nearest of its 88 or 256.
    {{}, Emulator::rxvt_unicode, true, false, "rxvt-unicode draws direct colour since 9.30"},
    {{}, Emulator::st, true, false, "st draws direct colour"},
    // Its sixels (1.22 on) are in its device attributes.
    {{}, Emulator::windows_terminal, true, false, "Windows Terminal draws direct colour"},
    {{3, 0, 0}, Emulator::iterm2, true, true, "iTerm2 draws pictures in its own protocol"},
};
static_assert(sizeof known / sizeof known[0] == sizeof emulator_names / sizeof emulator_names[0],
              "what every terminal draws");

constexpr bool known_in_order() {
    for (std::size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
        if (known[i].emulator != static_cast<Emulator>(i) || emulator_names[i].emulator != known[i].emulator)
            return false;
    return true;
}
static_assert(known_in_order(), "the tables in the enum's order");

// The variables that tell about the terminal, as a finding shows them.
constexpr std::string_view told_variables[] = {
    "TERM", "COLORTERM", "TERM_PROGRAM", "TERM_PROGRAM_VERSION", "XTERM_VERSION", "VTE_VERSION",
    "KONSOLE_VERSION", "KITTY_WINDOW_ID", "WT_SESSION", "MLTERM", "ALACRITTY_WINDOW_ID", "TMUX", "STY",
};

bool draws_direct(const Known& k, const Version& v) {
    return k.direct && (v == Version{} || v >= k.direct_since);
}

bool says_direct(char** envp) {
    std::optional<std::string_view> v = variable(envp, "COLORTERM");
    return v && (*v == "truecolor" || *v == "24bit");
}

Identity identified(char** envp, const Answers& a) {
    Identity id = identify_from_environment(envp);
    for (const VersionSign& s : version_signs) {
        if (!a.version.starts_with(s.prefix)) continue;
        if (s.multiplexer != Multiplexer::none) {
            id.multiplexer = s.multiplexer;
        } else {
            id.emulator = s.emulator;
            id.version = dotted_version(a.version.substr(s.prefix.size()));
        }
        break;
    }
    return id;
}

std::string answers_text(const Answers& a) {
    if (!a.anything) return "none";
    std::string text = a.attributes ? "device attributes " + a.attribute_list : "no device attributes";
    if (a.answered_after_ms >= 0) text += " after " + std::to_string(a.answered_after_ms) + " ms";
    text += a.sixel ? " (sixels)" : " (no sixels)";
    text += a.kitty ? ", kitty pictures" : ", no kitty pictures";
    if (a.direct != DirectColour::unanswered)
        text += a.direct == DirectColour::kept ? ", direct colour read back" : ", direct colour read back approximated";
    if (a.graphics.width > 0)
        text += ", sixel pictures up to " + std::to_string(a.graphics.width) + "x" + std::to_string(a.graphics.height);
    if (a.tmux_features) text += ", tmux's features " + *a.tmux_features;
    if (a.cell_width > 0)
        text += ", cells of " + std::to_string(a.cell_width) + "x" + std::to_string(a.cell_height) + " pixels";
    else if (a.text_width > 0)
        text += ", a text area of " + std::to_string(a.text_width) + "x" + std::to_string(a.text_height) + " pixels";
    return text;
}

std::string environment_text(char** envp) {
    std::string text;
    for (std::string_view name : told_variables) {
        std::optional<std::string_view> v = variable(envp, name);
        if (!v) continue;
        if (!text.empty()) text += ' ';
        text += std::string(name) + "=" + printable(*v, 40);
    }
    return text.empty() ? "nothing that tells" : text;
}

struct Choice {
    Mode mode;
    std::string why;
};

Choice choose_in_multiplexer(char** envp, const Answers& a, const Identity& id) {
    const std::string name(multiplexer_name(id.multiplexer));
    // It answers the device attributes itself: a 4 there is its own sixels.
    if (a.sixel) return {Mode::sixel, name + " draws sixels itself, its device attributes say"};
    // Pictures in pixels pass only through its passthrough, which is off by default.
    // screen draws the colours its TERM's entry names: 256 in
    // screen.xterm-256color or screen-256color, which it sets where the
    // terminal outside has them, else the 16 of a plain "screen".
    if (id.multiplexer == Multiplexer::screen) {
        std::optional<std::string_view> term = variable(envp, "TERM");
        if (term && term->find("256") != std::string_view::npos)
            return {Mode::colors256, "screen passes no pictures and no direct colour, and its TERM has 256 colours"};
        return {Mode::colors16, "screen passes no pictures and no direct colour, and its TERM has 16 colours"};
    }
    // tmux passes direct colour where its RGB feature is on for the
    // terminal outside, and brings it down to 256 colours elsewhere. It
    // turns RGB on for a terminal whose terminfo entry says Tc or RGB, for
    // those it recognises by their answers (xterm among them, VTE not),
    // and where the person set it.
    if (a.tmux_features) {
        if (a.tmux_features->find("RGB") != std::string::npos)
            return {Mode::truecolor, "tmux's features for the terminal outside hold RGB: it passes direct colour"};
        return {Mode::colors256, "tmux's features for the terminal outside lack RGB: it would bring direct colour "
                                 "down to 256 colours"};
    }
    if (id.emulator == Emulator::xterm && draws_direct(known[static_cast<std::size_t>(id.emulator)], id.version))
        return {Mode::truecolor, "tmux passes direct colour to xterm, which it recognises"};
    return {Mode::colors256, "tmux said nothing of its features, and passes direct colour only where they hold RGB"};
}

Choice choose(char** envp, const Answers& a, const Identity& id) {
    if (!a.anything) {
        Mode m = detect_mode(envp);
        return {m, "the terminal answered nothing: chosen from the environment by libchafa's table"};
    }
    if (id.multiplexer != Multiplexer::none) return choose_in_multiplexer(envp, a, id);
    const Known& k = known[static_cast<std::size_t>(id.emulator)];
    if (a.kitty) return {Mode::kitty, "it answered the kitty graphics query"};
    if (a.sixel) return {Mode::sixel, "its device attributes list sixels"};
    if (k.iterm2_pictures) return {Mode::iterm2, std::string(k.why)};
    if (id.emulator == Emulator::linux_console) return {Mode::colors16, std::string(k.why)};
    if (a.direct == DirectColour::kept) return {Mode::truecolor, "a colour set in direct colour read back as set"};
    if (a.direct == DirectColour::approximated)
        return {Mode::colors256, "a colour set in direct colour read back as the nearest of a palette"};
    if (draws_direct(k, id.version)) return {Mode::truecolor, std::string(k.why)};
    if (says_direct(envp)) return {Mode::truecolor, "COLORTERM says it draws direct colour"};
    // The environment's table, less pictures the terminal did not answer for.
    Mode m = detect_mode(envp);
    if (!is_symbol_mode(m)) return {Mode::truecolor, "pictures named by the environment went unanswered"};
    return {m, "chosen from the environment by libchafa's table"};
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

Finding decide(char** envp, const Answers& a, std::optional<Mode> given, std::string_view given_by) {
    Finding f;
    f.identity = identified(envp, a);
    Choice c = given ? Choice{*given, "given by " + std::string(given_by)} : choose(envp, a, f.identity);
    f.mode = c.mode;
    f.reasons.push_back("mode: " + std::string(mode_name(c.mode)) + ", " + c.why);
    f.reasons.push_back("terminal: " + identity_text(f.identity) +
                        (a.version.empty() ? "" : " (it says " + a.version + ")"));
    f.reasons.push_back("answers: " + answers_text(a));
    f.reasons.push_back("environment: " + environment_text(envp));
    return f;
}

}  // namespace terminal
