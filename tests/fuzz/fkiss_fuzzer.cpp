// The fuzz target of the script engine: any bytes as a doll's `;@` lines and
// `;HINT`s over one small doll made here, then as what the person and the
// clock do, and the promises of fkiss.h checked after every call. Nothing is
// composed, so a run takes microseconds.
//
// Input layout: the script's text, then (after a line "--") the steps, one
// byte each with the bytes it takes after it (modulo 8):
//   0  press an object (its number, a cel of it or none)
//   1  drag the object pressed (dx, dy), as the viewer does while it may move
//   2  release it
//   3  show a set (its number), then the set shown to the script
//   4  a colour group (its number), then the set shown to the script
//   5  the clock to the next alarm, and the alarms due
//   6  the clock on by a byte's milliseconds times 16, and the alarms due
//   7  the end
// Without a "--" the steps are the text's own bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call_checks.h"
#include "kiss/fkiss.h"
#include "kiss/shared.h"
#include "kiss_files.h"
#include "property.h"

namespace {

using fuzz::check;
using fuzz::fail;

// Objects with cels of several sizes: one whose cel stands off its place,
// one of two cels (one in set 1 only), a ring seen through in its middle, a
// name on two lines, one about as wide as the playfield, one not placed in set 1.
const std::string doll_lines =
    "(64,48)\n%p.kcf\n"
    "#0 a.cel *0 :0 1\n"
    "#1 off.cel *0 :0 1\n"
    "#1 dot.cel *0 :1\n"
    "#2 ring.cel *0 :0 1 ;%t10\n"
    "#3.2 a.cel *0 :0 1\n"
    "#4 wide.cel *0 :0 1\n"
    "#5 dot.cel *0 :0 1\n"
    "$0 0,0 10,10 30,20 40,30 0,40 50,5\n"
    "$1 5,5 20,20 30,30 * 0,0 10,10\n";

kiss_files::Bytes ring() {
    std::vector<int> pixels(std::size_t{64}, 0);
    for (std::size_t i = 0; i < 8; ++i) pixels[i] = pixels[56 + i] = pixels[i * 8] = pixels[i * 8 + 7] = 3;
    return kiss_files::cel(8, 8, 8, pixels);
}

const kiss::Doll& the_doll() {
    static const kiss::Doll doll = [] {
        using kiss_files::filled_cel;
        std::vector<kiss_files::Rgb> colours;
        for (int i = 0; i < 16; ++i) colours.push_back({16 * i, 8 * i, 7});
        const std::map<std::string, kiss_files::Bytes> files = {
            {"p.kcf", kiss_files::palette24(16, {colours, colours})},
            {"a.cel", filled_cel(10, 10, 1)},
            {"off.cel", filled_cel(8, 6, 2, 10, 10)},
            {"dot.cel", filled_cel(2, 2, 4)},
            {"ring.cel", ring()},
            {"wide.cel", filled_cel(56, 4, 5, 6, 0)},
        };
        auto read = kiss::assemble(doll_lines, kiss_files::fetch_from(files));
        if (!read.value) fail("the fuzz target's own doll assembles");
        return std::move(*read.value);
    }();
    return doll;
}

struct Span {
    std::string_view bytes;
    std::size_t at = 0;
    bool done() const { return at >= bytes.size(); }
    int next() { return done() ? 0 : static_cast<unsigned char>(bytes[at++]); }
    int signed_next() { return static_cast<signed char>(static_cast<char>(next())); }
};

// What a cel looks like on the playfield: where it is drawn and how, or
// nothing when it is not drawn.
struct Look {
    bool drawn = false;
    kiss::Rect at;
    int transparency = 0;
    friend bool operator==(const Look&, const Look&) = default;
};

kiss::Rect clipped(const kiss::Doll& doll, kiss::Rect r) {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.width, doll.config.width), y1 = std::min(r.y + r.height, doll.config.height);
    return x1 > x0 && y1 > y0 ? kiss::Rect{x0, y0, x1 - x0, y1 - y0} : kiss::Rect{};
}

std::vector<Look> looks(const kiss::Doll& doll, const kiss::Play& play) {
    std::vector<Look> all(doll.cels.size());
    for (std::size_t i = 0; i < doll.cels.size(); ++i) {
        if (!kiss::shown(doll, play, i)) continue;
        all[i] = Look{true, clipped(doll, kiss::cel_rect(doll, play, i)), play.transparency[i]};
    }
    return all;
}

