// The player's keys and panels: what each key does to the play, the help
// and problems panels' lines, and saving the picture as a file of its own.
#include "player.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "png_file.h"

namespace view {

namespace {

constexpr int key_tab = 0x09;

const char* const help_lines[] = {
    "0 to 9          show that set (each keeps its places)",
    "mouse           press on an object and drag it",
    "                (a fixed one counts its fix down at each press)",
    "u               unfix every fixed object",
    "c, C            next, previous colour group",
    "Tab             the set's next configuration",
    "e               what could not be used",
    "s               save the picture as a PNG",
    "?, F1           this help",
    "q, Esc          close the viewer (Esc or q closes a panel first)",
    "Ctrl-C, Ctrl-D  close the viewer",
    "Ctrl-Z          stop it and give the terminal back",
    "",
    "in a panel: arrows, PgUp, PgDn, Home, End, j, k scroll",
};

std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

Reply open_panel(Player& player, std::string title, std::vector<std::string> lines) {
    player.panel = terminal::Panel{std::move(title), std::move(lines), 0};
    Reply r;
    r.redraw = true;
    r.note = "Esc closes the panel";
    return r;
}

// The help's lines are this wide; what is said of the terminal is wrapped
// to them at spaces, its further lines indented.
constexpr std::size_t help_width = 64;

void add_wrapped(const std::string& text, std::vector<std::string>& lines) {
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > help_width) {
            lines.push_back(line);
            line = "  ";
        } else if (!line.empty() && line != "  ") {
            line += ' ';
        }
        line += word;
        at = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
}

Reply help_panel(Player& player) {
    std::vector<std::string> lines(std::begin(help_lines), std::end(help_lines));
    if (!player.about_terminal.empty()) lines.emplace_back();
    for (const std::string& line : player.about_terminal) add_wrapped(line, lines);
    return open_panel(player, "keys", std::move(lines));
}

Reply unfix(kiss::Play& play) {
    int freed = unfix_all(play);
    Reply r;
    r.redraw = true;
    r.note = freed == 0 ? std::string("nothing is fixed") : plural(freed, "object", "objects") + " unfixed";
    return r;
}

Reply step_colours(Player& player, const kiss::Doll& doll, kiss::Play& play, int step) {
    Reply r;
    std::string note;
    if (step_colour_group(player.recoloured, player.shown, doll, play, step, note)) {
        r.recompose = true;
    } else {
        r.redraw = true;
    }
    r.note = note;
    return r;
}

constexpr int most_saves = 100000;

std::string name_for(const std::string& dir, const std::string& stem, int set, int n) {
    std::string name = stem + "-" + std::to_string(set) + "-" + std::to_string(n) + ".png";
    return dir.empty() ? name : dir + "/" + name;
}

bool taken(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The worker: the picture into a hidden file, then that file under the
// first name that names nothing, never over anything there, a link included.
void save_in_background(Saving& s) {
    const auto* rgba = reinterpret_cast<const std::uint8_t*>(s.image.pixels.data());
    const std::string first = name_for(s.dir, s.stem, s.set, 1);
    std::string why;
    const std::string hidden =
        write_hidden_png(first, rgba, s.image.width, s.image.height, s.image.width * 4, s.stop, why);
    if (hidden.empty()) s.error = name_of(first) + ": " + why;
    for (int n = 1; !hidden.empty() && n <= most_saves && s.path.empty() && s.error.empty(); ++n) {
        std::string path = name_for(s.dir, s.stem, s.set, n);
        if (taken(path)) continue;
        if (publish_png(hidden, path, Existing::keep, why)) {
            s.path = std::move(path);
            continue;
        }
        // Taken meanwhile by someone else: the next name.
        // cppcheck-suppress knownConditionTrueFalse
        if (!taken(path)) s.error = name_of(path) + ": " + why;
    }
    if (!hidden.empty() && s.path.empty()) {
        unlink(hidden.c_str());
        if (s.error.empty()) s.error = "no free name";
    }
    const char done = 1;
    while (write(s.ended[1], &done, 1) < 0 && errno == EINTR) {
    }
}

Reply note_reply(std::string note) {
    Reply r;
    r.redraw = true;
    r.note = std::move(note);
    return r;
}

// `s`: a copy of the picture shown goes to a worker, as writing a large
// one takes seconds.
Reply save(Player& player, const kiss::Play& play, const kiss::Image& shown) {
    if (player.saving) return note_reply("still saving the last picture");
    std::unique_ptr<Saving> s;
    try {
        s = std::make_unique<Saving>();
        s->image = shown;
    } catch (const std::bad_alloc&) {
        return note_reply("not saved: no memory for a copy of the picture");
    }
    s->dir = player.save_dir;
    s->stem = player.stem;
    s->set = play.set;
    if (pipe2(s->ended, O_CLOEXEC) != 0) return note_reply(std::string("not saved: ") + std::strerror(errno));
    // The signals stay with the loop: the worker starts with them all blocked.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::string failed;
    try {
        s->worker = std::thread(save_in_background, std::ref(*s));
    } catch (const std::system_error& e) {
        failed = e.what();
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!failed.empty()) return note_reply("not saved: " + failed);
    player.saving = std::move(s);
    return note_reply("saving the picture");
}

}  // namespace

Saving::~Saving() {
    stop = true;
    if (worker.joinable()) worker.join();
    for (int fd : ended) {
        if (fd >= 0) close(fd);
    }
}

int saving_descriptor(const Player& player) { return player.saving ? player.saving->ended[0] : -1; }

Reply saving_ended(Player& player) {
    if (!player.saving) return {};
    Saving& s = *player.saving;
    s.worker.join();
    Reply r = note_reply(s.path.empty() ? "not saved: " + s.error : "saved " + name_of(s.path));
    player.saving.reset();
    return r;
}

void stop_saving(Player& player) { player.saving.reset(); }

void configuration_changed(Player& player, const std::string& name) {
    // Named as the status line shows the configuration, so that its note names the file.
    const std::string stem = name.substr(0, name.rfind('.'));
    player.stem = terminal::printable(stem, static_cast<int>(stem.size()));
    player.panel.reset();
    player.shown = name;
}

std::optional<Reply> player_key(Player& player, const kiss::Doll& doll, kiss::Play& play,
                                const kiss::Image& shown, const std::vector<std::string>& said, int key) {
    switch (key) {
        case '?':
        case terminal::key_f1: return help_panel(player);
        case 'u': return unfix(play);
        case 'c': return step_colours(player, doll, play, 1);
        case 'C': return step_colours(player, doll, play, -1);
        case 'e': {
            std::vector<std::string> lines = problem_lines(doll, said);
            if (lines.empty()) lines.emplace_back("Everything in the configuration was used.");
            return open_panel(player, "what could not be used", std::move(lines));
        }
        case 's': return save(player, play, shown);
        case key_tab: {
            Reply r;
            r.next_configuration = true;
            return r;
        }
        default: return std::nullopt;
    }
}

Reply panel_key(Player& player, const terminal::Size& size, int key) {
    Reply r;
    if (!player.panel) return r;
    terminal::Panel& panel = *player.panel;
    int page = std::max(1, terminal::panel_rows(size, panel) - 1);
    int lines = static_cast<int>(panel.lines.size());
    switch (key) {
        case terminal::key_up:
        case 'k': terminal::scroll_panel(panel, size, -1); break;
        case terminal::key_down:
        case 'j': terminal::scroll_panel(panel, size, 1); break;
        case terminal::key_page_up:
        case 'b': terminal::scroll_panel(panel, size, -page); break;
        case terminal::key_page_down:
        case ' ': terminal::scroll_panel(panel, size, page); break;
        case terminal::key_home:
        case 'g': terminal::scroll_panel(panel, size, -lines); break;
        case terminal::key_end:
        case 'G': terminal::scroll_panel(panel, size, lines); break;
        case 'q':
        case 'Q':
        case 'e':
        case '?':
        case '\r':
        case terminal::key_f1:
        case terminal::key_escape:
            player.panel.reset();
            r.repaint = true;
            r.note = "";
            return r;
        default: return r;
    }
    r.redraw = true;
    return r;
}

void set_picked(Player& player, const kiss::Doll& doll, kiss::Play& play) {
    own_colour_group_back(player.recoloured, player.shown, doll, play);
}

}  // namespace view
