// The engine: a doll's script run over its play, event by event, each call
// within budgets of actions, of work and of pixels, so that no script keeps
// the viewer from its keys.
#include <algorithm>
#include <limits>

#include "kiss/fkiss.h"
#include "kiss/shared.h"

namespace kiss {
namespace {

constexpr std::size_t max_notes = 16;  // notes one call hands back
// Pixels one call may compare for collide and apart (a few milliseconds).
constexpr std::int64_t pixel_budget = std::int64_t{1} << 24;
// Steps of work_budget the costlier kinds of work take, so that a step stays
// near a nanosecond whatever the script does.
constexpr std::size_t branch_steps = 4;  // a branch passed over, its condition weighed
constexpr std::size_t touch_steps = 8;   // a cel line changed, the area to draw again grown

struct Run {
    const Doll& doll;
    Play& play;
    std::int64_t now;
    Effects& fx;
    int spent = 0;
    std::int64_t work = 0;    // steps of work done so far
    std::int64_t pixels = 0;  // compared so far
    int depth = 0;
    bool stopped = false;  // the budget ran out, or the script quit
    bool opening = false;  // initialize, begin and version are running
    std::vector<std::vector<int>> cels_by_object{};  // made when first asked for in the call
};

// ---- What the play holds ------------------------------------------------

void note(Run& r, std::string text) {
    if (r.fx.notes.size() < max_notes) r.fx.notes.push_back(std::move(text));
}

// Says something once in the doll's life (what was not run, a bound met).
void note_once(Run& r, const std::string& key, std::string text) {
    auto& noted = r.play.script.noted;
    if (std::find(noted.begin(), noted.end(), key) != noted.end()) return;
    noted.push_back(key);
    note(r, std::move(text));
}

// Stops the call with a note when one of its budgets ran out.
void stop_at(Run& r, const std::string& what) {
    if (r.stopped) return;
    r.stopped = r.fx.stopped = true;
    note(r, "script stopped after " + what);
}

// Takes steps of work from the call's budget; false, and the call stopped,
// when they are more than it has left.
bool labour(Run& r, std::size_t steps) {
    if (r.stopped) return false;
    r.work += static_cast<std::int64_t>(std::min<std::size_t>(steps, work_budget + 1));
    if (r.work <= work_budget) return true;
    stop_at(r, std::to_string(work_budget) + " steps of work");
    return false;
}

std::uint32_t next_random(Play& play) {
    // xorshift32: any state but 0 runs through every other value.
    std::uint32_t x = play.script.random == 0 ? 1u : play.script.random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    play.script.random = x;
    return x;
}

// A number from lo to hi, both included, in either order.
int random_between(Play& play, int lo, int hi) {
    if (lo > hi) std::swap(lo, hi);
    const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
    return static_cast<int>(lo + static_cast<std::int64_t>(next_random(play) % span));
}

int variable(Run& r, const std::string& name) {
    const auto& vars = r.play.script.variables;
    if (!labour(r, vars.size())) return 0;
    for (const auto& [n, v] : vars) {
        if (n == name) return v;
    }
    return 0;
}

void set_variable(Run& r, const Arg& arg, int value) {
    if (arg.kind != Arg::Kind::variable) return;
    auto& vars = r.play.script.variables;
    if (!labour(r, vars.size())) return;
    for (auto& [n, v] : vars) {
        if (n == arg.text) {
            v = value;
            return;
        }
    }
    if (vars.size() >= static_cast<std::size_t>(max_variables)) {
        note_once(r, "variables", "more than " + std::to_string(max_variables) + " variables: the rest not kept");
        return;
    }
    vars.emplace_back(arg.text, value);
}

int value(Run& r, const Arg& arg) {
    switch (arg.kind) {
        case Arg::Kind::number:
        case Arg::Kind::object: return arg.number;
        case Arg::Kind::variable: return variable(r, arg.text);
        default: return 0;
    }
}

bool is_object(const Doll& doll, int o) { return o >= 0 && o < doll.objects; }

// The object an argument names: #n, a variable holding n, or a cel's object.
std::optional<int> object_of(Run& r, const Arg& arg) {
    int o = -1;
    if (arg.kind == Arg::Kind::cel) {
        if (arg.cels.empty()) return std::nullopt;
        o = r.doll.config.cels[static_cast<std::size_t>(arg.cels.front())].object;
    } else if (arg.kind == Arg::Kind::object || arg.kind == Arg::Kind::variable) {
        o = value(r, arg);
    }
    return is_object(r.doll, o) ? std::optional<int>(o) : std::nullopt;
}

const std::vector<int> no_cels;

// An object's cel lines, in order; the first asking in a call looks through all of them.
const std::vector<int>& cels_of_object(Run& r, int object) {
    if (r.cels_by_object.empty()) {
        if (!labour(r, r.doll.config.cels.size() + static_cast<std::size_t>(r.doll.objects))) return no_cels;
        r.cels_by_object.resize(static_cast<std::size_t>(r.doll.objects));
        for (std::size_t i = 0; i < r.doll.config.cels.size(); ++i) {
            const int o = r.doll.config.cels[i].object;
            if (is_object(r.doll, o)) r.cels_by_object[static_cast<std::size_t>(o)].push_back(static_cast<int>(i));
        }
    }
    return r.cels_by_object[static_cast<std::size_t>(object)];
}

// The cel lines a target names: a cel's, or all of an object's. The caller
// pays for what it does with each.
const std::vector<int>& cels_of(Run& r, const Arg& arg) {
    if (arg.kind == Arg::Kind::cel) return arg.cels.list();
    const std::optional<int> o = object_of(r, arg);
    return o ? cels_of_object(r, *o) : no_cels;
}

Rect clip_to_playfield(const Doll& doll, Rect a) {
    const int x0 = std::max(a.x, 0), y0 = std::max(a.y, 0);
    const int x1 = std::min(a.x + a.width, doll.config.width), y1 = std::min(a.y + a.height, doll.config.height);
    return x1 > x0 && y1 > y0 ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

// Where a cel would be drawn in the set shown, mapped or not.
Rect cel_area(const Doll& doll, const Play& play, int cel) {
    const auto i = static_cast<std::size_t>(cel);
    if (!doll.cels[i] || !in_set(doll.config.cels[i], play.set)) return Rect{};
    return clip_to_playfield(doll, cel_rect(doll, play, i));
}

// The box of an object's cels: those shown, or all of them in the set shown
// (mapped or not), as object_bounds and object_extent give them.
Rect box_of(Run& r, int object, bool all) {
    const std::vector<int>& cels = cels_of_object(r, object);
    Rect box;
    if (!labour(r, cels.size()) || !r.play.positions[r.play.set][static_cast<std::size_t>(object)]) return box;
    for (int c : cels) {
        const auto i = static_cast<std::size_t>(c);
        const bool counts = all ? r.doll.cels[i] && in_set(r.doll.config.cels[i], r.play.set) : shown(r.doll, r.play, i);
        if (counts) box = unite(box, cel_rect(r.doll, r.play, i));
    }
    return box;
}

Rect bounds_of(Run& r, int object) { return box_of(r, object, false); }
Rect extent_of(Run& r, int object) { return box_of(r, object, true); }

void touch(Run& r, Rect area) { r.fx.changed = unite(r.fx.changed, clip_to_playfield(r.doll, area)); }

bool mapped(const Play& play, int cel) { return play.unmapped[static_cast<std::size_t>(cel)] == 0; }

Point position(const Play& play, int object) {
    return play.positions[play.set][static_cast<std::size_t>(object)].value_or(Point{});
}

Point initial_position(const Doll& doll, const Play& play, int object) {
    const auto& set = doll.config.sets[play.set];
    if (!set || static_cast<std::size_t>(object) >= set->positions.size()) return Point{};
    return set->positions[static_cast<std::size_t>(object)].value_or(Point{});
}

int group_shown(const Doll& doll, const Play& play) { return doll.config.sets[play.set] ? play.group[play.set] : 0; }

// ---- Events -------------------------------------------------------------

void run_event(Run& r, const Event& event);

// Takes one action from the call's budget; false, and the call stopped, when none is left.
bool spend(Run& r) {
    if (r.stopped) return false;
    if (++r.spent <= action_budget) return true;
    stop_at(r, std::to_string(action_budget) + " actions");
    return false;
}

// Whether an event's target names what the pointer found: #n any cel of
// object n, "x.cel" that cel only (any of the object's when no cel is known).
bool names_hit(Run& r, const Arg& arg, int object, std::optional<int> cel) {
    if (arg.kind == Arg::Kind::cel) {
        if (!labour(r, arg.cels.size())) return false;
        if (cel) return std::find(arg.cels.begin(), arg.cels.end(), *cel) != arg.cels.end();
        return std::any_of(arg.cels.begin(), arg.cels.end(), [&](int c) {
            return r.doll.config.cels[static_cast<std::size_t>(c)].object == object;
        });
    }
    return object_of(r, arg) == object;
}

template <class Match>
void fire(Run& r, Trigger trigger, Match match) {
    if (!labour(r, r.doll.script.events.size())) return;
    for (const Event& event : r.doll.script.events) {
        if (r.stopped) return;
        if (event.trigger != trigger) continue;
        // Weighing whether an event fires counts as an action, so that a
        // script of many events on one trigger stays within the budget.
        if (!spend(r)) return;
        if (match(event)) run_event(r, event);
    }
}

void fire_all(Run& r, Trigger trigger) {
    fire(r, trigger, [](const Event&) { return true; });
}

void fire_number(Run& r, Trigger trigger, int n) {
    fire(r, trigger, [&](const Event& e) { return !e.args.empty() && value(r, e.args[0]) == n; });
}

void fire_hit(Run& r, Trigger trigger, int object, std::optional<int> cel) {
    fire(r, trigger, [&](const Event& e) { return !e.args.empty() && names_hit(r, e.args[0], object, cel); });
}

// unfix() names an object, by number or by any of its cels.
void fire_unfix(Run& r, int object) { fire_hit(r, Trigger::unfix, object, std::nullopt); }

// set(n) when another set is shown; col(n) when the colour group changed
// in the same set (a set's own group comes with it, and fires no col(n)).
void fire_set_and_colour(Run& r) {
    ScriptPlay& s = r.play.script;
    const int group = group_shown(r.doll, r.play);
    if (s.last_set != r.play.set) {
        s.last_set = r.play.set;
        s.last_group = group;
        fire_number(r, Trigger::set, r.play.set);
    } else if (s.last_group != group) {
        s.last_group = group;
        fire_number(r, Trigger::col, group);
    }
}

// ---- Moves and what they meet ---------------------------------------------

bool boxes_meet(Rect a, Rect b) {
    return !a.empty() && !b.empty() && a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

Rect shifted(Rect a, Point by) { return a.empty() ? a : Rect{a.x + by.x, a.y + by.y, a.width, a.height}; }

struct Placed {
    std::size_t cel;
    Rect at;
};

// The cels of a name that are shown, where they stand; `shift` moves the
// cels of one object (to test where it stood before a move).
std::vector<Placed> placed(Run& r, const Arg& name, int object, Point shift) {
    std::vector<Placed> cels;
    if (!labour(r, name.cels.size())) return cels;
    for (int c : name.cels) {
        const auto i = static_cast<std::size_t>(c);
        if (!shown(r.doll, r.play, i)) continue;
        const Rect at = cel_rect(r.doll, r.play, i);
        cels.push_back({i, r.doll.config.cels[i].object == object ? shifted(at, shift) : at});
    }
    return cels;
}

// Whether two cels show an opaque pixel at one place.
bool cels_meet(Run& r, const Placed& a, const Placed& b) {
    if (a.cel == b.cel || !boxes_meet(a.at, b.at)) return false;
    const Rect ra = a.at, rb = b.at;
    const int x0 = std::max(ra.x, rb.x), y0 = std::max(ra.y, rb.y);
    const int x1 = std::min(ra.x + ra.width, rb.x + rb.width), y1 = std::min(ra.y + ra.height, rb.y + rb.height);
    r.pixels += static_cast<std::int64_t>(x1 - x0) * (y1 - y0);
    if (r.pixels > pixel_budget) {
        stop_at(r, std::to_string(pixel_budget) + " pixels compared");
        return false;
    }
    const Cel& ca = *r.doll.cels[a.cel];
    const Cel& cb = *r.doll.cels[b.cel];
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (visible_at(ca, x - ra.x, y - ra.y) && visible_at(cb, x - rb.x, y - rb.y)) return true;
        }
    }
    return false;
}

// Whether any cel of one name meets any of the other's: every pair of
// those shown is tried, a step each.
bool any_cels_meet(Run& r, const Arg& a, const Arg& b, int object, Point shift) {
    const std::vector<Placed> pa = placed(r, a, object, shift), pb = placed(r, b, object, shift);
    for (const Placed& ca : pa) {
        if (!labour(r, pb.size())) return false;
        for (const Placed& cb : pb) {
            if (cels_meet(r, ca, cb)) return true;
            if (r.stopped) return false;
        }
    }
    return false;
}

bool cel_of(Run& r, const Arg& arg, int object) {
    return labour(r, arg.cels.size()) && std::any_of(arg.cels.begin(), arg.cels.end(),
                       [&](int c) { return r.doll.config.cels[static_cast<std::size_t>(c)].object == object; });
}

// Whether a collide() or apart() event fires for an object moved back by `back`.
bool pixels_event(Run& r, Trigger t, const Event& e, int object, Point back) {
    if (!cel_of(r, e.args[0], object) && !cel_of(r, e.args[1], object)) return false;
    const bool was = any_cels_meet(r, e.args[0], e.args[1], object, back);
    const bool is = any_cels_meet(r, e.args[0], e.args[1], object, Point{});
    return t == Trigger::collide ? !was && is : was && !is;
}

// Whether an in(), out(), stillin() or stillout() event fires for it.
bool box_event(Run& r, Trigger t, const Event& e, int object, Point back) {
    const std::optional<int> a = object_of(r, e.args[0]), b = object_of(r, e.args[1]);
    if (!a || !b || *a == *b || (*a != object && *b != object)) return false;
    const int other = *a == object ? *b : *a;
    const Rect mine = bounds_of(r, object);
    const Rect theirs = bounds_of(r, other);
    const bool was = boxes_meet(shifted(mine, back), theirs), is = boxes_meet(mine, theirs);
    switch (t) {
        case Trigger::in: return !was && is;
        case Trigger::out: return was && !is;
        case Trigger::stillin: return is;
        default: return !is;
    }
}

// After an object moved from `before`: collide and apart for its cels, in,
// out, stillin and stillout for its box against the other object's.
void after_move(Run& r, int object, Point before) {
    const Point now = position(r.play, object);
    const Point back{before.x - now.x, before.y - now.y};
    for (Trigger t : {Trigger::collide, Trigger::apart, Trigger::in, Trigger::stillin, Trigger::out, Trigger::stillout}) {
        const bool pixels = t == Trigger::collide || t == Trigger::apart;
        fire(r, t, [&](const Event& e) {
            if (e.args.size() < 2) return false;
            return pixels ? pixels_event(r, t, e, object, back) : box_event(r, t, e, object, back);
        });
    }
}

// Places are kept to a range where no sum of a place, an offset and a size can overflow.
constexpr int far_away = 1 << 24;

int sum(int a, int b) { return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{a} + b, -far_away, far_away)); }

