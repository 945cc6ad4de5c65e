// What the player's keys do to the play and what is said of it, whatever
// screen shows the doll: unfixing, colour groups, the object held, the list
// of what could not be used.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "kiss/doll.h"

namespace view {

// The object held, for the status line: its number, its top cel's file, the
// fix left and its position, as "#3 HAIR.CEL 254 (40, 20)".
std::string held_text(const kiss::Doll& doll, const kiss::Play& play, int object);

// Frees every fixed object; returns how many were fixed.
int unfix_all(kiss::Play& play);

// The colour groups to choose from: the most that one of the doll's palettes holds.
int colour_groups(const kiss::Doll& doll);

// The colour group `step` groups on from the one shown, round the groups there are.
int stepped_group(const kiss::Doll& doll, const kiss::Play& play, int step);

// Per configuration (by its file's name), per set: c or C changed the set's
// colour group, so that showing the set again brings back its own.
using Recoloured = std::map<std::string, std::array<bool, kiss::set_count>>;

// c and C: the set shown takes the colour group `step` groups on, and is
// marked recoloured in `shown`'s sets. False, with nothing changed, when the
// doll has one group only; `note` says what was done either way.
bool step_colour_group(Recoloured& recoloured, const std::string& shown, const kiss::Doll& doll, kiss::Play& play,
                       int step, std::string& note);

// A set just picked shows its own colour group again after c or C.
void own_colour_group_back(Recoloured& recoloured, const std::string& shown, const kiss::Doll& doll,
                           kiss::Play& play);

// The lines of the problems panel: each problem of the doll, then what its
// script said as it ran (the commands it did not run, bounds it met).
std::vector<std::string> problem_lines(const kiss::Doll& doll, const std::vector<std::string>& said);

}  // namespace view
