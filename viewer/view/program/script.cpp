// The doll's script in the viewer's loop: its clock, its wait and its
// effects on the picture and the status line.
#include "script.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace view {

namespace {

// Enough notes for the newest to be seen; older ones give way.
constexpr std::size_t notes_kept = 4;

void keep_note(ScriptNotes& notes, const std::string& note) {
    auto& said = notes.said;
    said.erase(std::remove(said.begin(), said.end(), note), said.end());
    said.push_back(note);
    if (said.size() > notes_kept) said.erase(said.begin());
}

}  // namespace

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int wait_for_script(const kiss::Play& play, std::int64_t now, int otherwise) {
    std::optional<std::int64_t> due = kiss::next_deadline(play);
    if (!due) return otherwise;
    const std::int64_t until = std::clamp<std::int64_t>(*due - now, 1, std::numeric_limits<int>::max());
    if (otherwise >= 0 && otherwise < until) return otherwise;
    return static_cast<int>(until);
}

Redraw changes_of(const kiss::Effects& effects, ScriptNotes& notes) {
    Redraw r;
    if (effects.whole || effects.set_changed) {
        r.whole = true;
        r.dirty = true;
    } else if (!effects.changed.empty()) {
        r.area = effects.changed;
        r.dirty = true;
    }
    for (const std::string& note : effects.notes) keep_note(notes, note);
    if (!effects.notes.empty()) r.dirty = true;
    r.quit = effects.quit;
    return r;
}

Redraw take_effects(const kiss::Doll& doll, const kiss::Play& play, const kiss::Effects& effects,
                    kiss::Image& image, ScriptNotes& notes) {
    const Redraw r = changes_of(effects, notes);
    if (r.whole) {
        image = kiss::compose(doll, play);
    } else if (!r.area.empty()) {
        kiss::compose_area(doll, play, image, r.area);
    }
    return r;
}

std::string notes_text(const ScriptNotes& notes) {
    std::string text;
    for (const std::string& note : notes.said) text += "  | " + note;
    return text;
}

}  // namespace view