Point within_reach(Point p) {
    return Point{std::clamp(p.x, -far_away, far_away), std::clamp(p.y, -far_away, far_away)};
}

bool kept_inside(const Doll& doll) {
    return doll.script.bounds == Bounds::both || doll.script.bounds == Bounds::script;
}

// Puts an object at a place in the set shown (kept inside the playfield
// unless the doll's hint lets it go), then fires what the move set off.
void place(Run& r, int object, Point to) {
    auto& slot = r.play.positions[r.play.set][static_cast<std::size_t>(object)];
    if (!slot) slot = Point{};
    Point& at = *slot;
    const Point before = at;
    to = within_reach(to);
    const Rect reach = extent_of(r, object);
    if (!reach.empty() && kept_inside(r.doll)) {
        // The cels' far corner from the position: offsets count there only.
        const int far_x = reach.x + reach.width - at.x, far_y = reach.y + reach.height - at.y;
        to.x = std::clamp(to.x, 0, std::max(0, r.doll.config.width - far_x));
        to.y = std::clamp(to.y, 0, std::max(0, r.doll.config.height - far_y));
    }
    const Rect drawn = bounds_of(r, object);
    if (to == before || r.stopped) return;
    at = to;
    // The cels shown move with the place.
    touch(r, drawn);
    touch(r, shifted(drawn, Point{to.x - before.x, to.y - before.y}));
    after_move(r, object, before);
}

