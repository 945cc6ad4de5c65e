// What every call of the script engine promises of the play and of what it
// hands back, whichever fuzz target makes the call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kiss/doll.h"
#include "kiss/fkiss.h"
#include "property.h"

namespace fuzz {

inline void check_call_bounds(const kiss::Doll& doll, const kiss::Play& play, const kiss::Effects& fx) {
    const kiss::Rect& r = fx.changed;
    check(r.empty() || (r.x >= 0 && r.y >= 0 && r.x + r.width <= doll.config.width &&
                        r.y + r.height <= doll.config.height),
          "a call's change is a rectangle of the playfield");
    check(fx.notes.size() <= 16, "a call hands back a few notes");
    check(play.script.alarms.size() <= static_cast<std::size_t>(kiss::max_alarms), "alarms are kept to their limit");
    check(play.script.variables.size() <= static_cast<std::size_t>(kiss::max_variables),
          "variables are kept to their limit");
    const std::vector<int> sets = kiss::existing_sets(doll);
    check(std::find(sets.begin(), sets.end(), play.set) != sets.end(), "the set shown exists");
}

}  // namespace fuzz
