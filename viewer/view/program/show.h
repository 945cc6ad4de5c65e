// Showing a doll at the terminal until the person closes it.
#pragma once

#include <optional>
#include <string>

#include "kiss/doll.h"
#include "kiss/fkiss.h"
#include "shelf.h"
#include "terminal.h"

namespace view {

struct ShowOptions {
    std::string title;        // the configuration's name, for the status line
    std::optional<terminal::Mode> mode;  // how to draw; none: as the terminal is found to draw
    std::string mode_given_by;           // what gave `mode`: "--mode", "KISSMENU_VIEW_MODE"
    bool report = false;                 // what was found is written out at the end (--mode auto)
    int answer_wait_ms = terminal::answer_wait_ms;  // the longest wait for the terminal's answers
    kiss::Effects opened;     // what the doll's script did as it opened (start_script)
    std::string save_dir;     // where pictures are saved; empty: the current directory
    Shelf* shelf = nullptr;   // the set's configurations, for Tab; its doll and play are those shown
};

// Takes the terminal (standard input and output), shows the doll's set that
// `play` shows and lets the person change sets and move objects; returns the
// exit status once the person closes it. A closing signal ends the process
// as that signal would, with the terminal given back first.
int show(const kiss::Doll& doll, kiss::Play& play, const ShowOptions& options);

// The status line: the title, the set shown among the sets there are, the
// keys, and what could not be shown.
std::string status_line(const kiss::Doll& doll, const kiss::Play& play, const std::string& title,
                        const std::string& note);

}  // namespace view