void move_by(Run& r, int object, int dx, int dy) {
    const Point at = position(r.play, object);
    place(r, object, Point{sum(at.x, dx), sum(at.y, dy)});
}

// ---- Actions ------------------------------------------------------------

// Where each alarm stands in the list, by its number.
std::vector<int>& alarm_slots(ScriptPlay& s) {
    if (s.alarm_slots.empty()) {
        s.alarm_slots.assign(static_cast<std::size_t>(max_alarms), -1);
        for (std::size_t i = 0; i < s.alarms.size(); ++i) {
            s.alarm_slots[static_cast<std::size_t>(s.alarms[i].number)] = static_cast<int>(i);
        }
    }
    return s.alarm_slots;
}

// Takes an alarm out of the list, the last put in its place.
void drop_alarm(ScriptPlay& s, int number) {
    std::vector<int>& slots = alarm_slots(s);
    const int at = slots[static_cast<std::size_t>(number)];
    if (at < 0) return;
    const ScriptPlay::Alarm last = s.alarms.back();
    s.alarms[static_cast<std::size_t>(at)] = last;
    slots[static_cast<std::size_t>(last.number)] = at;
    s.alarms.pop_back();
    slots[static_cast<std::size_t>(number)] = -1;
}

void set_alarm(Run& r, int number, std::int64_t delay) {
    if (number < 0 || number >= max_alarms) {
        note_once(r, "alarm range", "alarms past " + std::to_string(max_alarms - 1) + " not set");
        return;
    }
    ScriptPlay& s = r.play.script;
    if (delay <= 0) {
        drop_alarm(s, number);
        return;
    }
    const std::int64_t due = r.now + delay;
    int& at = alarm_slots(s)[static_cast<std::size_t>(number)];
    if (at >= 0) {
        s.alarms[static_cast<std::size_t>(at)].due = due;
    } else {
        at = static_cast<int>(s.alarms.size());
        s.alarms.push_back(ScriptPlay::Alarm{number, due});
    }
}

