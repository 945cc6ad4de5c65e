// A doll's script as read from the `;@` lines of its configuration: plain
// data, events and their lists of actions, for the engine in fkiss.h to run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiss/formats.h"

namespace kiss {

// The cel lines a cel's name binds, indices into Config::cels in order: one
// list per name, shared by every argument that names it, so that a script
// naming a cel of many lines many times holds its lines once.
struct CelLines {
    std::shared_ptr<const std::vector<int>> shared;
    const std::vector<int>& list() const {
        static const std::vector<int> none;
        return shared ? *shared : none;
    }
    std::vector<int>::const_iterator begin() const { return list().begin(); }
    std::vector<int>::const_iterator end() const { return list().end(); }
    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    int front() const { return list().front(); }
    friend bool operator==(const CelLines& a, const CelLines& b) { return a.list() == b.list(); }
};

// One argument as the line writes it.
struct Arg {
    enum class Kind : std::uint8_t {
        number,    // 12, -3
        object,    // #4: number holds the object
        cel,       // "hat.cel": text holds the name, cels the cel lines of that name
        text,      // any other quoted text (a message, a file name)
        variable,  // a name such as A or count: text holds it in upper case
    };
    Kind kind = Kind::number;
    int number = 0;
    std::string text;
    CelLines cels;  // bound at load
    friend bool operator==(const Arg&, const Arg&) = default;
};

// The events a script may name. Each fires with the arguments noted.
enum class Trigger : std::uint8_t {
    initialize, begin, end, never, version,  // version(n)
    set, col, alarm, label,                  // set(n), col(n), alarm(n), label(n)
    press, release, catch_, drop,            // (#obj or "cel")
    fixcatch, fixdrop, unfix,                // (#obj or "cel")
    in, out, stillin, stillout,              // (#obj, #obj): their boxes meet or not
    collide, apart,                          // ("cel", "cel"): their opaque pixels meet or not
    overflow,                                // a sum beyond the numbers, a division by 0
    keypress, keyrelease,                    // ("k"): read, never fired (no keys reach a doll)
};

// The actions. The `if...` of variables open a block closed by endif, with
// elseif... and else between; iffixed and its kind set a timer and open nothing.
enum class Command : std::uint8_t {
    map, unmap, altmap, changeset, changecol,
    timer, randomtimer,
    move, moveto, movebyx, movebyy, moverandx, moverandy, movetorand,
    transparent, setfix, ghost,
    iffixed, ifnotfixed, ifmapped, ifnotmapped, ifmoved, ifnotmoved,
    ifequal, ifnotequal, ifgreaterthan, iflessthan,
    elseifequal, elseifnotequal, elseifgreaterthan, elseiflessthan,
    else_, endif,
    let, add, sub, mul, div, mod, random,
    letfix, letmapped, letset, letpal, letcatch, letobjectx, letobjecty,
    letinitx, letinity, letmousex, letmousey, letcollide, letinside, lettransparent,
    letwidth, letheight,
    goto_, gosub, gotorandom, gosubrandom, exitevent,
    nop, notify, debug, quit,
    shell, sound, music,           // never run: a note says so, once each
    viewport, windowsize,          // read and passed over: the terminal sizes the view
    unsupported,                   // a known command this program leaves out (text: its name)
};

struct Action {
    Command command = Command::nop;
    std::vector<Arg> args;
    int line = 0;    // where it stands in the configuration, from 1
    // In a block: an if's or elseif's next branch (the elseif, else or endif
    // to go on at when its condition fails); an else's or elseif's endif.
    int next = -1, end = -1;
    std::string name;  // an unsupported command's name
    friend bool operator==(const Action&, const Action&) = default;
};

struct Event {
    Trigger trigger = Trigger::never;
    std::vector<Arg> args;
    std::vector<Action> actions;
    int line = 0;
    friend bool operator==(const Event&, const Event&) = default;
};

// Who is kept inside the playfield (`;HINT bounds`).
enum class Bounds : std::uint8_t { both, user, script, none };

struct Script {
    bool present = false;               // the configuration has an `;@EventHandler` line
    std::vector<Event> events;          // in the order they stand
    std::vector<std::string> problems;  // "line N: ..." for each part the reader could not use
    int stack = 16;                     // how deep events may call events (`;HINT stack n`)
    std::optional<int> maxfix;          // `;HINT maxfix n`: fixes this large are never counted down
    Bounds bounds = Bounds::both;       // `;HINT bounds ...`
};

// What the engine keeps between its calls, inside Play; its own business
// (tests read it to see what a script did).
struct ScriptPlay {
    struct Alarm {
        int number = 0;
        std::int64_t due = 0;  // milliseconds on the caller's clock
        friend bool operator==(Alarm, Alarm) = default;
    };
    std::vector<Alarm> alarms;  // those set, each number once, in no order
    std::vector<int> alarm_slots;  // per alarm number, where it stands in alarms or -1; made at the first use
    std::vector<std::pair<std::string, int>> variables;  // by name, in the order first set
    std::optional<int> caught;  // the object pressed last, for letcatch
    Point pointer;              // where the pointer stood last, for letmousex/y
    Point pressed_from;         // where the object pressed stood at the press
    int last_set = -1, last_group = -1;  // what set() and col() last fired for
    std::vector<std::string> noted;      // commands already named as not run
    std::uint32_t random = 1;            // the state of the script's random numbers
    bool started = false;
};

}  // namespace kiss