bool holds(kiss::Rect outer, kiss::Rect inner) {
    return inner.empty() || (!outer.empty() && inner.x >= outer.x && inner.y >= outer.y &&
                             inner.x + inner.width <= outer.x + outer.width &&
                             inner.y + inner.height <= outer.y + outer.height);
}

// Where every object stands, in every set.
using Places = std::array<std::vector<std::optional<kiss::Point>>, kiss::set_count>;

// The box of an object's cels of set s, mapped or not, were it at `at`.
kiss::Rect extent_in(const kiss::Doll& doll, int set, int object, kiss::Point at) {
    kiss::Rect box;
    for (std::size_t i = 0; i < doll.cels.size(); ++i) {
        if (doll.config.cels[i].object != object || !doll.cels[i] || !kiss::in_set(doll.config.cels[i], set)) continue;
        const kiss::Cel& c = *doll.cels[i];
        box = kiss::unite(box, kiss::Rect{at.x + c.x_offset, at.y + c.y_offset, c.width, c.height});
    }
    return box;
}

// Along one side: the place from 0, and the cels' far corner within the
// playfield unless the place is at 0.
bool inside_along(int place, int far, int side) { return place >= 0 && (far <= side || place == 0); }

// An object the script moved stands inside the playfield, by the bounds of fkiss.h.
void check_moves(const kiss::Doll& doll, const Places& before, const Places& after) {
    const bool kept = doll.script.bounds == kiss::Bounds::both || doll.script.bounds == kiss::Bounds::script;
    for (int set = 0; set < kiss::set_count; ++set) {
        for (int o = 0; o < doll.objects; ++o) {
            const auto& was = before[set][static_cast<std::size_t>(o)];
            const auto& is = after[set][static_cast<std::size_t>(o)];
            if (!is || was == is) continue;
            check(std::abs(is->x) <= (1 << 24) && std::abs(is->y) <= (1 << 24), "a place stays within reach");
            const kiss::Rect box = extent_in(doll, set, o, *is);
            if (!kept || box.empty()) continue;
            check(inside_along(is->x, box.x + box.width, doll.config.width) &&
                      inside_along(is->y, box.y + box.height, doll.config.height),
                  "a script's move keeps the object inside the playfield");
        }
    }
}

struct Before {
    std::vector<Look> looks;
    Places places;
    std::vector<kiss::ScriptPlay::Alarm> alarms;
};

Before before_call(const kiss::Doll& doll, const kiss::Play& play) {
    return Before{looks(doll, play), play.positions, play.script.alarms};
}

void check_call(const kiss::Doll& doll, const kiss::Play& play, const Before& was, const kiss::Effects& fx,
                std::int64_t now, bool alarms_fired) {
    fuzz::check_call_bounds(doll, play, fx);
    check(!fx.set_changed || fx.whole, "another set shown is drawn whole");
    for (const auto& alarm : play.script.alarms) {
        const bool kept = std::find(was.alarms.begin(), was.alarms.end(), alarm) != was.alarms.end();
        check(kept || alarm.due > now, "an alarm set in a call is due after it");
        check(!alarms_fired || fx.stopped || fx.quit || alarm.due > now,
              "the alarms due are fired unless a budget or quit() stopped the call");
    }
    check_moves(doll, was.places, play.positions);
    if (fx.whole) return;
    const std::vector<Look> is = looks(doll, play);
    for (std::size_t i = 0; i < is.size(); ++i) {
        if (is[i] == was.looks[i]) continue;
        check(holds(fx.changed, was.looks[i].at) && holds(fx.changed, is[i].at),
              "the change a call reports covers every cel it changed");
    }
}

struct Player {
    const kiss::Doll& doll;
    kiss::Play play;
    std::int64_t now = 0;
    std::optional<kiss::Hit> pressed{};
    bool may_drag = false;
    bool ended = false;
};

template <class Call>
kiss::Effects called(Player& p, bool alarms_fired, Call call) {
    const Before was = before_call(p.doll, p.play);
    kiss::Effects fx = call();
    check_call(p.doll, p.play, was, fx, p.now, alarms_fired);
    return fx;
}

