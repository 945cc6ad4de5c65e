// The player's rules on the play, for every screen.
#include "playing.h"

#include <algorithm>

namespace view {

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

bool step_colour_group(Recoloured& recoloured, const std::string& shown, const kiss::Doll& doll, kiss::Play& play,
                       int step, std::string& note) {
    const int groups = colour_groups(doll);
    if (groups <= 1) {
        note = "one colour group only";
        return false;
    }
    auto set = static_cast<size_t>(play.set);
    play.group[set] = stepped_group(doll, play, step);
    recoloured[shown][set] = true;
    note = "colour group " + std::to_string(play.group[set]) + " of 0-" + std::to_string(groups - 1);
    return true;
}

void own_colour_group_back(Recoloured& recoloured, const std::string& shown, const kiss::Doll& doll,
                           kiss::Play& play) {
    auto set = static_cast<size_t>(play.set);
    bool& changed = recoloured[shown][set];
    if (!changed || !doll.config.sets[set]) return;
    play.group[set] = doll.config.sets[set]->group;
    changed = false;
}

std::vector<std::string> problem_lines(const kiss::Doll& doll, const std::vector<std::string>& said) {
    std::vector<std::string> lines = doll.problems;
    if (said.empty()) return lines;
    if (!lines.empty()) lines.emplace_back();
    lines.emplace_back("The script said:");
    for (const std::string& note : said) lines.push_back("  " + note);
    return lines;
}

}  // namespace view
