// The viewer in a web page: the doll, the play on it and its picture are
// kept here; the page's script hands in the pointer, the keys and the clock,
// and reads back what to draw and what to say. The page hands over a set's
// files (a folder's, or an archive's bytes) and they are read as sources of
// the terminal viewer's are, by the same rules.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "names.h"
#include "set_archive.h"
#include "kiss/doll.h"
#include "kiss/fkiss.h"
#include "playing.h"
#include "script.h"
#include "shelf.h"
#include "source.h"

namespace {

const char* const help_lines[] = {
    "0 to 9        show that set (each keeps its places)",
    "pointer       press on an object and drag it",
    "              (a fixed one counts its fix down at each press)",
    "u             unfix every fixed object",
    "c, C          next, previous colour group",
    "Tab           the set's next configuration",
    "e             what could not be used",
    "s             download the picture as a PNG",
    "?, F1         this help",
    "q, Esc        back (Esc or q closes a panel first)",
};

// What the page is to do after a key.
enum Answer : int { nothing = 0, close_viewer = 1, save_picture = 2 };

// The object follows the pointer from where both stood at the press.
struct Drag {
    bool active = false;
    int object = 0;
    kiss::Point pressed_at;
    kiss::Point origin;
};

struct Panel {
    std::string title;
    std::vector<std::string> lines;
};

struct Viewer {
    std::unique_ptr<view::Source> source;
    kiss::Doll doll;
    kiss::Play play;
    std::optional<view::Shelf> shelf;
    kiss::Image image;
    view::ScriptNotes script;
    Drag drag;
    std::optional<kiss::Hit> pressed;
    std::optional<Panel> panel;
    std::string note;
    std::string shown;  // the configuration shown, by its file's name
    view::Recoloured recoloured;
    int saves = 0;
    bool closing = false;
    // What changed since the page last drew: x, y, width, height, whole.
    kiss::Rect changed;
    bool whole = true;
};

std::unique_ptr<Viewer> viewer;
view::FileList handed;  // the files handed over for the next opening
// The names the configurations read so far name (palettes and cels), as
// name_key() makes them, for the page to read only those files.
std::set<std::string> named_files;
std::string error;  // why the last opening failed
std::string text;   // the last text handed to the page

const char* hand_over(std::string s) {
    text = std::move(s);
    return text.c_str();
}

std::int64_t ms(double now) { return std::llround(now); }

kiss::Point position_of(const Viewer& v, int object) {
    const auto& at = v.play.positions[static_cast<std::size_t>(v.play.set)][static_cast<std::size_t>(object)];
    return at ? *at : kiss::Point{};
}

void took(Viewer& v, const kiss::Effects& effects) {
    view::Redraw r = view::take_effects(v.doll, v.play, effects, v.image, v.script);
    if (r.whole) v.whole = true;
    v.changed = kiss::unite(v.changed, r.area);
    v.closing = v.closing || r.quit;
    if (effects.set_changed) v.drag.active = false;
}

void recompose(Viewer& v) {
    v.image = kiss::compose(v.doll, v.play);
    v.whole = true;
}

void configuration_changed(Viewer& v, const std::string& name) {
    v.shown = name;
    v.panel.reset();
}

void pick_set(Viewer& v, int set, std::int64_t now) {
    if (v.drag.active) return;
    if (!kiss::show_set(v.doll, v.play, set)) {
        v.note = "no set " + std::to_string(set);
        return;
    }
    v.note.clear();
    view::own_colour_group_back(v.recoloured, v.shown, v.doll, v.play);
    took(v, kiss::on_set_shown(v.doll, v.play, now));
    recompose(v);
}

void step_colours(Viewer& v, int step, std::int64_t now) {
    if (!view::step_colour_group(v.recoloured, v.shown, v.doll, v.play, step, v.note)) return;
    took(v, kiss::on_set_shown(v.doll, v.play, now));
    recompose(v);
}

void next_configuration(Viewer& v, std::int64_t now) {
    if (!v.shelf || v.drag.active || v.pressed) return;
    kiss::Effects opened;
    std::string note;
    const bool stepped = view::step_configuration(*v.shelf, 1, now, opened, note);
    v.note = stepped || !note.empty() ? note : "no other configuration";
    if (!stepped) return;
    configuration_changed(v, view::name_of(v.shelf->names[v.shelf->shown]));
    v.script = {};
    recompose(v);
    took(v, opened);
}

int panel_key(Viewer& v, int key) {
    switch (key) {
        case 'q': case 'Q': case 'e': case '?': case '\r': case 27:
            v.panel.reset();
            v.note.clear();
            break;
        default: break;
    }
    return nothing;
}

std::string sets_text(const kiss::Doll& doll) {
    std::string s;
    for (int set : kiss::existing_sets(doll)) s += (s.empty() ? "" : " ") + std::to_string(set);
    return s;
}

}  // namespace