void press(Player& p, Span& steps) {
    const int object = steps.next() % p.doll.objects;
    const int pick = steps.next();
    std::optional<int> cel;
    for (std::size_t i = 0, seen = 0; i < p.doll.config.cels.size(); ++i) {
        if (p.doll.config.cels[i].object == object && seen++ == static_cast<std::size_t>(pick % 3)) cel = static_cast<int>(i);
    }
    const kiss::Rect box = kiss::object_bounds(p.doll, p.play, object);
    p.pressed = kiss::Hit{object, cel, kiss::Point{box.x, box.y}};
    const kiss::Effects fx = called(p, false, [&] { return kiss::on_press(p.doll, p.play, *p.pressed, p.now); });
    p.may_drag = fx.drag && !fx.set_changed;
}

// A person's drag: no further out of the playfield than the object stood.
void drag(Player& p, Span& steps) {
    const kiss::Point by{steps.signed_next(), steps.signed_next()};
    if (!p.pressed || !p.may_drag) return;
    const int object = p.pressed->object;
    const kiss::Point was = *p.play.positions[p.play.set][static_cast<std::size_t>(object)];
    const kiss::Rect drawn = kiss::object_bounds(p.doll, p.play, object);
    const kiss::Rect changed = kiss::move_object(p.doll, p.play, object, by);
    const kiss::Point is = *p.play.positions[p.play.set][static_cast<std::size_t>(object)];
    if (is == was) return;
    check(holds(changed, clipped(p.doll, drawn)) &&
              holds(changed, clipped(p.doll, kiss::object_bounds(p.doll, p.play, object))),
          "a drag reports where the object was and is");
    const bool kept = p.doll.script.bounds == kiss::Bounds::both || p.doll.script.bounds == kiss::Bounds::user;
    if (!kept) return;
    const kiss::Rect reach = kiss::object_extent(p.doll, p.play, object);
    const auto no_further = [](int place, int place_was, int far, int far_was, int side) {
        return place >= std::min(0, place_was) && far <= std::max(side, far_was);
    };
    const kiss::Rect reach_was{reach.x - is.x + was.x, reach.y - is.y + was.y, reach.width, reach.height};
    check(no_further(is.x, was.x, reach.x + reach.width, reach_was.x + reach_was.width, p.doll.config.width) &&
              no_further(is.y, was.y, reach.y + reach.height, reach_was.y + reach_was.height, p.doll.config.height),
          "a drag takes the object no further out of the playfield than it stood");
}

void release(Player& p) {
    if (!p.pressed) return;
    const kiss::Hit hit = *p.pressed;
    p.pressed.reset();
    p.may_drag = false;
    called(p, false, [&] { return kiss::on_release(p.doll, p.play, hit, p.now); });
}

void show(Player& p, Span& steps, bool group) {
    const int n = steps.next();
    if (p.pressed) return;  // the viewer changes neither while an object is held
    if (group) {
        p.play.group[p.play.set] = n % kiss::max_groups;
    } else if (!kiss::show_set(p.doll, p.play, n % kiss::set_count)) {
        return;
    }
    called(p, false, [&] { return kiss::on_set_shown(p.doll, p.play, p.now); });
}

void wait(Player& p, std::int64_t until) {
    p.now = std::max(p.now, until);
    called(p, true, [&] { return kiss::advance(p.doll, p.play, p.now); });
}

void play_steps(Player& p, Span steps) {
    called(p, false, [&] { return kiss::start_script(p.doll, p.play, p.now); });
    for (int taken = 0; !steps.done() && taken < 64 && !p.ended; ++taken) {
        switch (steps.next() % 8) {
            case 0: press(p, steps); break;
            case 1: drag(p, steps); break;
            case 2: release(p); break;
            case 3: show(p, steps, false); break;
            case 4: show(p, steps, true); break;
            case 5:
                if (const auto next = kiss::next_deadline(p.play)) wait(p, *next);
                break;
            case 6: wait(p, p.now + std::int64_t{16} * steps.next()); break;
            default:
                called(p, false, [&] { return kiss::end_script(p.doll, p.play, p.now); });
                p.ended = true;
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input{reinterpret_cast<const char*>(data), size};
    const std::size_t cut = input.find("\n--\n");
    const std::string_view script = input.substr(0, cut);
    const std::string_view steps = cut == std::string_view::npos ? input : input.substr(cut + 4);
    kiss::Doll doll = the_doll();
    doll.script = kiss::read_script(doll_lines + ";@EventHandler\n" + std::string(script), doll.config);
    Player p{doll, kiss::start_play(doll)};
    play_steps(p, Span{steps});
    return 0;
}
