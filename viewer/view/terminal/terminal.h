// The person's terminal: its modes, its keys and mouse, and drawing an RGBA
// picture on it through libchafa. Nothing here knows what the picture shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

namespace terminal {

// ------------------------------------------------------------------ modes

struct Size {
    int cols = 80;
    int rows = 24;
    int cell_width = 0;   // pixels of one cell, 0 when the terminal says none
    int cell_height = 0;
    // The largest picture in the terminal's own pixels that it draws (its
    // sixel graphics), 0 when there is no such bound on where it stands.
    int graphic_width = 0;
    int graphic_height = 0;
};

// The terminal's size in cells (80x24 when it tells none) and its cell size
// in pixels when it reports them.
Size query_size(int fd);

// Bytes on their way to the terminal, written only as fast as it takes
// them through a descriptor that never blocks, so that a terminal nobody
// reads holds up neither keys nor signals.
struct Output {
    int fd = -1;
    std::string bytes;     // queued; those before `done` are written already
    std::size_t done = 0;
    bool broken = false;   // the terminal is gone: what comes is dropped
};

// Adds bytes to the queue and writes what the terminal takes now.
void send(Output& o, std::string_view bytes);
// Writes what the terminal takes now, without waiting (call it when the
// descriptor polls writable). False once the terminal is gone.
bool write_some(Output& o);
bool output_pending(const Output& o);

struct Session {
    int in = 0;
    int out = 1;
    bool in_is_terminal = false;
    bool taken = false;
    termios saved{};
    Output output;          // everything the program writes while it runs
    int shared_flags = -1;  // out's own flags, when out had to be made non-blocking
};

// Remembers the input terminal's modes and opens the output's own
// descriptor; false when output is no terminal.
bool open_session(Session& s, int in, int out);
// Raw input, the alternate screen, a hidden cursor and mouse reports (button
// events and SGR coordinates). Taking twice does nothing more. From here on
// an abort, an uncaught exception or a fatal signal gives the terminal back
// before the process ends.
void take(Session& s);
// Drops what is not yet written and puts back what take() set, in reverse
// order, waiting at most give_back_wait_ms for the terminal to take it.
// Safe to call when not taken.
void give_back(Session& s);

constexpr int give_back_wait_ms = 200;

// What a signal asks of the program. Handlers only note the signal; the
// program acts on it in its loop, where writing to the terminal is safe.
enum class Signal { none, close, suspend, resume, resize };

// Installs handlers for SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT and
// SIGWINCH; returns a descriptor that becomes readable when one arrives.
int watch_signals();
// The next noted signal, or none. `number` receives the signal itself.
Signal next_signal(int* number = nullptr);
// Ends the process as the signal `number` would, once the terminal is back.
[[noreturn]] void die_of(Session& s, int number);
// Gives the terminal back and stops: the whole process group when the person
// typed Ctrl-Z (as the terminal driver would), this process alone for a
// SIGTSTP sent to it. Returns once continued, with the terminal taken again.
void suspend(Session& s, bool whole_group);

// ------------------------------------------------------------------ input

// A reply is any other control sequence or string: a terminal's answer to
// a query, or a key that means nothing here.
enum class EventKind { key, press, drag, release, reply };

struct Event {
    EventKind kind = EventKind::key;
    int key = 0;            // the byte typed, key_escape, a named key below, or with_alt(byte)
    int col = 0, row = 0;   // 0-based cell of a mouse event
    int button = 0;         // 0 left, 1 middle, 2 right
    // A reply's bytes after its ESC, without the string terminator:
    // "[?1;0;1024S", "_Gi=1;OK", "]11;rgb:0000/0000/0000".
    std::string reply{};
    bool operator==(const Event&) const = default;
};

constexpr int key_escape = 0x1b;
// Keys that come as escape sequences, numbered past any byte.
constexpr int key_up = 0x101;
constexpr int key_down = 0x102;
constexpr int key_right = 0x103;
constexpr int key_left = 0x104;
constexpr int key_home = 0x105;
constexpr int key_end = 0x106;
constexpr int key_page_up = 0x107;
constexpr int key_page_down = 0x108;
constexpr int key_f1 = 0x109;
// A key typed with Alt (sent as ESC and the key): a flag past the named keys.
constexpr int with_alt(int key) { return key | 0x1000; }

// Where the decoder stands in a sequence that has begun.
enum class Sequence : unsigned char { none, escape, csi, ss3, old_mouse, console_key, string, string_escape };

// Splits input bytes into events, one byte at a time, so that how the input
// is split over reads does not matter. An ESC alone is the Esc key only when
// nothing follows it within escape_wait_ms (ESC ESC is Alt and Esc, or Alt
// and the sequence that follows); a sequence that has begun waits
// sequence_wait_ms for its end. Strings (ESC ] ... ESC P, ESC _, ESC ^,
// ESC X) are read to their BEL or ST, however long; at most
// longest_sequence bytes of anything are kept.
struct Decoder {
    Sequence state = Sequence::none;
    std::string pending;      // the sequence begun, from its ESC on
    std::size_t length = 0;   // bytes of it read, kept or not
    bool spoiled = false;     // too long or malformed: read to its end, then dropped
    bool alt = false;         // an ESC came before the sequence: its key is with Alt
};

void decode(Decoder& d, std::string_view bytes, std::vector<Event>& out);
// Called when nothing has come for decode_wait_ms: a lone escape is Esc, an
// ESC and one byte is that byte with Alt, and any other unfinished sequence
// is dropped.
void decode_timeout(Decoder& d, std::vector<Event>& out);
bool waiting_for_more(const Decoder& d);
// How long to wait for more input before decode_timeout, -1 for ever.
int decode_wait_ms(const Decoder& d);

constexpr int escape_wait_ms = 150;
constexpr int sequence_wait_ms = 500;
constexpr std::size_t longest_sequence = 256;
// A string longer than this is given up: what follows is input again.
constexpr std::size_t longest_string = 65536;

// ------------------------------------------------------------------ which terminal

// The terminals whose drawing is known, by what they are rather than by
// what TERM says they resemble.
enum class Emulator : unsigned char {
    unknown,
    linux_console,     // the Linux virtual console
    xterm,
    kitty,
    foot,
    mlterm,
    wezterm,
    konsole,
    vte,               // every terminal built on VTE (GNOME Terminal, xfce4-terminal, ...)
    alacritty,
    rxvt_unicode,
    st,
    windows_terminal,
    iterm2,
};

// A program between the viewer and the terminal, which answers for it.
enum class Multiplexer : unsigned char { none, tmux, screen };

struct Version {
    int major = 0, minor = 0, patch = 0;  // xterm's patch level is its major; 0.0.0 unknown
    auto operator<=>(const Version&) const = default;
};

// The terminal the viewer draws on, as far as its answers and the
// environment tell. Under a multiplexer `emulator` is the terminal outside
// it, when the environment names one.
struct Identity {
    Emulator emulator = Emulator::unknown;
    Version version;
    Multiplexer multiplexer = Multiplexer::none;
    bool operator==(const Identity&) const = default;
};

// The numbers of a version as text: "0.26.5", "XTerm(379)", "3.3a".
Version dotted_version(std::string_view text);

std::string_view emulator_name(Emulator e);
std::string_view multiplexer_name(Multiplexer m);
// "xterm 379", "a VTE terminal 0.70.6 through tmux", "an unknown terminal".
std::string identity_text(const Identity& id);

// The terminal that the environment alone names (TERM, TERM_PROGRAM,
// XTERM_VERSION, VTE_VERSION, KONSOLE_VERSION, KITTY_WINDOW_ID, WT_SESSION,
// TMUX, STY, ...).
Identity identify_from_environment(char** envp);

// ------------------------------------------------------------------ drawing

enum class Mode { kitty, iterm2, sixel, truecolor, colors256, colors16 };

std::optional<Mode> parse_mode(std::string_view name);
std::string_view mode_name(Mode m);
// The best mode that libchafa's terminal database finds for the environment.
Mode detect_mode(char** envp);
bool is_symbol_mode(Mode m);

struct Picture {
    const std::uint8_t* rgba = nullptr;  // rows of R G B A, top first
    int width = 0, height = 0;
    int stride = 0;                      // bytes from one row to the next
    std::optional<std::uint32_t> surround;  // 0xRRGGBB for the screen around it
};

// Where the picture stands, in cells: the screen less its last row (the
// status line), the picture scaled to fill it with its aspect kept, centred.
struct Placement {
    int col = 0, row = 0, cols = 0, rows = 0;
    bool operator==(const Placement&) const = default;
};

// Where the picture stands on the screen as drawing takes it (see
// drawing_size), within the largest graphic when the size names one.
Placement place(const Size& screen, int picture_width, int picture_height);

// What the terminal answered when asked about its pictures in pixels.
struct Graphics {
    int width = 0, height = 0;  // its largest sixel picture, 0 when it did not say
};

// Whether a colour set in direct colour reads back as it was set.
enum class DirectColour : unsigned char { unanswered, kept, approximated };

// What the terminal answered when asked at the start (ask_terminal).
struct Answers {
    bool attributes = false;  // its primary device attributes came; it sends them last
    bool sixel = false;       // ... and they list sixel graphics (4)
    bool kitty = false;       // the kitty graphics query was answered OK
    bool anything = false;    // any answer at all came
    std::string version;      // its name and version (XTVERSION), printable: "XTerm(379)"
    std::string attribute_list;  // the attributes' numbers as sent: "64;1;2;4;6"
    DirectColour direct = DirectColour::unanswered;
    Graphics graphics;        // its largest sixel picture
    int text_width = 0, text_height = 0;  // its text area in pixels (CSI 14 t)
    int cell_width = 0, cell_height = 0;  // one cell in pixels (CSI 16 t)
    int cols = 0, rows = 0;   // its size in cells when it was asked
    int answered_after_ms = -1;  // from the questions to the attributes' answer; -1: none came
    // In tmux, the features tmux uses for the terminal outside it
    // ("256,RGB,mouse,..."), none when it did not say.
    std::optional<std::string> tmux_features;
};

// What to ask a terminal that the environment names: everything, one
// question after another, its device attributes last; on the Linux
// console, which shows strings it does not know as text, the attributes
// alone; in tmux or screen no APC or DCS string.
std::string questions_for(const Identity& from_environment);
// Takes one reply (an Event's `reply`) into `a`; true when it is the
// device attributes, which end the answers.
bool take_reply(std::string_view reply, Answers& a);
// Asks the terminal through `out` and waits at most `wait_ms` for its
// answers, reading `in` (taken, raw) through `decoder`; the input that is
// no answer goes to `other` as events, and what is left unfinished stays
// in the decoder for the loop.
Answers ask_terminal(int in, Output& out, const Identity& from_environment, int wait_ms,
                     Decoder& decoder, std::vector<Event>& other);
constexpr int answer_wait_ms = 150;

// The features the tmux that the viewer runs in uses for the terminal
// outside it, as `tmux display-message -p '#{client_termfeatures}'` prints
// them within `wait_ms`; none when it cannot say (no tmux, one before 3.2).
std::optional<std::string> ask_tmux_features(int wait_ms);

// The terminal's size as query_size gives it, with the cell size it
// answered where the window size tells none, and, when it did not answer
// its largest sixel picture, its window in pixels as that bound.
Size answered_size(int fd, const Answers& a);

// How the viewer draws, and why, for a person to read.
struct Finding {
    Identity identity;
    Mode mode = Mode::truecolor;
    std::vector<std::string> reasons;  // lines: the mode and why, the terminal, its answers, the environment
};

// Chooses the mode from the answers and the environment; `given`, when
// there is one, decides, `given_by` saying by what.
Finding decide(char** envp, const Answers& a, std::optional<Mode> given = std::nullopt,
               std::string_view given_by = {});

// The screen as drawing in `mode` takes it, whatever size the terminal
// claims: at most most_cols x most_rows cells of at most most_cell_width x
// most_cell_height pixels. In sixels, cells of unknown size are taken as
// small ones (6x12) and the picture stays within the largest graphic the
// terminal answered, else within unanswered_graphic pixels either way.
Size drawing_size(Size size, Mode mode, const Graphics& answered = {});

constexpr int most_cols = 500, most_rows = 200;
constexpr int most_cell_width = 64, most_cell_height = 128;
// A picture in pixels is sent at most this large either way, whatever the
// terminal answers, and within unanswered_graphic when it answers nothing.
constexpr int most_graphic = 4096;
constexpr int unanswered_graphic = 1000;

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// A rectangle of the picture, in its pixels.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Area&) const = default;
};