void map_cels(Run& r, const Arg& target, int how) {  // 1 map, 0 unmap, -1 the other way
    const std::vector<int>& cels = cels_of(r, target);
    if (!labour(r, touch_steps * cels.size())) return;
    for (int c : cels) {
        auto& flag = r.play.unmapped[static_cast<std::size_t>(c)];
        const std::uint8_t next = how < 0 ? (flag == 0 ? 1 : 0) : (how == 1 ? 0 : 1);
        if (next == flag) continue;
        flag = next;
        touch(r, cel_area(r.doll, r.play, c));
    }
}

void show_another_set(Run& r, int set) {
    // While the doll opens its first set is shown whatever the script asks.
    if (r.opening || set == r.play.set) return;
    if (!labour(r, r.doll.cels.size() + static_cast<std::size_t>(r.doll.objects))) return;
    if (!show_set(r.doll, r.play, set)) return;
    r.fx.whole = r.fx.set_changed = true;
    fire_set_and_colour(r);
}

void show_group(Run& r, int group) {
    group = std::clamp(group, 0, max_groups - 1);
    if (group == r.play.group[r.play.set]) return;
    r.play.group[r.play.set] = group;
    r.fx.whole = r.fx.set_changed = true;
    fire_set_and_colour(r);
}

void set_fix(Run& r, int object, int fix) {
    int& left = r.play.fix_left[static_cast<std::size_t>(object)];
    const int before = left;
    left = std::clamp(fix, 0, max_fix);
    if (before > 0 && left == 0) fire_unfix(r, object);
}

