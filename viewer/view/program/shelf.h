// The configurations of one set, stepped through with Tab: which is shown,
// and the play left on each of the others while the viewer runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiss/doll.h"
#include "kiss/fkiss.h"
#include "source.h"

namespace view {

// A play left on a configuration, with the sets its doll had then.
struct Left {
    kiss::Play play;
    std::vector<int> sets;
};

// Only the doll shown is held; another is read again when it comes back,
// so that a set of many configurations holds one doll's files at a time.
// A play left on one comes back with it as long as the doll read again
// still fits it: the same objects, cel lines and sets.
struct Reading;  // the next configuration read on a thread of its own (shelf_reading.h)

struct Shelf {
    Source* source = nullptr;
    kiss::Doll* doll = nullptr;   // the doll shown and the play on it, swapped on each step
    kiss::Play* play = nullptr;
    std::vector<std::string> names;               // its configurations, in name order
    std::size_t shown = 0;                        // the one of them shown
    std::vector<std::optional<Left>> left;        // per configuration, the play it was left with
    std::shared_ptr<Reading> reading;             // the step being read, where one is read aside
};

// A shelf over `source`, with `shown` (as the source names it) the one that `doll` holds.
Shelf make_shelf(Source& source, const std::string& shown, kiss::Doll& doll, kiss::Play& play);

// The status line's title: the configuration's name, and where it stands
// among them when there are several ("EBR_T.CNF 1/2").
std::string shelf_title(const Shelf& shelf);

// The configurations a step of `steps` tries in turn: `steps` on in name
// order (round to the first), then on from there; none for a whole round.
std::vector<std::pair<std::size_t, std::string>> step_order(const Shelf& shelf, std::size_t steps);

// The first of `order` that can be read, with its doll; `note` says what
// could not be read on the way.
std::optional<std::pair<std::size_t, kiss::Doll>> read_first(const Source& source,
                                                             const std::vector<std::pair<std::size_t, std::string>>& order,
                                                             std::string& note);

// Shows configuration `next` with its doll just read: the doll and play
// shown are swapped for it, a play it was left with coming back, else its
// script started (`opened`).
void show_configuration(Shelf& shelf, std::size_t next, kiss::Doll doll, std::int64_t now_ms, kiss::Effects& opened);

// Steps `steps` configurations on, or on from there to the next that can
// be read, as step_order() and show_configuration() say. False, with
// nothing changed, when there is no other that can be read; `note` says
// what could not be read on the way.
bool step_configuration(Shelf& shelf, std::size_t steps, std::int64_t now_ms, kiss::Effects& opened,
                        std::string& note);

}  // namespace view