extern "C" {

// Hands over one file of the set to open next: its path in the folder (or
// the archive's name) and its bytes, copied. The browser names files in
// Unicode; a configuration names them in Shift-JIS, as a directory's
// names are matched by their bytes, so a name is handed on in that form.
EMSCRIPTEN_KEEPALIVE void kv_hand(const char* path, const std::uint8_t* bytes, int size) {
    std::optional<std::string> sjis = view::utf8_to_shift_jis(path);
    handed.emplace_back(sjis ? *sjis : std::string(path), std::vector<std::uint8_t>(bytes, bytes + size));
}

// Opens the files handed over as the terminal viewer opens a set's
// directory (or, with `archive`, the one file handed over as an archive),
// named `path` in messages: `cnf` names the configuration (empty: the
// first), `set` the set to start at (-1: the doll's first). False, and
// kv_error() says why, when it cannot be opened.
EMSCRIPTEN_KEEPALIVE int kv_open(const char* path, int archive, const char* cnf, int set, double now) {
    auto v = std::make_unique<Viewer>();
    error.clear();
    view::FileList files = std::exchange(handed, {});
    if (archive && files.size() == 1)
        v->source = view::archive_source(path, view::bytes_in_memory(std::move(files.front().second)), error);
    else
        v->source = view::memory_source(path, std::move(files), error);
    if (!v->source) return 0;
    const std::string wanted = *cnf ? std::string(cnf) : view::first_configuration(*v->source);
    std::optional<kiss::Doll> doll = view::load_doll(*v->source, wanted, error);
    if (!doll) return 0;
    v->doll = std::move(*doll);
    v->play = kiss::start_play(v->doll);
    if (set >= 0 && !kiss::show_set(v->doll, v->play, set)) {
        error = std::string(path) + ": has no set " + std::to_string(set);
        return 0;
    }
    const kiss::Effects opened = kiss::start_script(v->doll, v->play, ms(now));
    v->shelf = view::make_shelf(*v->source, wanted, v->doll, v->play);
    configuration_changed(*v, view::name_of(wanted));
    recompose(*v);
    took(*v, opened);
    viewer = std::move(v);
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* kv_error() { return error.c_str(); }

// The end of the play: the script's end(), and the doll let go.
EMSCRIPTEN_KEEPALIVE void kv_close(double now) {
    if (viewer) kiss::end_script(viewer->doll, viewer->play, ms(now));
    viewer.reset();
}

EMSCRIPTEN_KEEPALIVE int kv_width() { return viewer ? viewer->image.width : 0; }
EMSCRIPTEN_KEEPALIVE int kv_height() { return viewer ? viewer->image.height : 0; }
EMSCRIPTEN_KEEPALIVE const kiss::Rgba* kv_pixels() { return viewer ? viewer->image.pixels.data() : nullptr; }

// What the page is to draw again, once: {whole, x, y, width, height}; all
// zero when nothing changed. The page reads it, then the picture.
EMSCRIPTEN_KEEPALIVE const int* kv_change() {
    static std::array<int, 5> change;
    change = {};
    if (!viewer) return change.data();
    Viewer& v = *viewer;
    const kiss::Rect r = v.changed;
    change = {v.whole ? 1 : 0, r.x, r.y, r.width, r.height};
    v.whole = false;
    v.changed = {};
    return change.data();
}

// A press at playfield point (x, y), over the `w` by `h` playfield pixels
// that the pointer's own pixel covers: the cel under the point, else the
// one topmost at the visible pixel nearest to it among those.
EMSCRIPTEN_KEEPALIVE void kv_press(int x, int y, int w, int h, double now) {
    if (!viewer || viewer->panel) return;
    Viewer& v = *viewer;
    const kiss::Point at{x, y};
    std::optional<int> cel = kiss::cel_at(v.doll, v.play, at);
    if (!cel && (w > 1 || h > 1)) cel = kiss::cel_near(v.doll, v.play, kiss::Rect{x - w / 2, y - h / 2, w, h}, at);
    if (!cel) return;
    const int object = v.doll.config.cels[static_cast<std::size_t>(*cel)].object;
    v.pressed = kiss::Hit{object, cel, at};
    const int set = v.play.set;
    const kiss::Effects effects = kiss::on_press(v.doll, v.play, *v.pressed, ms(now));
    took(v, effects);
    if (v.play.set != set) return;
    if (!effects.drag) {
        if (effects.whole || !effects.changed.empty() || !effects.notes.empty()) return;
        const int left = v.play.fix_left[static_cast<std::size_t>(object)];
        v.note = "fixed, " + std::to_string(left) + (left == 1 ? " more grab" : " more grabs");
        return;
    }
    v.note.clear();
    v.drag = {true, object, at, position_of(v, object)};
}

// The pointer moved to playfield point (x, y), brought inside the playfield.
EMSCRIPTEN_KEEPALIVE void kv_drag(int x, int y) {
    if (!viewer || !viewer->drag.active) return;
    Viewer& v = *viewer;
    x = std::clamp(x, 0, std::max(0, v.image.width - 1));
    y = std::clamp(y, 0, std::max(0, v.image.height - 1));
    const kiss::Point now = position_of(v, v.drag.object);
    const kiss::Point delta{v.drag.origin.x + x - v.drag.pressed_at.x - now.x,
                            v.drag.origin.y + y - v.drag.pressed_at.y - now.y};
    if (delta.x == 0 && delta.y == 0) return;
    const kiss::Rect changed = kiss::move_object(v.doll, v.play, v.drag.object, delta);
    if (changed.empty()) return;
    kiss::compose_area(v.doll, v.play, v.image, changed);
    v.changed = kiss::unite(v.changed, changed);
}

EMSCRIPTEN_KEEPALIVE void kv_release(int x, int y, double now) {
    if (!viewer) return;
    Viewer& v = *viewer;
    if (v.drag.active) kv_drag(x, y);
    v.drag.active = false;
    if (!v.pressed) return;
    kiss::Hit hit = *v.pressed;
    v.pressed.reset();
    hit.at = {std::clamp(x, 0, std::max(0, v.image.width - 1)), std::clamp(y, 0, std::max(0, v.image.height - 1))};
    took(v, kiss::on_release(v.doll, v.play, hit, ms(now)));
}

// A key typed (its character, or 9 Tab, 13 Enter, 27 Esc); what the page is
// to do after it (an Answer).
EMSCRIPTEN_KEEPALIVE int kv_key(int key, double now) {
    if (!viewer) return nothing;
    Viewer& v = *viewer;
    const std::int64_t at = ms(now);
    if (v.panel) return panel_key(v, key);
    if (key == 'q' || key == 'Q' || key == 27) {
        v.closing = true;
        return close_viewer;
    }
    if (key >= '0' && key <= '9') {
        pick_set(v, key - '0', at);
        return nothing;
    }
    if (v.drag.active) return nothing;
    switch (key) {
        case '?': v.panel = Panel{"keys", {std::begin(help_lines), std::end(help_lines)}}; break;
        case 'e': {
            std::vector<std::string> lines = view::problem_lines(v.doll, v.script.said);
            if (lines.empty()) lines.emplace_back("Everything in the configuration was used.");
            v.panel = Panel{"what could not be used", std::move(lines)};
            break;
        }
        case 'u': {
            const int freed = view::unfix_all(v.play);
            v.note = freed == 0 ? std::string("nothing is fixed")
                                : std::to_string(freed) + (freed == 1 ? " object unfixed" : " objects unfixed");
            break;
        }
        case 'c': step_colours(v, 1, at); break;
        case 'C': step_colours(v, -1, at); break;
        case '\t': next_configuration(v, at); break;
        case 's': {
            const std::string& name = v.shown;
            v.note = "saved " + name.substr(0, name.rfind('.')) + "-" + std::to_string(v.play.set) + "-" +
                     std::to_string(++v.saves) + ".png";
            return save_picture;
        }
        default: break;
    }
    return v.closing ? close_viewer : nothing;
}

// The file name the last `s` gave the picture.
EMSCRIPTEN_KEEPALIVE const char* kv_saved_name() {
    if (!viewer) return "";
    const std::string& note = viewer->note;
    return hand_over(note.rfind("saved ", 0) == 0 ? note.substr(6) : std::string());
}

// Fires the script's alarms that are due; true when the script closes the viewer.
EMSCRIPTEN_KEEPALIVE int kv_tick(double now) {
    if (!viewer) return 0;
    Viewer& v = *viewer;
    const std::optional<std::int64_t> due = kiss::next_deadline(v.play);
    if (due && *due <= ms(now)) took(v, kiss::advance(v.doll, v.play, ms(now)));
    return v.closing ? 1 : 0;
}

// When the script's next alarm is due on the page's clock, -1 for none.
EMSCRIPTEN_KEEPALIVE double kv_next_alarm() {
    if (!viewer) return -1;
    const std::optional<std::int64_t> due = kiss::next_deadline(viewer->play);
    return due ? static_cast<double>(*due) : -1;
}

EMSCRIPTEN_KEEPALIVE int kv_closing() { return viewer && viewer->closing ? 1 : 0; }

// The status line: the configuration, the set shown among those there are,
// the keys, the last note or the object held, the problems, the script's notes.
EMSCRIPTEN_KEEPALIVE const char* kv_status() {
    if (!viewer) return "";
    const Viewer& v = *viewer;
    std::string line = v.shelf ? view::shelf_title(*v.shelf) : v.shown;
    line += "  set " + std::to_string(v.play.set) + " (" + sets_text(v.doll) + ")  0-9 set  ? help  q back";
    const std::string note = v.pressed ? view::held_text(v.doll, v.play, v.pressed->object) : v.note;
    if (!note.empty()) line += "  [" + note + "]";
    if (!v.doll.problems.empty())
        line += "  | " + std::to_string(v.doll.problems.size()) +
                (v.doll.problems.size() == 1 ? " problem" : " problems") + ": e lists";
    return hand_over(line + view::notes_text(v.script));
}

// The panel open over the picture: its title, then its lines, one a line;
// empty when none is open.
EMSCRIPTEN_KEEPALIVE const char* kv_panel() {
    if (!viewer || !viewer->panel) return "";
    std::string s = viewer->panel->title;
    for (const std::string& line : viewer->panel->lines) s += "\n" + line;
    return hand_over(s);
}

// The border colour around the playfield, as 0xRRGGBB.
EMSCRIPTEN_KEEPALIVE int kv_border() {
    if (!viewer) return 0;
    const kiss::Rgba c = kiss::border_colour(viewer->doll, viewer->play);
    return c.r << 16 | c.g << 8 | c.b;
}

// Reads a configuration's text for the files it names.
EMSCRIPTEN_KEEPALIVE void kv_note_config(const char* config_text, int size) {
    const kiss::Read<kiss::Config> config =
        kiss::read_config(std::string_view(config_text, static_cast<std::size_t>(size)));
    if (!config.value) return;
    for (const std::string& p : config.value->palettes) named_files.insert(kiss::name_key(p));
    for (const kiss::CelLine& c : config.value->cels) named_files.insert(kiss::name_key(c.file));
}

// Whether a file of the folder, by the name the browser gives it, is one
// that a configuration noted names; kv_forget_configs() starts afresh.
EMSCRIPTEN_KEEPALIVE int kv_wanted(const char* name) {
    std::optional<std::string> sjis = view::utf8_to_shift_jis(name);
    return named_files.contains(kiss::name_key(sjis ? *sjis : std::string(name))) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void kv_forget_configs() { named_files.clear(); }

// How many of a cel's or palette's bytes a reader can use, from its first ones.
EMSCRIPTEN_KEEPALIVE double kv_bytes_used(const std::uint8_t* head, int size) {
    return static_cast<double>(kiss::bytes_used({head, static_cast<std::size_t>(size)}));
}

}  // extern "C"