// Runs the label events of n (gosub); none there, nothing runs.
void call_label(Run& r, int n) { fire_number(r, Trigger::label, n); }

bool any_mapped(Run& r, const Arg& target) {
    const std::vector<int>& cels = cels_of(r, target);
    return labour(r, cels.size()) && std::any_of(cels.begin(), cels.end(), [&](int c) { return mapped(r.play, c); });
}

bool moved(const Run& r, int object) {
    return position(r.play, object) != initial_position(r.doll, r.play, object);
}

// A sum beyond the numbers, or a division by 0: overflow(), and the variable kept.
void arithmetic(Run& r, const Action& a) {
    const std::int64_t x = value(r, a.args[1]), y = value(r, a.args[2]);
    std::int64_t result = 0;
    switch (a.command) {
        case Command::add: result = x + y; break;
        case Command::sub: result = x - y; break;
        case Command::mul: result = x * y; break;
        case Command::div:
        case Command::mod:
            if (y == 0) {
                fire_all(r, Trigger::overflow);
                return;
            }
            result = a.command == Command::div ? x / y : x % y;
            break;
        default: return;
    }
    if (result < std::numeric_limits<int>::min() || result > std::numeric_limits<int>::max()) {
        fire_all(r, Trigger::overflow);
        return;
    }
    set_variable(r, a.args[0], static_cast<int>(result));
}

bool condition(Run& r, const Action& a) {
    const int x = value(r, a.args[0]), y = value(r, a.args[1]);
    switch (a.command) {
        case Command::ifequal:
        case Command::elseifequal: return x == y;
        case Command::ifnotequal:
        case Command::elseifnotequal: return x != y;
        case Command::ifgreaterthan:
        case Command::elseifgreaterthan: return x > y;
        default: return x < y;
    }
}

bool is_if(Command c) {
    return c == Command::ifequal || c == Command::ifnotequal || c == Command::ifgreaterthan || c == Command::iflessthan;
}

bool is_elseif(Command c) {
    return c == Command::elseifequal || c == Command::elseifnotequal || c == Command::elseifgreaterthan ||
           c == Command::elseiflessthan;
}

// Where a block goes on when the branch at `at` failed: the first later
// branch whose condition holds, an else, or past the endif.
int next_branch(Run& r, const Event& e, int at) {
    const int size = static_cast<int>(e.actions.size());
    while (at >= 0 && at < size) {
        const Action& a = e.actions[static_cast<std::size_t>(at)];
        if (!labour(r, branch_steps)) return size;
        if (is_elseif(a.command) && !condition(r, a)) {
            at = a.next;
            continue;
        }
        return at + 1;
    }
    return size;
}

void not_run(Run& r, const std::string& what, const std::string& how) {
    note_once(r, what, what + " " + how);
}

std::optional<int> object_arg(Run& r, const Action& a, std::size_t i) {
    return i < a.args.size() ? object_of(r, a.args[i]) : std::nullopt;
}

int value_arg(Run& r, const Action& a, std::size_t i) { return i < a.args.size() ? value(r, a.args[i]) : 0; }

std::string text_arg(const Action& a) { return a.args.empty() ? std::string() : a.args[0].text; }

Rect target_box(Run& r, const Arg& target) {
    if (target.kind != Arg::Kind::cel) {
        const std::optional<int> o = object_of(r, target);
        return o ? bounds_of(r, *o) : Rect{};
    }
    Rect box;
    if (!labour(r, target.cels.size())) return box;
    for (int c : target.cels) {
        if (r.doll.cels[static_cast<std::size_t>(c)]) box = unite(box, cel_rect(r.doll, r.play, static_cast<std::size_t>(c)));
    }
    return box;
}

