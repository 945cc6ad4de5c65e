// The viewer's loop at the terminal: keys pick sets, the mouse moves
// objects, signals give the terminal back; each change is drawn once the
// input that caused it has been read.
#include "show.h"

#include "player.h"
#include "script.h"
#include "shelf_reading.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <poll.h>
#include <unistd.h>

extern char** environ;

namespace view {

namespace {

// The object follows the pointer from where both stood at the press, so an
// object held back at the playfield's edge picks up again only when the
// pointer comes back to it.
struct Drag {
    bool active = false;
    int object = 0;
    kiss::Point pressed_at;  // the playfield point under the mouse at the press
    kiss::Point origin;      // the object's position then
};

struct Viewer {
    const kiss::Doll& doll;
    kiss::Play& play;
    const ShowOptions& options;
    terminal::Session session;
    terminal::Screen* screen = nullptr;
    terminal::Size size;
    kiss::Image image;
    Drag drag;
    std::string note;    // what the last action could not do
    bool dirty = true;   // something changed since the last frame
    bool whole = true;   // ... anywhere in the picture, else only in `moved`
    kiss::Rect moved;
    bool closing = false;
    // What changed is composed when the next frame is due (or a picture is
    // saved), once however many calls changed it meanwhile: `owed` is the
    // part of `image` not yet composed.
    kiss::Rect owed;
    ScriptNotes script;                    // what the doll's script said
    std::optional<kiss::Hit> pressed;      // the object pressed on, until the release
    Player player;
    terminal::Answers answers;    // what the terminal answered at the start
    terminal::Finding found;      // which terminal it is and how it is drawn on
    terminal::Decoder decoder;    // the input, from the first answer on
    std::vector<terminal::Event> early_input;  // what came while the terminal was asked
    std::size_t tabs = 1;         // Tabs in a row that the next step of configuration stands for
    std::size_t tabs_waiting = 0; // Tabs typed while a configuration was read
    bool composing = false;       // a due frame's picture is being composed, band by band
};

kiss::Point position_of(const Viewer& v, int object) {
    const std::optional<kiss::Point>& at = v.play.positions[v.play.set][static_cast<size_t>(object)];
    return at ? *at : kiss::Point{};
}

terminal::Picture picture_of(const kiss::Image& image, kiss::Rgba border) {
    return {reinterpret_cast<const std::uint8_t*>(image.pixels.data()), image.width, image.height,
            image.width * 4,
            static_cast<std::uint32_t>(border.r << 16 | border.g << 8 | border.b)};
}

std::string title_of(const Viewer& v) {
    return v.options.shelf ? shelf_title(*v.options.shelf) : v.options.title;
}

void owe(Viewer& v, kiss::Rect area) { v.owed = kiss::unite(v.owed, area); }

void owe_whole(Viewer& v) { owe(v, kiss::Rect{0, 0, v.image.width, v.image.height}); }

// A picture of the playfield's size, all of it still to compose.
void new_picture(Viewer& v) {
    v.image.width = v.doll.config.width;
    v.image.height = v.doll.config.height;
    v.image.pixels.assign(static_cast<std::size_t>(v.image.width) * v.image.height, kiss::Rgba{});
    v.owed = {};
    owe_whole(v);
}

void fresh_image(Viewer& v) {
    kiss::compose_area(v.doll, v.play, v.image, v.owed);
    v.owed = {};
}

// Pixels composed between two looks at input and signals: a few
// milliseconds' work.
constexpr std::size_t compose_slice_pixels = std::size_t{4} << 20;

// Composes the next rows of what is owed; true once the picture is whole.
bool compose_slice(Viewer& v) {
    v.owed = kiss::compose_rows(v.doll, v.play, v.image, v.owed, compose_slice_pixels);
    return v.owed.empty();
}

void draw_frame(Viewer& v) {
    fresh_image(v);
    std::string out;
    std::optional<terminal::Area> changed;
    if (!v.whole) changed = terminal::Area{v.moved.x, v.moved.y, v.moved.width, v.moved.height};
    std::string note = v.pressed ? held_text(v.doll, v.play, v.pressed->object) : v.note;
    terminal::draw(v.screen, v.size, picture_of(v.image, kiss::border_colour(v.doll, v.play)),
                   status_line(v.doll, v.play, title_of(v), note) + notes_text(v.script), out,
                   changed);
    if (v.player.panel) {
        terminal::scroll_panel(*v.player.panel, v.size, 0);
        terminal::draw_panel(v.found.mode, v.size, *v.player.panel, out);
    }
    terminal::send(v.session.output, out);
    v.dirty = false;
    v.whole = false;
    v.moved = {};
}

terminal::Size measure(const Viewer& v) {
    return terminal::drawing_size(terminal::answered_size(v.session.out, v.answers), v.found.mode,
                                  v.answers.graphics);
}

void repaint_all(Viewer& v) {
    v.size = measure(v);
    terminal::invalidate(v.screen);
    v.dirty = true;
    v.whole = true;
}

// The playfield point under a cell, the cell first brought inside the
// picture so that a drag past its edge still moves.
kiss::Point point_under(const Viewer& v, int col, int row, bool clamp) {
    terminal::Placement p = terminal::place(v.size, v.image.width, v.image.height);
    if (p.cols <= 0 || p.rows <= 0) return {-1, -1};
    if (clamp) {
        col = std::clamp(col, p.col, p.col + p.cols - 1);
        row = std::clamp(row, p.row, p.row + p.rows - 1);
    }
    std::optional<terminal::Point> at =
        terminal::pixel_under(p, v.image.width, v.image.height, col, row);
    if (!at) return {-1, -1};
    return {at->x, at->y};
}

// Owes the next frame and says what an event of the script changed.
void took(Viewer& v, const kiss::Effects& effects) {
    const Redraw r = changes_of(effects, v.script);
    if (r.whole) {
        v.whole = true;
        owe_whole(v);
    }
    owe(v, r.area);
    v.moved = kiss::unite(v.moved, r.area);
    v.dirty = v.dirty || r.dirty;
    v.closing = v.closing || r.quit;
    // The object held may not stand in the set the script showed.
    if (effects.set_changed) v.drag.active = false;
}

void pick_set(Viewer& v, int set) {
    if (v.drag.active) return;
    if (!kiss::show_set(v.doll, v.play, set)) {
        v.note = "no set " + std::to_string(set);
        v.dirty = true;
        return;
    }
    v.note.clear();
    set_picked(v.player, v.doll, v.play);
    took(v, kiss::on_set_shown(v.doll, v.play, now_ms()));
    owe_whole(v);
    v.dirty = true;
    v.whole = true;
}

// The cel the person pressed on: the one under the cell's middle, else the
// one topmost at the visible pixel nearest to it among the pixels the cell
// shows (a cell shows several, and a thin strap may miss its middle).
std::optional<int> cel_pressed(const Viewer& v, int col, int row, kiss::Point middle) {
    if (std::optional<int> c = kiss::cel_at(v.doll, v.play, middle)) return c;
    terminal::Placement p = terminal::place(v.size, v.image.width, v.image.height);
    std::optional<terminal::Area> cell = terminal::pixels_under(p, v.image.width, v.image.height, col, row);
    if (!cell) return std::nullopt;
    return kiss::cel_near(v.doll, v.play, kiss::Rect{cell->x, cell->y, cell->width, cell->height}, middle);
}

void press(Viewer& v, const terminal::Event& e) {
    kiss::Point at = point_under(v, e.col, e.row, false);
    if (at.x < 0) return;
    const std::optional<int> cel = cel_pressed(v, e.col, e.row, at);
    if (!cel) return;
    const int object = v.doll.config.cels[static_cast<size_t>(*cel)].object;
    v.pressed = kiss::Hit{object, cel, at};
    v.dirty = true;
    const int set = v.play.set;
    const kiss::Effects effects = kiss::on_press(v.doll, v.play, *v.pressed, now_ms());
    took(v, effects);
    if (v.play.set != set) return;
    if (!effects.drag) {
        // A button that acts says so itself; the count of grabs is for the rest.
        if (effects.whole || !effects.changed.empty() || !effects.notes.empty()) return;
        int left = v.play.fix_left[static_cast<size_t>(object)];
        v.note = "fixed, " + std::to_string(left) + (left == 1 ? " more grab" : " more grabs");
        v.dirty = true;
        return;
    }
    if (!v.note.empty()) v.dirty = true;
    v.note.clear();
    v.drag = {true, object, at, position_of(v, object)};
}

void drag_to(Viewer& v, const terminal::Event& e) {
    if (!v.drag.active) return;
    kiss::Point at = point_under(v, e.col, e.row, true);
    if (at.x < 0) return;
    const kiss::Point now = position_of(v, v.drag.object);
    kiss::Point delta{v.drag.origin.x + at.x - v.drag.pressed_at.x - now.x,
                      v.drag.origin.y + at.y - v.drag.pressed_at.y - now.y};
    if (delta.x == 0 && delta.y == 0) return;
    kiss::Rect changed = kiss::move_object(v.doll, v.play, v.drag.object, delta);
    if (changed.empty()) return;
    owe(v, changed);
    v.moved = kiss::unite(v.moved, changed);
    v.dirty = true;
}

void release(Viewer& v, const terminal::Event& e) {
    if (!v.pressed) return;
    kiss::Hit hit = *v.pressed;
    v.pressed.reset();
    kiss::Point at = point_under(v, e.col, e.row, true);
    if (at.x >= 0) hit.at = at;
    took(v, kiss::on_release(v.doll, v.play, hit, now_ms()));
}

// Fires the script's alarms that are due.
void run_alarms(Viewer& v) {
    std::optional<std::int64_t> due = kiss::next_deadline(v.play);
    const std::int64_t now = now_ms();
    if (due && *due <= now) took(v, kiss::advance(v.doll, v.play, now));
}

void suspend(Viewer& v, bool whole_group) {
    terminal::suspend(v.session, whole_group);
    v.drag.active = false;
    repaint_all(v);
}

void next_configuration(Viewer& v);

// The configuration Tab read, with the play left on it.
void configuration_read(Viewer& v) {
    kiss::Effects opened;
    std::string note;
    const bool stepped = finish_step(*v.options.shelf, now_ms(), opened, note);
    v.dirty = true;
    v.note = stepped || !note.empty() ? note : "no other configuration";
    if (stepped) {
        configuration_changed(v.player, name_of(v.options.shelf->names[v.options.shelf->shown]));
        v.script = {};
        new_picture(v);
        took(v, opened);
        repaint_all(v);
    }
    if (v.tabs_waiting > 0) {
        v.tabs = std::exchange(v.tabs_waiting, 0);
        next_configuration(v);
    }
}

// Tab: the set's next configuration, read on a thread of its own; Tabs
// typed ahead in a row, or while it is read, step as far at once.
void next_configuration(Viewer& v) {
    const std::size_t steps = std::exchange(v.tabs, 1);
    if (!v.options.shelf || v.drag.active || v.pressed) return;
    if (reading(*v.options.shelf)) {
        v.tabs_waiting += steps;
        return;
    }
    const std::size_t count = v.options.shelf->names.size();
    if (count > 1 && steps % count == 0) return;  // a whole round: back where it was
    v.dirty = true;
    if (!begin_step(*v.options.shelf, steps)) {
        v.note = "no other configuration";
        return;
    }
    // One read in a moment is shown at once, with no frame saying so between.
    constexpr int quick_reading_ms = 20;
    pollfd read{reading_descriptor(*v.options.shelf), POLLIN, 0};
    if (poll(&read, 1, quick_reading_ms) > 0) {
        configuration_read(v);
        return;
    }
    v.note = "opening";
}

void act_on_reply(Viewer& v, const Reply& r) {
    if (r.note) v.note = *r.note;
    if (r.recompose) {
        // Another colour group is the script's col() event.
        took(v, kiss::on_set_shown(v.doll, v.play, now_ms()));
        owe_whole(v);
        v.whole = true;
    }
    if (r.repaint) repaint_all(v);
    v.dirty = true;
    if (r.next_configuration) next_configuration(v);
}

void act_on_key(Viewer& v, int key) {
    // Ctrl-C, Ctrl-D and Ctrl-Z act as ever; a panel takes the other keys.
    if (v.player.panel && key != 0x03 && key != 0x04 && key != 0x1a) {
        act_on_reply(v, panel_key(v.player, v.size, key));
        return;
    }
    switch (key) {
        case 'q':
        case 'Q':
        case terminal::key_escape:
        case 0x03:  // Ctrl-C
        case 0x04:  // Ctrl-D
            v.closing = true;
            return;
        case 0x1a:  // Ctrl-Z
            suspend(v, true);
            return;
        default:
            if (key >= '0' && key <= '9') {
                pick_set(v, key - '0');
            } else if (v.drag.active) {
                return;
            } else {
                if (key == 's') fresh_image(v);  // the picture saved is the one shown
                if (std::optional<Reply> r = player_key(v.player, v.doll, v.play, v.image, v.script.said, key))
                    act_on_reply(v, *r);
            }
    }
}

void act_on(Viewer& v, const terminal::Event& e) {
    switch (e.kind) {
        case terminal::EventKind::key: act_on_key(v, e.key); break;
        case terminal::EventKind::reply: break;
        case terminal::EventKind::press:
            if (e.button == 0 && !v.player.panel) press(v, e);
            break;
        case terminal::EventKind::drag:
            if (e.button == 0) drag_to(v, e);
            break;
        case terminal::EventKind::release:
            if (v.drag.active) drag_to(v, e);
            v.drag.active = false;
            if (v.pressed) v.dirty = true;
            release(v, e);
            break;
    }
}

void act_on_signals(Viewer& v) {
    int number = 0;
    for (terminal::Signal s; (s = terminal::next_signal(&number)) != terminal::Signal::none;) {
        switch (s) {
            case terminal::Signal::close:
                stop_saving(v.player);
                terminal::die_of(v.session, number);
            case terminal::Signal::suspend: suspend(v, false); break;
            case terminal::Signal::resume:
                terminal::take(v.session);
                repaint_all(v);
                break;
            case terminal::Signal::resize:
                v.size = measure(v);
                v.dirty = true;
                break;
            case terminal::Signal::none: break;
        }
    }
}

bool input_waiting(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// What the loop waits for besides input and signals: when an unfinished
// escape sequence is given up.
struct Waits {
    std::int64_t input_at = 0;  // when the last input came
};

// The poll timeout until the first of the deadlines, -1 for none.
int timeout_ms(const Waits& w, const terminal::Decoder& decoder, std::int64_t now) {
    int wait = terminal::decode_wait_ms(decoder);
    if (wait < 0) return -1;
    return static_cast<int>(std::max<std::int64_t>(0, w.input_at + wait - now));
}

bool is_tab(const terminal::Event& e) { return e.kind == terminal::EventKind::key && e.key == '\t'; }

void act_on_all(Viewer& v, const std::vector<terminal::Event>& events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        // A drag goes to where the pointer is: of reports in a row, the last is enough.
        const bool drag_follows = i + 1 < events.size() && events[i + 1].kind == terminal::EventKind::drag;
        if (events[i].kind == terminal::EventKind::drag && drag_follows) continue;
        if (is_tab(events[i]) && !v.player.panel) {
            std::size_t run = 1;
            while (i + 1 < events.size() && is_tab(events[i + 1])) ++i, ++run;
            v.tabs = run;
        }
        act_on(v, events[i]);
        if (v.closing) break;
    }
}

// Reads what input there is; false at its end (or when the terminal is gone).
bool read_input(Viewer& v, terminal::Decoder& decoder) {
    char buf[4096];
    ssize_t n = read(v.session.in, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    std::vector<terminal::Event> events;
    terminal::decode(decoder, std::string_view(buf, static_cast<size_t>(n)), events);
    act_on_all(v, events);
    return true;
}

// A frame is drawn only once the last one is wholly written: the symbol
// modes' record of the screen then stays what the terminal shows, and what
// changes while a slow terminal takes a frame goes into the next one.
bool frame_due(const Viewer& v, int reads_since_frame, int most_reads_between_frames) {
    if (!v.dirty || terminal::output_pending(v.session.output)) return false;
    return reads_since_frame >= most_reads_between_frames || !input_waiting(v.session.in);
}

// What the person typed while the terminal was asked what it is.
void act_on_early_input(Viewer& v) {
    std::vector<terminal::Event> events = std::move(v.early_input);
    v.early_input.clear();
    act_on_all(v, events);
}

int shelf_descriptor(const Viewer& v) { return v.options.shelf ? reading_descriptor(*v.options.shelf) : -1; }

// What a save's thread or a Tab's reading has come to.
void act_on_threads(Viewer& v, const pollfd& saving, const pollfd& reading) {
    if (saving.revents) act_on_reply(v, saving_ended(v.player));
    if (reading.revents) configuration_read(v);
}

// Once a frame is due its picture is composed a slice at a time, input and
// signals looked at between slices, and drawn when whole; true when drawn.
bool frame_step(Viewer& v, int reads_since_frame, int most_reads_between_frames) {
    if (!v.composing && !frame_due(v, reads_since_frame, most_reads_between_frames)) return false;
    v.composing = !compose_slice(v);
    if (v.composing || terminal::output_pending(v.session.output)) return false;
    draw_frame(v);
    return true;
}

// How long the loop may sleep: not at all while a frame is composed, else
// until the script's next alarm or the end of the wait for the rest of an
// escape sequence, whichever comes first.
int wait_ms(const Viewer& v, const Waits& waits) {
    if (v.composing) return 0;
    const std::int64_t now = now_ms();
    return wait_for_script(v.play, now, timeout_ms(waits, v.decoder, now));
}

void run(Viewer& v, int signals) {
    terminal::Decoder& decoder = v.decoder;
    act_on_early_input(v);
    Waits waits{now_ms()};
    terminal::Output& output = v.session.output;
    // A flood of mouse reports is drawn at least every few reads.
    constexpr int most_reads_between_frames = 8;
    int reads_since_frame = 0;
    while (!v.closing) {
        if (frame_step(v, reads_since_frame, most_reads_between_frames)) reads_since_frame = 0;
        // The output is polled only while bytes wait for it: a terminal
        // that hung up would otherwise report itself without end.
        const bool writing = terminal::output_pending(output);
        pollfd fds[5] = {{signals, POLLIN, 0},
                         {v.session.in, POLLIN, 0},
                         {writing ? output.fd : -1, POLLOUT, 0},
                         {saving_descriptor(v.player), POLLIN, 0},
                         {shelf_descriptor(v), POLLIN, 0}};
        int ready = poll(fds, 5, wait_ms(v, waits));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) act_on_signals(v);
        if (fds[2].revents) terminal::write_some(output);
        act_on_threads(v, fds[3], fds[4]);
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!read_input(v, decoder)) break;
            waits.input_at = now_ms();
            ++reads_since_frame;
        } else if (terminal::waiting_for_more(decoder) && timeout_ms(waits, decoder, now_ms()) == 0) {
            std::vector<terminal::Event> events;
            terminal::decode_timeout(decoder, events);
            act_on_all(v, events);
        }
        // One round of alarms (a call of bounded work) after the input and
        // signals of each wake, so that a busy script never holds back a
        // key; none while a frame is composed, which they would keep from
        // ever being whole.
        if (!v.closing && !v.composing) run_alarms(v);
    }
}

