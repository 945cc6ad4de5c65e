// Asking the terminal what it is and what it draws before the loop starts:
// the questions, the wait for their answers, what each answer says, and
// what else came meanwhile.
#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <poll.h>
#include <unistd.h>

namespace terminal {

namespace {

// Each question, with what its answer looks like after the ESC that opens it.
// The device attributes come last: every terminal answers them, in order,
// so their answer ends the wait.
constexpr std::string_view version_question = "\x1b[>0q";  // XTVERSION: DCS > | name ST
// The smallest picture kitty's protocol can be asked about: APC G ... ;OK ST.
constexpr std::string_view kitty_question = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
// A foreground in direct colour, read back (DECRQSS of SGR: DCS 1 $ r ... m ST)
// and reset: a terminal that keeps it has direct colour, one that
// approximates it answers an indexed colour instead.
constexpr std::string_view direct_question = "\x1b[38;2;1;2;3m\x1bP$qm\x1b\\\x1b[m";
constexpr std::string_view graphics_question = "\x1b[?2;1;0S";  // XTSMGRAPHICS: CSI ? 2 ; 0 ; w ; h S
constexpr std::string_view text_area_question = "\x1b[14t";     // CSI 4 ; height ; width t
constexpr std::string_view cell_question = "\x1b[16t";          // CSI 6 ; height ; width t
constexpr std::string_view attributes_question = "\x1b[c";      // CSI ? n ; n ... c

// The longest name and version kept of an answer.
constexpr int longest_version = 80;

// The numbers of `text` separated by ';' (a number of other bytes is 0).
std::vector<int> numbers_of(std::string_view text) {
    std::vector<int> numbers{0};
    for (char c : text) {
        if (c == ';') {
            numbers.push_back(0);
        } else if (c >= '0' && c <= '9' && numbers.back() < 1000000) {
            numbers.back() = numbers.back() * 10 + (c - '0');
        }
        if (numbers.size() > 64) break;
    }
    return numbers;
}

bool only_numbers(std::string_view text) {
    return text.find_first_not_of("0123456789;") == std::string_view::npos;
}

// A control sequence's parameters between `start` and `final`, or none.
std::optional<std::string_view> parameters(std::string_view reply, std::string_view start, char final) {
    if (reply.size() < start.size() + 1 || !reply.starts_with(start) || reply.back() != final)
        return std::nullopt;
    std::string_view p = reply.substr(start.size(), reply.size() - start.size() - 1);
    if (!only_numbers(p)) return std::nullopt;
    return p;
}

void take_attributes(std::string_view list, Answers& a) {
    a.attributes = true;
    a.attribute_list = printable(list, longest_version);
    std::vector<int> v = numbers_of(list);
    a.sixel = std::find(v.begin() + 1, v.end(), 4) != v.end();
}

void take_direct(std::string_view setting, Answers& a) {
    const bool kept = setting.find("38:2") != std::string_view::npos ||
                      setting.find("38;2;") != std::string_view::npos;
    a.direct = kept ? DirectColour::kept : DirectColour::approximated;
}

void take_window_report(std::string_view list, Answers& a) {
    std::vector<int> v = numbers_of(list);
    if (v.size() != 3 || v[1] <= 0 || v[2] <= 0) return;
    if (v[0] == 4) {
        a.text_height = v[1];
        a.text_width = v[2];
    } else if (v[0] == 6) {
        a.cell_height = v[1];
        a.cell_width = v[2];
    }
}

}  // namespace

std::string questions_for(const Identity& from_environment) {
    if (from_environment.emulator == Emulator::linux_console && from_environment.multiplexer == Multiplexer::none)
        return std::string(attributes_question);
    // tmux takes an APC string for the pane's title and screen for its
    // status line, and screen hands a DCS string's body to the terminal
    // outside as text; neither passes pictures or answers a colour read back.
    const bool multiplexed = from_environment.multiplexer != Multiplexer::none;
    std::string q(version_question);
    if (!multiplexed) q.append(kitty_question).append(direct_question);
    for (std::string_view each : {graphics_question, text_area_question, cell_question, attributes_question})
        q += each;
    return q;
}

bool take_reply(std::string_view reply, Answers& a) {
    a.anything = true;
    if (std::optional<std::string_view> p = parameters(reply, "[?", 'c')) {
        take_attributes(*p, a);
        return true;
    }
    if (std::optional<std::string_view> p = parameters(reply, "[?", 'S')) {
        std::vector<int> v = numbers_of(*p);
        // Item 2 (sixel graphics), status 0 (success), width, height.
        if (v.size() == 4 && v[0] == 2 && v[1] == 0 && v[2] > 0 && v[3] > 0) a.graphics = {v[2], v[3]};
    } else if (std::optional<std::string_view> p = parameters(reply, "[", 't')) {
        take_window_report(*p, a);
    } else if (reply.starts_with("P>|")) {
        a.version = printable(reply.substr(3), longest_version);
    } else if (reply.starts_with("P1$r") && reply.ends_with("m")) {
        take_direct(reply.substr(4, reply.size() - 5), a);
    } else if (reply.starts_with("_Gi=31;")) {
        a.kitty = reply.substr(7) == "OK";
    }
    return false;
}

namespace {

using Clock = std::chrono::steady_clock;

// Takes the answers among `bytes` into `a`, the rest into `other`.
void take_input(std::string_view bytes, Clock::time_point asked, Decoder& decoder, Answers& a,
                std::vector<Event>& other) {
    std::vector<Event> events;
    decode(decoder, bytes, events);
    for (Event& e : events) {
        if (e.kind != EventKind::reply) {
            other.push_back(std::move(e));
        } else if (take_reply(e.reply, a) && a.answered_after_ms < 0) {
            a.answered_after_ms =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count());
        }
    }
}

}  // namespace