// What an action reads into its variable (the let... family).
std::optional<int> reading(Run& r, const Action& a) {
    const auto object = [&](std::size_t i) { return object_arg(r, a, i); };
    switch (a.command) {
        case Command::let: return value_arg(r, a, 1);
        case Command::random: return random_between(r.play, value_arg(r, a, 1), value_arg(r, a, 2));
        case Command::letfix:
            if (auto o = object(1)) return r.play.fix_left[static_cast<std::size_t>(*o)];
            return std::nullopt;
        case Command::letmapped: return any_mapped(r, a.args[1]) ? 1 : 0;
        case Command::letset: return r.play.set;
        case Command::letpal: return group_shown(r.doll, r.play);
        case Command::letcatch: return r.play.script.caught.value_or(0);
        case Command::letobjectx:
        case Command::letobjecty:
            if (auto o = object(1)) return a.command == Command::letobjectx ? position(r.play, *o).x : position(r.play, *o).y;
            return std::nullopt;
        case Command::letinitx:
        case Command::letinity:
            if (auto o = object(1)) {
                const Point p = initial_position(r.doll, r.play, *o);
                return a.command == Command::letinitx ? p.x : p.y;
            }
            return std::nullopt;
        case Command::letmousex: return r.play.script.pointer.x;
        case Command::letmousey: return r.play.script.pointer.y;
        case Command::letcollide: return any_cels_meet(r, a.args[1], a.args[2], -1, Point{}) ? 1 : 0;
        case Command::letinside: {
            const auto x = object(1), y = object(2);
            if (!x || !y) return std::nullopt;
            return boxes_meet(bounds_of(r, *x), bounds_of(r, *y)) ? 1 : 0;
        }
        case Command::lettransparent: {
            const std::vector<int>& cels = cels_of(r, a.args[1]);
            if (cels.empty()) return std::nullopt;
            return r.play.transparency[static_cast<std::size_t>(cels.front())];
        }
        case Command::letwidth: return target_box(r, a.args[1]).width;
        case Command::letheight: return target_box(r, a.args[1]).height;
        default: return std::nullopt;
    }
}

void act_random_move(Run& r, const Action& a, int object) {
    if (a.command == Command::moverandx) {
        move_by(r, object, random_between(r.play, value_arg(r, a, 1), value_arg(r, a, 2)), 0);
    } else if (a.command == Command::moverandy) {
        move_by(r, object, 0, random_between(r.play, value_arg(r, a, 1), value_arg(r, a, 2)));
    } else {
        // Anywhere the object fits, its position from 0.
        const Rect reach = extent_of(r, object);
        const Point at = position(r.play, object);
        const int far_x = reach.empty() ? 0 : reach.x + reach.width - at.x;
        const int far_y = reach.empty() ? 0 : reach.y + reach.height - at.y;
        const int x = random_between(r.play, 0, std::max(0, r.doll.config.width - far_x));
        const int y = random_between(r.play, 0, std::max(0, r.doll.config.height - far_y));
        place(r, object, Point{x, y});
    }
}

// move, moveto, movebyx/y, moverandx/y, movetorand.
void act_move(Run& r, const Action& a) {
    const std::optional<int> o = object_arg(r, a, 0);
    if (!o) return;
    switch (a.command) {
        case Command::move: move_by(r, *o, value_arg(r, a, 1), value_arg(r, a, 2)); break;
        case Command::moveto: place(r, *o, Point{value_arg(r, a, 1), value_arg(r, a, 2)}); break;
        case Command::movebyx:
        case Command::movebyy: {
            const std::optional<int> by = object_arg(r, a, 1);
            if (!by) break;
            Point to = position(r.play, *o);
            const Point ref = position(r.play, *by);
            if (a.command == Command::movebyx) to.x = sum(ref.x, value_arg(r, a, 2));
            else to.y = sum(ref.y, value_arg(r, a, 2));
            place(r, *o, to);
            break;
        }
        default: act_random_move(r, a, *o); break;
    }
}

void act_transparent(Run& r, const Action& a) {
    const std::vector<int>& cels = cels_of(r, a.args[0]);
    const int by = value_arg(r, a, 1);
    if (!labour(r, touch_steps * cels.size())) return;
    for (int c : cels) {
        int& t = r.play.transparency[static_cast<std::size_t>(c)];
        const int next = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{t} + by, 0, 255));
        if (next == t) continue;
        t = next;
        touch(r, cel_area(r.doll, r.play, c));
    }
}

void act_ghost(Run& r, const Action& a) {
    const std::vector<int>& cels = cels_of(r, a.args[0]);
    const std::uint8_t ghost = value_arg(r, a, 1) != 0 ? 1 : 0;
    if (!labour(r, cels.size())) return;
    for (int c : cels) r.play.ghost[static_cast<std::size_t>(c)] = ghost;
}