// What was found about the terminal, left on the screen after the viewer.
void report(const terminal::Finding& found) {
    for (const std::string& line : found.reasons) std::fprintf(stderr, "kissmenu-view: %s\n", line.c_str());
}

std::string sets_text(const kiss::Doll& doll) {
    std::string text;
    for (int set : kiss::existing_sets(doll)) text += (text.empty() ? "" : " ") + std::to_string(set);
    return text;
}

}  // namespace

std::string status_line(const kiss::Doll& doll, const kiss::Play& play, const std::string& title,
                        const std::string& note) {
    std::string line = title + "  set " + std::to_string(play.set) + " (" + sets_text(doll) +
                       ")  0-9 set  ? help  q quit";
    if (!note.empty()) line += "  [" + note + "]";
    if (!doll.problems.empty())
        line += "  | " + std::to_string(doll.problems.size()) +
                (doll.problems.size() == 1 ? " problem" : " problems") + ": e lists";
    return line;
}

int show(const kiss::Doll& doll, kiss::Play& play, const ShowOptions& options) {
    Viewer v{doll, play, options, {}, nullptr, {}, {}, {}, {}, true, true, {}, false, {}, {}, {}, {}, {}, {}, {}, {}};
    for (const std::string& note : options.opened.notes) v.script.said.push_back(note);
    v.closing = options.opened.quit;
    v.player.save_dir = options.save_dir;
    configuration_changed(v.player, options.title);
    if (!terminal::open_session(v.session, STDIN_FILENO, STDOUT_FILENO)) return 2;
    int signals = terminal::watch_signals();
    new_picture(v);
    terminal::take(v.session);
    if (v.session.in_is_terminal)
        v.answers = terminal::ask_terminal(v.session.in, v.session.output,
                                           terminal::identify_from_environment(environ),
                                           options.answer_wait_ms, v.decoder, v.early_input);
    v.found = terminal::decide(environ, v.answers, options.mode, options.mode_given_by);
    v.player.about_terminal = v.found.reasons;
    v.screen = terminal::new_screen(v.found.mode, terminal::cell_look_of(v.found.identity));
    repaint_all(v);
    run(v, signals);
    stop_saving(v.player);
    kiss::end_script(doll, play, now_ms());
    terminal::give_back(v.session);
    terminal::free_screen(v.screen);
    if (options.report) report(v.found);
    return 0;
}

}  // namespace view