Answers ask_terminal(int in, Output& out, const Identity& from_environment, int wait_ms,
                     Decoder& decoder, std::vector<Event>& other) {
    Answers a;
    const Size size = query_size(out.fd);
    a.cols = size.cols;
    a.rows = size.rows;
    send(out, questions_for(from_environment));
    if (out.broken) return a;
    const Clock::time_point asked = Clock::now();
    const Clock::time_point end = asked + std::chrono::milliseconds(wait_ms);
    while (!a.attributes) {
        // The questions are written as the terminal takes them.
        write_some(out);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{in, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 10)));
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0 || !(p.revents & POLLIN)) break;
        char buf[512];
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        take_input(std::string_view(buf, static_cast<size_t>(n)), asked, decoder, a, other);
    }
    if (from_environment.multiplexer == Multiplexer::tmux || a.version.starts_with("tmux ")) {
        a.tmux_features = ask_tmux_features(wait_ms);
        if (a.tmux_features && a.tmux_features->empty()) a.tmux_features.reset();
    }
    return a;
}

Size answered_size(int fd, const Answers& a) {
    Size s = query_size(fd);
    if (s.cell_width <= 0 || s.cell_height <= 0) {
        if (a.cell_width > 0 && a.cell_height > 0) {
            s.cell_width = a.cell_width;
            s.cell_height = a.cell_height;
        } else if (a.text_width > 0 && a.text_height > 0 && a.cols > 0 && a.rows > 0) {
            s.cell_width = a.text_width / a.cols;
            s.cell_height = a.text_height / a.rows;
        }
    }
    // Only a terminal that answers is known to draw pictures as large as its window.
    if (a.attributes && a.graphics.width <= 0 && s.cell_width > 0 && s.cell_height > 0) {
        // The window's pixels, counted in a width that cannot overflow.
        const long long w = static_cast<long long>(s.cols) * s.cell_width;
        const long long h = static_cast<long long>(s.rows) * s.cell_height;
        s.graphic_width = static_cast<int>(std::min<long long>(w, most_graphic));
        s.graphic_height = static_cast<int>(std::min<long long>(h, most_graphic));
    }
    return s;
}

}  // namespace terminal
