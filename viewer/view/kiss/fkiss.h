// A doll's script: the `;@` lines of its configuration read into events and
// their actions, and the engine that runs them over the play. Bytes in, data
// out: nothing here opens a file, starts a program or talks to a terminal.
// Time is handed in by the caller in milliseconds, so that a test may run
// the timers on a clock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiss/doll.h"
#include "kiss/script.h"

namespace kiss {

// ---- Reading -----------------------------------------------------------

// Reads the `;@` lines of a configuration's text and binds their cel names to
// its cel lines (a name no line has stays unbound, a problem). Never fails:
// what it cannot read it lists among the problems.
Script read_script(std::string_view config_text, const Config& config);

// ---- The engine ---------------------------------------------------------

// What a call changed, for the caller to draw and say.
struct Effects {
    Rect changed;                    // the playfield area to draw again
    bool whole = false;              // draw all of it (the set or the colours changed)
    bool set_changed = false;        // another set or colour group is shown
    bool quit = false;               // the script asks the viewer to close, as `q` does
    bool drag = false;               // on_press: the object may be dragged now
    bool stopped = false;            // a budget below ran out: the call stopped there, with a note
    std::vector<std::string> notes;  // for the status line: notify/debug, what was not run, bounds met
};

// Actions one call runs at most (a script that loops stops there, with a note).
inline constexpr int action_budget = 20000;
// Steps of work one call does at most, whatever its actions: an event looked
// at, a cel line looked through or touched, a pair of shown cel lines tried
// for collide, apart or letcollide (those whose boxes are apart included), a
// branch passed over, an alarm or a variable looked through. Past it the call
// stops, with a note, within a few milliseconds. Pixels compared for collide
// and apart have a budget of their own.
inline constexpr std::int64_t work_budget = std::int64_t{1} << 22;
inline constexpr int max_alarms = 4096;     // alarm numbers 0 to max_alarms - 1
inline constexpr int max_variables = 4096;  // distinct variable names

// What the pointer did, on which object and cel (a cel index into
// Config::cels, when the press found one) and where on the playfield.
struct Hit {
    int object = 0;
    std::optional<int> cel;
    Point at;
};

// A move an action makes keeps the object inside the playfield unless the
// doll's `;HINT bounds` lets it go: all its cels in the set shown, mapped or
// not, count; its position stays at 0 or more (a cel with an offset keeps
// it), and its cels' far corner within the playfield where they fit.

// Opens the play: initialize, then begin, then every version(n), then set(n)
// of the set shown (no col(n)).
// Call once, after start_play.
Effects start_script(const Doll& doll, Play& play, std::int64_t now_ms);

// A press on an object: counts its fix down (do not call grab as well) and
// fires press, catch, fixcatch and unfix; Effects::drag tells whether it moves.
Effects on_press(const Doll& doll, Play& play, const Hit& hit, std::int64_t now_ms);

// The release of the object pressed (hit.at where the pointer let go), moved
// or not: collide/apart, in/out/stillin/stillout against every other object, release, drop, fixdrop.
Effects on_release(const Doll& doll, Play& play, const Hit& hit, std::int64_t now_ms);

// After the viewer showed another set (or colour group) itself: set(n) and
// col(n) for what changed since the script last saw it.
Effects on_set_shown(const Doll& doll, Play& play, std::int64_t now_ms);

// Fires the alarms due at now_ms, earliest first (an alarm set again while
// they run waits for the next call, due after now_ms). A call stopped by a
// budget leaves the alarms it did not reach due, for the next call.
Effects advance(const Doll& doll, Play& play, std::int64_t now_ms);

// When the next alarm is due, or nothing when none is set.
std::optional<std::int64_t> next_deadline(const Play& play);

// The end of the play (the viewer closing): end().
Effects end_script(const Doll& doll, Play& play, std::int64_t now_ms);

}  // namespace kiss