// The picture's pixel under the middle of a cell; none outside the picture.
std::optional<Point> pixel_under(const Placement& p, int picture_width, int picture_height,
                                 int col, int row);
// The picture's pixels that a cell shows (at least one); none outside the picture.
std::optional<Area> pixels_under(const Placement& p, int picture_width, int picture_height,
                                 int col, int row);

struct Cell {
    std::uint32_t symbol = 0;
    std::int32_t fg = -1, bg = -1;
    bool operator==(const Cell&) const = default;
};

// The values a terminal gives its 16 colours by default, by the terminal
// that is known to have them.
enum class Palette16 { vga, xterm, rxvt, tango, breeze, campbell };

// What a terminal is known to do with the cells of the block modes.
struct CellLook {
    Palette16 palette16 = Palette16::xterm;
};

// What the terminal is known to show: the Linux console's VGA colours,
// rxvt-unicode's, Konsole's, VTE's Tango colours, Windows Terminal's, and
// xterm's for xterm, st and any other.
CellLook cell_look_of(const Identity& id);

// Draws frames for one mode and keeps what the last one left on the screen,
// so that in the symbol modes only the cells that change are written again.
struct Screen;
Screen* new_screen(Mode mode, const CellLook& look = {});
void free_screen(Screen* s);
// The next frame starts from an empty screen (after a resize or a resume).
void invalidate(Screen* s);
// Appends to `out` what turns the last frame into this one, on a screen of
// the size the terminal claims, as drawing_size bounds it. `changed`, when
// given, is where the picture differs from the last frame's (only the cells
// over it are worked out and sent again); without it the whole picture may
// have changed.
void draw(Screen* s, const Size& claimed, const Picture& picture, std::string_view status,
          std::string& out, const std::optional<Area>& changed = std::nullopt);

// The cells the last frame left on the screen over the picture, row by row
// (symbol modes).
std::vector<Cell> shown_cells(const Screen* s);

// Text a terminal shows as it is, whatever bytes it came with: printable
// ASCII, every other byte as '?', at most `most` characters.
std::string printable(std::string_view text, int most);

}  // namespace terminal
