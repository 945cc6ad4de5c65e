// The doll's script in the viewer's loop: the clock its timers run on, how
// long the loop may sleep before the next of them, and what its events
// changed turned into drawing and notes for the status line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kiss/doll.h"
#include "kiss/fkiss.h"

namespace view {

// Milliseconds on a clock that never goes back, the script's time.
std::int64_t now_ms();

// How long the loop may wait for input (in poll's terms: -1 for ever) so
// that it wakes for the script's next alarm: `otherwise` when no alarm is
// set or `otherwise` comes first; at least 1 ms, so that an alarm that sets
// itself again at once leaves the loop time for keys.
int wait_for_script(const kiss::Play& play, std::int64_t now, int otherwise);

// What the script said for the status line: notify and debug messages and
// what it did not run, each once, the newest last.
struct ScriptNotes {
    std::vector<std::string> said;
};

// What the script's effects ask of the next frame.
struct Redraw {
    bool dirty = false;  // the frame changed: the picture or the status line
    bool whole = false;  // the whole picture changed
    kiss::Rect area;     // else this part of it
    bool quit = false;   // the script closes the viewer
};

// What `effects` ask of the next frame (the whole picture when the set or
// the colours changed, else the area they name), their notes kept; nothing
// is composed.
Redraw changes_of(const kiss::Effects& effects, ScriptNotes& notes);

// Composes what `effects` changed into `image` (all of it when the set or
// the colours changed, else only the area they name) and keeps their notes.
Redraw take_effects(const kiss::Doll& doll, const kiss::Play& play, const kiss::Effects& effects,
                    kiss::Image& image, ScriptNotes& notes);

// The notes as the status line shows them: "  | " before each.
std::string notes_text(const ScriptNotes& notes);

}  // namespace view