// iffixed, ifmapped, ifmoved and their nots: a timer when they hold.
void act_conditional_timer(Run& r, const Action& a) {
    const std::optional<int> o = object_arg(r, a, 0);
    bool holds = false;
    switch (a.command) {
        case Command::iffixed:
        case Command::ifnotfixed:
            holds = (o && r.play.fix_left[static_cast<std::size_t>(*o)] > 0) == (a.command == Command::iffixed);
            break;
        case Command::ifmapped:
        case Command::ifnotmapped: holds = any_mapped(r, a.args[0]) == (a.command == Command::ifmapped); break;
        default: holds = (o && moved(r, *o)) == (a.command == Command::ifmoved); break;
    }
    if (holds) set_alarm(r, value_arg(r, a, 1), value_arg(r, a, 2));
}

void act_random_timer(Run& r, const Action& a) {
    const std::int64_t delay = value_arg(r, a, 1);
    const std::int64_t range = std::max(0, value_arg(r, a, 2));
    // A random delay of 0 still fires, on the next call.
    set_alarm(r, value_arg(r, a, 0), std::max<std::int64_t>(1, delay + next_random(r.play) % (range + 1)));
}

// What the doll asks for that this program never does, or only says.
void act_outside(Run& r, const Action& a) {
    switch (a.command) {
        case Command::notify:
        case Command::debug: note(r, text_arg(a)); break;
        case Command::quit:
            r.fx.quit = true;
            r.stopped = true;
            break;
        case Command::shell: not_run(r, "shell", "not run"); break;
        case Command::sound: not_run(r, "sound", "not played"); break;
        case Command::music: not_run(r, "music", "not played"); break;
        case Command::unsupported: not_run(r, a.name, "not run"); break;
        default: break;  // viewport, windowsize: the terminal sizes the view
    }
}

// One action that is neither a branch nor a jump.
void act(Run& r, const Action& a) {
    switch (a.command) {
        case Command::map: map_cels(r, a.args[0], 1); break;
        case Command::unmap: map_cels(r, a.args[0], 0); break;
        case Command::altmap: map_cels(r, a.args[0], -1); break;
        case Command::changeset: show_another_set(r, value_arg(r, a, 0)); break;
        case Command::changecol: show_group(r, value_arg(r, a, 0)); break;
        case Command::timer: set_alarm(r, value_arg(r, a, 0), value_arg(r, a, 1)); break;
        case Command::randomtimer: act_random_timer(r, a); break;
        case Command::move:
        case Command::moveto:
        case Command::movebyx:
        case Command::movebyy:
        case Command::moverandx:
        case Command::moverandy:
        case Command::movetorand: act_move(r, a); break;
        case Command::transparent: act_transparent(r, a); break;
        case Command::setfix:
            if (auto o = object_arg(r, a, 0)) set_fix(r, *o, value_arg(r, a, 1));
            break;
        case Command::ghost: act_ghost(r, a); break;
        case Command::iffixed:
        case Command::ifnotfixed:
        case Command::ifmapped:
        case Command::ifnotmapped:
        case Command::ifmoved:
        case Command::ifnotmoved: act_conditional_timer(r, a); break;
        case Command::add:
        case Command::sub:
        case Command::mul:
        case Command::div:
        case Command::mod: arithmetic(r, a); break;
        case Command::notify:
        case Command::debug:
        case Command::quit:
        case Command::shell:
        case Command::sound:
        case Command::music:
        case Command::viewport:
        case Command::windowsize:
        case Command::unsupported: act_outside(r, a); break;
        default:
            if (const std::optional<int> v = reading(r, a)) set_variable(r, a.args[0], *v);
            break;
    }
}

int chosen_label(Run& r, const Action& a) {
    // gotorandom(p, a, b): label a p percent of the time, else b.
    return static_cast<int>(next_random(r.play) % 100) < value_arg(r, a, 0) ? value_arg(r, a, 1) : value_arg(r, a, 2);
}

// Runs the action at `at` and says where the event goes on (past its end to stop).
int step(Run& r, const Event& event, int at) {
    const int size = static_cast<int>(event.actions.size());
    const Action& a = event.actions[static_cast<std::size_t>(at)];
    if (is_if(a.command)) return condition(r, a) ? at + 1 : next_branch(r, event, a.next);
    // An elseif or else reached from a branch that ran: the block is done.
    if (is_elseif(a.command) || a.command == Command::else_) return a.end < 0 ? at + 1 : a.end + 1;
    switch (a.command) {
        case Command::exitevent: return size;
        case Command::goto_: call_label(r, value_arg(r, a, 0)); return size;
        case Command::gotorandom: call_label(r, chosen_label(r, a)); return size;
        case Command::gosub: call_label(r, value_arg(r, a, 0)); break;
        case Command::gosubrandom: call_label(r, chosen_label(r, a)); break;
        default: act(r, a); break;
    }
    return at + 1;
}

void run_event(Run& r, const Event& event) {
    if (r.depth >= r.doll.script.stack) {
        note_once(r, "stack", "events nested deeper than " + std::to_string(r.doll.script.stack) + " not run");
        return;
    }
    ++r.depth;
    const int size = static_cast<int>(event.actions.size());
    for (int at = 0; at < size && spend(r);) at = step(r, event, at);
    --r.depth;
}

