// Stepping through a set's configurations: reading the next, bringing back
// the play left on it, keeping the one left.
#include "shelf.h"

#include "files.h"
#include "kiss/formats.h"

namespace view {

namespace {

// A play is indexed by object number and cel line with no bounds check, as in position_of(), so a
// play of other lengths would be read out of range on this doll. The positions of set 0 are
// measured for all sets.
bool fits(const kiss::Doll& doll, const Left& left) {
    const kiss::Play& play = left.play;
    return play.fix_left.size() == static_cast<std::size_t>(doll.objects) &&
           play.unmapped.size() == doll.cels.size() &&
           play.positions[0].size() == static_cast<std::size_t>(doll.objects) &&
           kiss::existing_sets(doll) == left.sets;
}

}  // namespace

// The shelf keeps bare pointers to `source`, `doll` and `play`, so all three must outlive it.
Shelf make_shelf(Source& source, const std::string& shown, kiss::Doll& doll, kiss::Play& play) {
    Shelf shelf;
    shelf.source = &source;
    shelf.doll = &doll;
    shelf.play = &play;
    shelf.names = configurations(source);
    // In an archive the names are paths inside it; the one shown may be
    // named by its path or by its last name.
    std::size_t at = shelf.names.size();
    // `at` equal to the count means not found yet, which ends each loop at its first match and
    // skips the second loop after a full match. With a/X.CNF and b/X.CNF, showing b/X.CNF gives 1;
    // last names alone would give 0.
    for (std::size_t i = 0; i < shelf.names.size() && at == shelf.names.size(); ++i) {
        if (kiss::same_name(shelf.names[i], shown)) at = i;
    }
    for (std::size_t i = 0; i < shelf.names.size() && at == shelf.names.size(); ++i) {
        if (kiss::same_name(name_of(shelf.names[i]), name_of(shown))) at = i;
    }
    // A configuration named that its directory does not list stands first.
    if (at == shelf.names.size()) {
        shelf.names.insert(shelf.names.begin(), shown);
        at = 0;
    }
    shelf.shown = at;
    // Sized after the possible insertion, since `left` and `names` share their indices.
    shelf.left.resize(shelf.names.size());
    return shelf;
}

std::string shelf_title(const Shelf& shelf) {
    if (shelf.names.empty()) return {};
    std::string title = name_of(shelf.names[shelf.shown]);
    if (shelf.names.size() > 1)
        title += " " + std::to_string(shelf.shown + 1) + "/" + std::to_string(shelf.names.size());
    return title;
}

std::vector<std::pair<std::size_t, std::string>> step_order(const Shelf& shelf, std::size_t steps) {
    const std::size_t count = shelf.names.size();
    // Fewer than two names give 0, which also keeps the modulo from dividing by zero.
    const std::size_t first = count < 2 ? 0 : steps % count;
    std::vector<std::pair<std::size_t, std::string>> order;
    if (first == 0) return order;
    // With 4 names, 1 shown and 2 steps, `step` runs 2, 3, 0, 1 and the order is 3, 0, 2.
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t step = (first + k) % count;
        if (step == 0) continue;  // the one shown
        const std::size_t next = (shelf.shown + step) % count;
        // The name is copied, so a thread reading this order needs nothing of the shelf.
        order.emplace_back(next, shelf.names[next]);
    }
    return order;
}

std::optional<std::pair<std::size_t, kiss::Doll>> read_first(const Source& source,
                                                             const std::vector<std::pair<std::size_t, std::string>>& order,
                                                             std::string& note) {
    for (const auto& [next, name] : order) {
        std::string error;
        std::optional<kiss::Doll> doll = load_doll(source, name, error);
        if (doll) return std::make_pair(next, std::move(*doll));
        // Each failure replaces the one before, and the last stays in `note` even when a later
        // name is read.
        note = error;
    }
    return std::nullopt;
}

void show_configuration(Shelf& shelf, std::size_t next, kiss::Doll doll, std::int64_t now_ms, kiss::Effects& opened) {
    std::optional<Left>& kept = shelf.left[next];
    kiss::Play play;
    opened = {};
    if (kept && fits(doll, *kept)) {
        play = std::move(kept->play);
    } else {
        play = kiss::start_play(doll);
        opened = kiss::start_script(doll, play, now_ms);
    }
    kept.reset();
    // This must come before the doll, the play and `shown` are replaced: it files the old play
    // under the old index, with the old doll's sets.
    shelf.left[shelf.shown] = Left{std::move(*shelf.play), kiss::existing_sets(*shelf.doll)};
    *shelf.doll = std::move(doll);
    *shelf.play = std::move(play);
    shelf.shown = next;
}

bool step_configuration(Shelf& shelf, std::size_t steps, std::int64_t now_ms, kiss::Effects& opened,
                        std::string& note) {
    std::optional<std::pair<std::size_t, kiss::Doll>> read = read_first(*shelf.source, step_order(shelf, steps), note);
    if (!read) return false;
    show_configuration(shelf, read->first, std::move(read->second), now_ms, opened);
    return true;
}

}  // namespace view
