// The player's keys and panels: what each key does to the play, the help
// and problems panels' lines, and saving the picture as a file of its own.
#include "player.h"

#include <algorithm>
#include <vector>

#include <sys/stat.h>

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

Reply help_panel(Player& player) {
    return open_panel(player, "keys", std::vector<std::string>(std::begin(help_lines), std::end(help_lines)));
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
    int groups = colour_groups(doll);
    if (groups <= 1) {
        r.redraw = true;
        r.note = "one colour group only";
        return r;
    }
    auto set = static_cast<size_t>(play.set);
    play.group[set] = stepped_group(doll, play, step);
    player.recoloured[player.shown][set] = true;
    r.recompose = true;
    r.note = "colour group " + std::to_string(play.group[set]) + " of 0-" + std::to_string(groups - 1);
    return r;
}

Reply save(const Player& player, const kiss::Play& play, const kiss::Image& shown) {
    std::string error;
    std::string path = save_picture(player.save_dir, player.stem, play.set, shown, error);
    Reply r;
    r.redraw = true;
    r.note = path.empty() ? "not saved: " + error : "saved " + name_of(path);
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

}  // namespace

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

std::string held_text(const kiss::Doll& doll, const kiss::Play& play, int object) {
    std::string file;
    // The first line listed is on top; one shown in this set first.
    for (size_t i = 0; i < doll.config.cels.size(); ++i) {
        const kiss::CelLine& line = doll.config.cels[i];
        if (line.object != object) continue;
        if (file.empty()) file = line.file;
        if (doll.cels[i] && kiss::in_set(line, play.set)) {
            file = line.file;
            break;
        }
    }
    auto index = static_cast<size_t>(object);
    int fix = index < play.fix_left.size() ? play.fix_left[index] : 0;
    const auto& positions = play.positions[static_cast<size_t>(play.set)];
    kiss::Point at = index < positions.size() && positions[index] ? *positions[index] : kiss::Point{};
    return "#" + std::to_string(object) + " " + file + " " + std::to_string(fix) + " (" +
           std::to_string(at.x) + ", " + std::to_string(at.y) + ")";
}

int unfix_all(kiss::Play& play) {
    int freed = 0;
    for (int& left : play.fix_left) {
        if (left > 0) ++freed;
        left = 0;
    }
    return freed;
}

int colour_groups(const kiss::Doll& doll) {
    int most = 1;
    for (const kiss::Palette& pal : doll.palettes) most = std::max(most, pal.groups);
    return most;
}

int stepped_group(const kiss::Doll& doll, const kiss::Play& play, int step) {
    int groups = colour_groups(doll);
    int now = play.group[static_cast<size_t>(play.set)] % groups;
    return ((now + step) % groups + groups) % groups;
}

void set_picked(Player& player, const kiss::Doll& doll, kiss::Play& play) {
    auto set = static_cast<size_t>(play.set);
    bool& recoloured = player.recoloured[player.shown][set];
    if (!recoloured || !doll.config.sets[set]) return;
    play.group[set] = doll.config.sets[set]->group;
    recoloured = false;
}

std::vector<std::string> problem_lines(const kiss::Doll& doll, const std::vector<std::string>& said) {
    std::vector<std::string> lines = doll.problems;
    if (said.empty()) return lines;
    if (!lines.empty()) lines.emplace_back();
    lines.emplace_back("The script said:");
    for (const std::string& note : said) lines.push_back("  " + note);
    return lines;
}

std::string save_picture(const std::string& dir, const std::string& stem, int set,
                         const kiss::Image& image, std::string& error) {
    const auto* rgba = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
    for (int n = 1; n <= most_saves; ++n) {
        std::string path = name_for(dir, stem, set, n);
        if (taken(path)) continue;
        std::string why;
        if (write_png(path, rgba, image.width, image.height, image.width * 4, &why, Existing::keep))
            return path;
        // Taken meanwhile by someone else: the next name.
        if (taken(path)) continue;
        error = name_of(path) + ": " + why;
        return {};
    }
    error = "no free name";
    return {};
}

}  // namespace view