// A call's run: what it changed, its area within the playfield.
struct Call {
    Effects fx;
    Run run;
    Call(const Doll& doll, Play& play, std::int64_t now) : run{doll, play, now, fx} {}
};

bool ready(const Doll& doll, const Play& play) {
    return play.unmapped.size() == doll.cels.size() && play.ghost.size() == doll.cels.size() &&
           play.transparency.size() == doll.cels.size() && play.fix_left.size() == static_cast<std::size_t>(doll.objects);
}

}  // namespace


Effects start_script(const Doll& doll, Play& play, std::int64_t now_ms) {
    Call call(doll, play, now_ms);
    if (!ready(doll, play) || play.script.started) return call.fx;
    play.script.started = true;
    Run& r = call.run;
    r.opening = true;
    fire_all(r, Trigger::initialize);
    fire_all(r, Trigger::begin);
    // Every version(n) event, whatever its n, as gnomekiss runs them.
    fire_all(r, Trigger::version);
    r.opening = false;
    // The set shown fires set(n), with no col(n) for its colours.
    fire_set_and_colour(r);
    return call.fx;
}

Effects on_press(const Doll& doll, Play& play, const Hit& hit, std::int64_t now_ms) {
    Call call(doll, play, now_ms);
    if (!ready(doll, play) || !is_object(doll, hit.object)) return call.fx;
    Run& r = call.run;
    play.script.caught = hit.object;
    play.script.pointer = hit.at;
    play.script.pressed_from = position(play, hit.object);
    int& left = play.fix_left[static_cast<std::size_t>(hit.object)];
    const bool fixed = left > 0;
    // A fix at the doll's largest never counts down.
    const bool for_good = doll.script.maxfix && left >= *doll.script.maxfix;
    if (fixed && !for_good) --left;
    call.fx.drag = left == 0;
    if (!doll.script.present) return call.fx;
    fire_hit(r, Trigger::press, hit.object, hit.cel);
    fire_hit(r, Trigger::catch_, hit.object, hit.cel);
    if (fixed) fire_hit(r, Trigger::fixcatch, hit.object, hit.cel);
    if (fixed && left == 0) fire_unfix(r, hit.object);
    return call.fx;
}

Effects on_release(const Doll& doll, Play& play, const Hit& hit, std::int64_t now_ms) {
    Call call(doll, play, now_ms);
    if (!ready(doll, play) || !is_object(doll, hit.object) || !doll.script.present) return call.fx;
    Run& r = call.run;
    play.script.pointer = hit.at;
    if (play.script.caught == hit.object) after_move(r, hit.object, play.script.pressed_from);
    // The drop comes before the release, so that a release sees what the drop did.
    fire_hit(r, Trigger::drop, hit.object, hit.cel);
    fire_hit(r, Trigger::release, hit.object, hit.cel);
    if (play.fix_left[static_cast<std::size_t>(hit.object)] > 0) fire_hit(r, Trigger::fixdrop, hit.object, hit.cel);
    return call.fx;
}

Effects on_set_shown(const Doll& doll, Play& play, std::int64_t now_ms) {
    Call call(doll, play, now_ms);
    if (!ready(doll, play) || !play.script.started) return call.fx;
    fire_set_and_colour(call.run);
    return call.fx;
}

Effects advance(const Doll& doll, Play& play, std::int64_t now_ms) {
    Call call(doll, play, now_ms);
    if (!ready(doll, play)) return call.fx;
    ScriptPlay& s = play.script;
    if (!labour(call.run, s.alarms.size())) return call.fx;
    std::vector<ScriptPlay::Alarm> due;
    for (const auto& alarm : s.alarms) {
        if (alarm.due <= now_ms) due.push_back(alarm);
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a.due != b.due ? a.due < b.due : a.number < b.number;
    });
    for (const auto& alarm : due) {
        if (call.run.stopped) break;
        // An alarm cancelled or set again by one fired before it is left as it now is.
        const int at = alarm_slots(s)[static_cast<std::size_t>(alarm.number)];
        if (at < 0 || !(s.alarms[static_cast<std::size_t>(at)] == alarm)) continue;
        drop_alarm(s, alarm.number);
        fire_number(call.run, Trigger::alarm, alarm.number);
    }
    return call.fx;
}

std::optional<std::int64_t> next_deadline(const Play& play) {
    std::optional<std::int64_t> next;
    for (const auto& alarm : play.script.alarms) {
        if (!next || alarm.due < *next) next = alarm.due;
    }
    return next;
}

Effects end_script(const Doll& doll, Play& play, std::int64_t now_ms) {
    Call call(doll, play, now_ms);
    if (!ready(doll, play)) return call.fx;
    fire_all(call.run, Trigger::end);
    return call.fx;
}

}  // namespace kiss
