// The script reader: a configuration's `;@` lines into events and actions,
// and its `;HINT` lines into settings.
#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kiss/fkiss.h"
#include "kiss/problems.h"

namespace kiss {
namespace {

// What an argument may be, one letter each in a signature:
//   t  a target: #object, "cel" or a variable holding an object number
//   n  a number or a variable          v  a variable
//   c  a cel                           s  any text (a cel name too)
//   o  an object or a variable
// Letters after a `?` may be left out.
struct Signature {
    std::string_view name;
    std::string_view args;
};

struct EventName {
    // cppcheck-suppress unusedStructMember
    Signature sig;
    Trigger trigger;
};

struct CommandName {
    // cppcheck-suppress unusedStructMember
    Signature sig;
    Command command;
};

constexpr std::array events{
    EventName{{"initialize", ""}, Trigger::initialize}, EventName{{"begin", ""}, Trigger::begin},
    EventName{{"end", ""}, Trigger::end},               EventName{{"never", ""}, Trigger::never},
    EventName{{"version", "n"}, Trigger::version},      EventName{{"set", "n"}, Trigger::set},
    EventName{{"col", "n"}, Trigger::col},              EventName{{"alarm", "n"}, Trigger::alarm},
    EventName{{"label", "n"}, Trigger::label},          EventName{{"press", "t"}, Trigger::press},
    EventName{{"release", "t"}, Trigger::release},      EventName{{"catch", "t"}, Trigger::catch_},
    EventName{{"drop", "t"}, Trigger::drop},            EventName{{"fixcatch", "t"}, Trigger::fixcatch},
    EventName{{"fixdrop", "t"}, Trigger::fixdrop},      EventName{{"unfix", "t"}, Trigger::unfix},
    EventName{{"in", "oo"}, Trigger::in},               EventName{{"out", "oo"}, Trigger::out},
    EventName{{"stillin", "oo"}, Trigger::stillin},     EventName{{"stillout", "oo"}, Trigger::stillout},
    EventName{{"collide", "cc"}, Trigger::collide},     EventName{{"apart", "cc"}, Trigger::apart},
    EventName{{"overflow", ""}, Trigger::overflow},     EventName{{"keypress", "?s"}, Trigger::keypress},
    EventName{{"keyrelease", "?s"}, Trigger::keyrelease},
};

constexpr std::array commands{
    CommandName{{"map", "t"}, Command::map},
    CommandName{{"unmap", "t"}, Command::unmap},
    CommandName{{"altmap", "t"}, Command::altmap},
    CommandName{{"changeset", "n"}, Command::changeset},
    CommandName{{"changecol", "n"}, Command::changecol},
    CommandName{{"timer", "nn"}, Command::timer},
    CommandName{{"randomtimer", "nnn"}, Command::randomtimer},
    CommandName{{"move", "onn"}, Command::move},
    CommandName{{"moveto", "onn"}, Command::moveto},
    CommandName{{"movebyx", "oon"}, Command::movebyx},
    CommandName{{"movebyy", "oon"}, Command::movebyy},
    CommandName{{"moverandx", "onn"}, Command::moverandx},
    CommandName{{"moverandy", "onn"}, Command::moverandy},
    CommandName{{"movetorand", "o"}, Command::movetorand},
    CommandName{{"transparent", "tn"}, Command::transparent},
    CommandName{{"setfix", "on"}, Command::setfix},
    CommandName{{"ghost", "t?n"}, Command::ghost},
    CommandName{{"iffixed", "tnn"}, Command::iffixed},
    CommandName{{"ifnotfixed", "tnn"}, Command::ifnotfixed},
    CommandName{{"ifmapped", "tnn"}, Command::ifmapped},
    CommandName{{"ifnotmapped", "tnn"}, Command::ifnotmapped},
    CommandName{{"ifmoved", "tnn"}, Command::ifmoved},
    CommandName{{"ifnotmoved", "tnn"}, Command::ifnotmoved},
    CommandName{{"ifequal", "nn"}, Command::ifequal},
    CommandName{{"ifnotequal", "nn"}, Command::ifnotequal},
    CommandName{{"ifgreaterthan", "nn"}, Command::ifgreaterthan},
    CommandName{{"iflessthan", "nn"}, Command::iflessthan},
    CommandName{{"elseifequal", "nn"}, Command::elseifequal},
    CommandName{{"elseifnotequal", "nn"}, Command::elseifnotequal},
    CommandName{{"elseifgreaterthan", "nn"}, Command::elseifgreaterthan},
    CommandName{{"elseiflessthan", "nn"}, Command::elseiflessthan},
    CommandName{{"else", ""}, Command::else_},
    CommandName{{"endif", ""}, Command::endif},
    CommandName{{"let", "vn"}, Command::let},
    CommandName{{"add", "vnn"}, Command::add},
    CommandName{{"sub", "vnn"}, Command::sub},
    CommandName{{"mul", "vnn"}, Command::mul},
    CommandName{{"div", "vnn"}, Command::div},
    CommandName{{"mod", "vnn"}, Command::mod},
    CommandName{{"random", "vnn"}, Command::random},
    CommandName{{"letfix", "vo"}, Command::letfix},
    CommandName{{"letmapped", "vt"}, Command::letmapped},
    CommandName{{"letset", "v"}, Command::letset},
    CommandName{{"letpal", "v"}, Command::letpal},
    CommandName{{"letcatch", "v"}, Command::letcatch},
    CommandName{{"letobjectx", "vo"}, Command::letobjectx},
    CommandName{{"letobjecty", "vo"}, Command::letobjecty},
    CommandName{{"letinitx", "vo"}, Command::letinitx},
    CommandName{{"letinity", "vo"}, Command::letinity},
    CommandName{{"letmousex", "v"}, Command::letmousex},
    CommandName{{"letmousey", "v"}, Command::letmousey},
    CommandName{{"letcollide", "vcc"}, Command::letcollide},
    CommandName{{"letinside", "voo"}, Command::letinside},
    CommandName{{"lettransparent", "vt"}, Command::lettransparent},
    CommandName{{"letwidth", "vt"}, Command::letwidth},
    CommandName{{"letheight", "vt"}, Command::letheight},
    CommandName{{"goto", "n"}, Command::goto_},
    CommandName{{"gosub", "n"}, Command::gosub},
    CommandName{{"gotorandom", "nnn"}, Command::gotorandom},
    CommandName{{"gosubrandom", "nnn"}, Command::gosubrandom},
    CommandName{{"exitevent", ""}, Command::exitevent},
    CommandName{{"nop", ""}, Command::nop},
    CommandName{{"notify", "?s"}, Command::notify},
    CommandName{{"debug", "?s"}, Command::debug},
    CommandName{{"quit", ""}, Command::quit},
    CommandName{{"shell", "?s"}, Command::shell},
    CommandName{{"sound", "?s"}, Command::sound},
    CommandName{{"music", "?sn"}, Command::music},
    CommandName{{"viewport", "?nn"}, Command::viewport},
    CommandName{{"windowsize", "?nn"}, Command::windowsize},
};

// Commands of the later versions that are read and left out: a note names
// them when they would run, the rest of their event goes on.
constexpr auto left_out = std::to_array<std::string_view>({
    "attach", "detach", "glue", "letchild", "letparent", "letsibling",
    "setframe", "letframe", "setkcf", "letkcf", "restrictx", "restricty", "repeat", "exitloop",
    "letkey", "letkeyx", "lettimer", "letnum", "letstring", "letsubstr", "letlength",
    "letvalue", "letname", "letpos", "letsound", "letsoundvolume", "setsoundvolume",
    "mousewait", "while", "endwhile", "iffalse", "iftrue", "ifgreaterequal", "iflessequal",
});

// The most events and actions a script keeps; those past them are problems.
constexpr std::size_t max_events = 1 << 16;
constexpr std::size_t max_actions = 1 << 18;
constexpr std::size_t max_args = 16;
constexpr std::size_t max_text = 256;

// A file name with its ASCII letters in lower case, as same_name compares
// them: the byte after a Shift-JIS lead byte is kept as it is.
std::string folded(std::string_view name) {
    std::string out(name);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto u = static_cast<unsigned char>(out[i]);
        if ((u >= 0x81 && u <= 0x9F) || (u >= 0xE0 && u <= 0xFC)) {
            ++i;
        } else if (out[i] >= 'A' && out[i] <= 'Z') {
            out[i] = static_cast<char>(out[i] - 'A' + 'a');
        }
    }
    return out;
}

struct Reader {
    std::unordered_map<std::string, CelLines> cels_named;  // folded name -> cel lines
    Script script;
    std::size_t actions = 0;
    bool before_handler_noted = false;
};

void problem(Reader& r, int line, const std::string& what) {
    note_problem(r.script.problems, "line " + std::to_string(line) + ": " + what);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

struct Scan {
    std::string_view s;
    std::size_t at = 0;
    bool done() const { return at >= s.size(); }
    char peek() const { return done() ? '\0' : s[at]; }
    void skip_blank() {
        while (blank(peek())) ++at;
    }
    std::string_view word() {
        const std::size_t start = at;
        while (letter(peek()) || digit(peek())) ++at;
        return s.substr(start, at - start);
    }
};

// Numbers saturate at the ends of the int range.
int saturating(std::string_view digits, bool negative) {
    long long n = 0;
    for (char c : digits) n = std::min<long long>(n * 10 + (c - '0'), 1LL << 32);
    if (negative) n = -n;
    return static_cast<int>(std::clamp<long long>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool ends_with_cel(std::string_view text) {
    return text.size() >= 4 && same_word(text.substr(text.size() - 4), ".cel");
}

std::optional<Arg> read_object(Scan& sc, std::string& why) {
    ++sc.at;
    const std::size_t start = sc.at;
    while (digit(sc.peek())) ++sc.at;
    if (sc.at == start) return why = "# without an object number", std::nullopt;
    Arg arg;
    arg.kind = Arg::Kind::object;
    arg.number = saturating(sc.s.substr(start, sc.at - start), false);
    // "#5.2" names the object; what follows the point is passed over.
    if (sc.peek() == '.') {
        ++sc.at;
        while (digit(sc.peek())) ++sc.at;
    }
    return arg;
}

std::optional<Arg> read_text(Scan& sc, std::string& why) {
    ++sc.at;
    const std::size_t close = sc.s.find('"', sc.at);
    if (close == std::string_view::npos) return why = "text without its closing quote", std::nullopt;
    Arg arg;
    arg.text = std::string(sc.s.substr(sc.at, std::min(close - sc.at, max_text)));
    arg.kind = ends_with_cel(arg.text) ? Arg::Kind::cel : Arg::Kind::text;
    sc.at = close + 1;
    return arg;
}

std::optional<Arg> read_number(Scan& sc, std::string& why) {
    const bool negative = sc.peek() == '-';
    if (negative) ++sc.at;
    const std::size_t start = sc.at;
    while (digit(sc.peek())) ++sc.at;
    if (sc.at == start) return why = "a number without digits", std::nullopt;
    Arg arg;
    arg.number = saturating(sc.s.substr(start, sc.at - start), negative);
    return arg;
}

std::optional<Arg> read_variable(Scan& sc, std::string& why) {
    const std::string_view name = sc.word();
    if (name.size() > 32) return why = "a variable's name longer than 32 letters", std::nullopt;
    Arg arg;
    arg.kind = Arg::Kind::variable;
    for (char ch : name) arg.text.push_back(upper(ch));
    return arg;
}

// One argument, up to the comma or bracket after it; nothing when unreadable.
std::optional<Arg> read_arg(Scan& sc, std::string& why) {
    sc.skip_blank();
    const char c = sc.peek();
    std::optional<Arg> arg;
    if (c == '#') {
        arg = read_object(sc, why);
    } else if (c == '"') {
        arg = read_text(sc, why);
    } else if (c == '-' || digit(c)) {
        arg = read_number(sc, why);
    } else if (letter(c)) {
        arg = read_variable(sc, why);
    } else if (c == '!') {
        why = "cel groups are not read";
    } else {
        why = std::string("unreadable argument at '") + (c == '\0' ? std::string("end") : std::string(1, c)) + "'";
    }
    sc.skip_blank();
    return arg;
}

// The arguments between the brackets (the opening one already taken); the
// line's end stands for a closing bracket left out.
std::optional<std::vector<Arg>> read_args(Scan& sc, std::string& why) {
    std::vector<Arg> args;
    sc.skip_blank();
    if (sc.done()) return args;
    if (sc.peek() == ')') {
        ++sc.at;
        return args;
    }
    for (;;) {
        std::optional<Arg> arg = read_arg(sc, why);
        if (!arg) return std::nullopt;
        if (args.size() >= max_args) return why = "too many arguments", std::nullopt;
        args.push_back(std::move(*arg));
        if (sc.peek() == ',') {
            ++sc.at;
            continue;
        }
        if (sc.peek() == ')') {
            ++sc.at;
            return args;
        }
        if (sc.done()) return args;
        why = "missing ')'";
        return std::nullopt;
    }
}

bool fits(const Arg& arg, char want) {
    using K = Arg::Kind;
    switch (want) {
        case 't': return arg.kind == K::object || arg.kind == K::cel || arg.kind == K::variable;
        case 'n': return arg.kind == K::number || arg.kind == K::variable;
        case 'v': return arg.kind == K::variable;
        case 'c': return arg.kind == K::cel;
        case 's': return arg.kind == K::text || arg.kind == K::cel;
        case 'o': return arg.kind == K::object || arg.kind == K::variable;
        default: return false;
    }
}

// Empty when the arguments fit the signature, else what is wrong.
std::string check_args(const Signature& sig, const std::vector<Arg>& args) {
    const std::size_t optional_at = sig.args.find('?');
    std::string want(sig.args);
    std::size_t least = want.size();
    if (optional_at != std::string_view::npos) {
        want.erase(optional_at, 1);
        least = optional_at;
    }
    if (args.size() < least || args.size() > want.size()) {
        return std::string(sig.name) + " takes " +
               (least == want.size() ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(want.size())) +
               " arguments, not " + std::to_string(args.size());
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!fits(args[i], want[i])) return std::string(sig.name) + ": argument " + std::to_string(i + 1) + " unreadable";
    }
    return {};
}

void bind_cels(Reader& r, std::vector<Arg>& args, int line) {
    for (auto& arg : args) {
        if (arg.kind != Arg::Kind::cel) continue;
        if (const auto it = r.cels_named.find(folded(arg.text)); it != r.cels_named.end()) arg.cels = it->second;
        if (arg.cels.empty()) problem(r, line, "no cel line names " + arg.text);
    }
}

bool is_if_block(Command c) {
    return c == Command::ifequal || c == Command::ifnotequal || c == Command::ifgreaterthan || c == Command::iflessthan;
}

bool is_elseif(Command c) {
    return c == Command::elseifequal || c == Command::elseifnotequal || c == Command::elseifgreaterthan ||
           c == Command::elseiflessthan;
}

// Links each block's branches: an if or elseif to its next branch, every
// elseif and else to its endif. A block left open ends with the event; a
// stray else or endif does nothing.
void link_blocks(Reader& r, Event& event) {
    auto& list = event.actions;
    const int size = static_cast<int>(list.size());
    std::vector<std::vector<int>> open;  // per open block, its branches so far
    for (int i = 0; i < size; ++i) {
        const Command c = list[i].command;
        if (is_if_block(c)) {
            open.push_back({i});
        } else if (is_elseif(c) || c == Command::else_ || c == Command::endif) {
            if (open.empty()) {
                problem(r, list[i].line, "else or endif without its if, passed over");
                list[i].command = Command::nop;
                continue;
            }
            list[open.back().back()].next = i;
            if (c == Command::endif) {
                for (int b : open.back()) list[b].end = i;
                open.pop_back();
            } else {
                open.back().push_back(i);
            }
        }
    }
    for (const auto& block : open) {
        for (int b : block) {
            if (list[b].next < 0) list[b].next = size;
            list[b].end = size;
        }
        problem(r, list[block.front()].line, "if without its endif: the block ends with the event");
    }
}

void close_event(Reader& r) {
    if (!r.script.events.empty()) link_blocks(r, r.script.events.back());
}

template <class Table>
const auto* find_name(const Table& table, std::string_view name) {
    for (const auto& entry : table) {
        if (same_word(entry.sig.name, name)) return &entry;
    }
    return static_cast<decltype(&table[0])>(nullptr);
}

bool is_left_out(std::string_view name) {
    return std::any_of(left_out.begin(), left_out.end(), [&](std::string_view n) { return same_word(n, name); });
}

// A command's bracketed arguments, its opening bracket next. Arguments that
// cannot be read end at the next `)`, as one part with bad arguments, and
// `unreadable` says what was wrong; false when the rest of the line cannot be read.
bool read_bracket(Reader& r, Scan& sc, int line, std::string_view name, std::vector<Arg>& args,
                  std::string& unreadable) {
    if (sc.peek() != '(') {
        problem(r, line, std::string(name) + " without '(', rest of the line passed over");
        return false;
    }
    ++sc.at;
    if (auto read = read_args(sc, unreadable)) {
        args = std::move(*read);
        return true;
    }
    const std::size_t close = sc.s.find(')', sc.at);
    if (close == std::string_view::npos) {
        problem(r, line, std::string(name) + ": " + unreadable + ", rest of the line passed over");
        return false;
    }
    sc.at = close + 1;
    unreadable = std::string(name) + ": " + unreadable;
    return true;
}

// One `name(args)`; false when the rest of the line cannot be read.
bool read_command(Reader& r, Scan& sc, int line) {
    const std::string_view name = sc.word();
    if (name.empty()) {
        problem(r, line, std::string("unreadable at '") + sc.peek() + "', rest of the line passed over");
        return false;
    }
    sc.skip_blank();
    std::string unreadable;
    std::vector<Arg> args;
    if (!read_bracket(r, sc, line, name, args, unreadable)) return false;
    if (const auto* e = find_name(events, name)) {
        if (std::string why = unreadable.empty() ? check_args(e->sig, args) : unreadable; !why.empty()) {
            problem(r, line, why + ", event passed over");
            args.clear();
            close_event(r);
            // The actions under an unreadable event go under one that never fires.
            Event never;
            never.line = line;
            if (r.script.events.size() < max_events) r.script.events.push_back(std::move(never));
            return true;
        }
        close_event(r);
        if (r.script.events.size() >= max_events) {
            problem(r, line, "more than " + std::to_string(max_events) + " events, passed over");
            return true;
        }
        bind_cels(r, args, line);
        r.script.events.push_back(Event{e->trigger, std::move(args), {}, line});
        return true;
    }
    Action action;
    action.line = line;
    if (!unreadable.empty()) {
        problem(r, line, unreadable + ", passed over");
        return true;
    }
    if (const auto* c = find_name(commands, name)) {
        if (std::string why = check_args(c->sig, args); !why.empty()) {
            problem(r, line, why + ", passed over");
            return true;
        }
        action.command = c->command;
    } else if (is_left_out(name)) {
        action.command = Command::unsupported;
        for (char ch : name) action.name.push_back(lower(ch));
    } else {
        problem(r, line, "unknown command " + std::string(name) + ", passed over");
        return true;
    }
    if (r.script.events.empty()) {
        problem(r, line, std::string(name) + " before any event, passed over");
        return true;
    }
    if (r.actions >= max_actions) {
        problem(r, line, "more than " + std::to_string(max_actions) + " actions, passed over");
        return true;
    }
    bind_cels(r, args, line);
    action.args = std::move(args);
    r.script.events.back().actions.push_back(std::move(action));
    ++r.actions;
    return true;
}

void read_fkiss_line(Reader& r, std::string_view text, int line) {
    Scan sc{text, 0};
    sc.skip_blank();
    if (sc.s.substr(sc.at).starts_with("EventHandler")) {
        r.script.present = true;
        return;
    }
    if (!r.script.present) {
        if (!r.before_handler_noted) problem(r, line, "script lines before ;@EventHandler passed over");
        r.before_handler_noted = true;
        return;
    }
    for (;;) {
        sc.skip_blank();
        // A comment ends the line; a further `;@` goes on with it.
        if (sc.peek() == ';') {
            if (sc.at + 1 < sc.s.size() && sc.s[sc.at + 1] == '@') {
                sc.at += 2;
                continue;
            }
            return;
        }
        if (sc.done()) return;
        if (!read_command(r, sc, line)) return;
    }
}

// The value may be cut short: "fk" stands for "fkiss".
std::optional<Bounds> bounds_named(std::string_view value) {
    std::string v;
    for (char c : value) v.push_back(lower(c));
    const auto part_of = [&](std::string_view word) { return !v.empty() && word.find(v) != std::string_view::npos; };
    if (part_of("both") || part_of("all")) return Bounds::both;
    if (part_of("user")) return Bounds::user;
    if (part_of("fkiss")) return Bounds::script;
    if (part_of("none") || part_of("off")) return Bounds::none;
    return std::nullopt;
}

// `;HINT name value`: "HINT" in capitals, the rest in any case.
void read_hint(Reader& r, std::string_view text, int line) {
    Scan sc{text, 0};
    sc.skip_blank();
    if (!sc.s.substr(sc.at).starts_with("HINT")) return;
    sc.at += 4;
    sc.skip_blank();
    const std::string_view name = sc.word();
    sc.skip_blank();
    const std::string_view value = sc.s.substr(sc.at, sc.s.find_first_of(" \t;", sc.at) - sc.at);
    const auto number = [&]() -> std::optional<int> {
        if (value.empty() || !std::all_of(value.begin(), value.end(), digit)) return std::nullopt;
        return saturating(value, false);
    };
    if (same_word(name, "stack")) {
        // At least the depth most programs give, at most what a call chain may safely hold.
        if (auto n = number(); n && *n >= 10) r.script.stack = std::min(*n, 256);
        else problem(r, line, "stack hint unreadable");
    } else if (same_word(name, "maxfix")) {
        if (auto n = number(); n && *n >= 2) r.script.maxfix = *n;
        else problem(r, line, "maxfix hint unreadable");
    } else if (same_word(name, "bounds")) {
        if (auto bounds = bounds_named(value)) r.script.bounds = *bounds;
        else problem(r, line, "bounds hint unreadable");
    }
}

}  // namespace

Script read_script(std::string_view config_text, const Config& config) {
    Reader reader;
    std::unordered_map<std::string, std::vector<int>> named;
    for (std::size_t i = 0; i < config.cels.size(); ++i) named[folded(config.cels[i].file)].push_back(static_cast<int>(i));
    for (auto& [name, lines] : named) {
        reader.cels_named[name].shared = std::make_shared<const std::vector<int>>(std::move(lines));
    }
    config_text = config_text.substr(0, config_text.find('\x1a'));
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < config_text.size()) {
        std::size_t end = config_text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = config_text.size();
        lines.push_back(config_text.substr(start, end - start));
        start = end + 1;
        if (end < config_text.size() && config_text[end] == '\r' && end + 1 < config_text.size() &&
            config_text[end + 1] == '\n') {
            ++start;
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = lines[i];
        const int number = static_cast<int>(i) + 1;
        if (text.starts_with(";@")) {
            read_fkiss_line(reader, text.substr(2), number);
        } else if (text.starts_with(";")) {
            read_hint(reader, text.substr(1), number);
        }
    }
    close_event(reader);
    return std::move(reader.script);
}

}  // namespace kiss
