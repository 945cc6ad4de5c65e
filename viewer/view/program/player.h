// The keys a player reaches for beyond sets and the mouse: help, unfixing,
// colour groups, the list of what could not be used, saving the picture;
// and what the status line says of the object held.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kiss/doll.h"
#include "playing.h"
#include "panel.h"
#include "terminal.h"

namespace view {

// A picture being saved on a thread of its own, so that keys and signals
// are heard meanwhile. Ended before it is whole (its destructor stops it
// between two rows and waits), it leaves nothing behind.
struct Saving {
    kiss::Image image;        // the picture as it was shown
    std::string dir, stem;    // where it goes and what it is named after
    int set = 0;
    std::atomic<bool> stop{false};
    int ended[2] = {-1, -1};  // a pipe written once it has ended
    std::string path;         // what it came to: the file written, else why not
    std::string error;
    std::thread worker;
    Saving() = default;
    Saving(const Saving&) = delete;
    Saving& operator=(const Saving&) = delete;
    ~Saving();
};

struct Player {
    std::string save_dir;   // where `s` saves; empty: the current directory
    std::string stem;       // the configuration's name less its extension, for saved files
    std::optional<terminal::Panel> panel;  // the panel shown over the picture
    std::string shown;      // the configuration shown, by its file's name
    std::vector<std::string> about_terminal;  // what the help says of the terminal and its mode
    Recoloured recoloured;
    std::unique_ptr<Saving> saving;  // the picture being saved, while `s` writes it
};

// What the viewer is to do after a key.
struct Reply {
    bool recompose = false;            // the play changed: the picture is composed again
    bool repaint = false;              // the whole screen is drawn again (a panel closed)
    bool redraw = false;               // the panel or the status line changed
    bool next_configuration = false;   // Tab: the set's next configuration
    std::optional<std::string> note;   // the status line's note from now on
};

// Another configuration is shown (by its file's name): its pictures are
// saved under its name, and no panel of the last one stays open.
void configuration_changed(Player& player, const std::string& name);

// A key of the player's; nothing when the key is none of them.
// `said` is what the doll's script has said (what it did not run among it).
std::optional<Reply> player_key(Player& player, const kiss::Doll& doll, kiss::Play& play,
                                const kiss::Image& shown, const std::vector<std::string>& said, int key);

// A key while a panel is open: it scrolls the panel or closes it.
Reply panel_key(Player& player, const terminal::Size& size, int key);

// A set was picked: it shows its own colour group again.
void set_picked(Player& player, const kiss::Doll& doll, kiss::Play& play);

// The descriptor that becomes readable once the save under way has ended; -1 when none is.
int saving_descriptor(const Player& player);

// The save under way has ended: what the status line says of it.
Reply saving_ended(Player& player);

// Stops the save under way, if any, leaving nothing of it behind.
void stop_saving(Player& player);

}  // namespace view
