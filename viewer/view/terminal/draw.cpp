// Drawing an RGBA picture and a status line through libchafa: the choice of
// mode, where the picture stands, and in the symbol modes only the cells
// that changed since the last frame.
#include "terminal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

#include <chafa.h>

#include "colours.h"
#include "sixels.h"

namespace terminal {

namespace {

struct ModeName {
    std::string_view name;
    Mode mode;
};

constexpr ModeName mode_names[] = {
    {"kitty", Mode::kitty},         {"iterm2", Mode::iterm2},  {"sixel", Mode::sixel},
    {"truecolor", Mode::truecolor}, {"256", Mode::colors256}, {"16", Mode::colors16},
};

// A cell of unknown shape is taken as twice as high as it is wide.
constexpr int assumed_cell_width = 10;
constexpr int assumed_cell_height = 20;

constexpr std::uint32_t full_block = 0x2588;

ChafaPixelMode pixel_mode_of(Mode m) {
    switch (m) {
        case Mode::kitty: return CHAFA_PIXEL_MODE_KITTY;
        case Mode::iterm2: return CHAFA_PIXEL_MODE_ITERM2;
        case Mode::sixel: return CHAFA_PIXEL_MODE_SIXELS;
        default: return CHAFA_PIXEL_MODE_SYMBOLS;
    }
}

bool is_indexed(Mode m) { return m == Mode::colors256 || m == Mode::colors16; }

// The picture as it is sent in a pixel mode: `width` x `height` pixels
// over the placement's cells, each cell_w x cell_h of them.
struct Raster {
    int cell_w = 0, cell_h = 0, width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> numbers;  // each pixel's sixel register, when the picture has few colours
    bool operator==(const Raster& o) const {
        return cell_w == o.cell_w && cell_h == o.cell_h && width == o.width && height == o.height;
    }
};

constexpr float indexed_work = 0.5f;

// Sixels come in bands of six rows of pixels.
constexpr int sixel_band = 6;
constexpr int small_cell_width = 6, small_cell_height = 12;

}  // namespace

struct Screen {
    Mode mode = Mode::truecolor;
    ChafaTermInfo* info = nullptr;
    ChafaSymbolMap* symbols = nullptr;
    bool valid = false;
    Size size;
    Placement placement;
    std::vector<Cell> cells;            // the picture's cells as last written, row by row
    std::vector<std::uint8_t> scaled;   // the rows of cells being drawn, at the symbol canvas's pixels
    Raster raster;                      // the picture at the pixels sent (pixel modes)
    size_t whole_bytes = 0;             // what the last whole picture in pixels took
    size_t piece_bytes = 0;             // what the pieces sent since then took
    int threads = 0;                    // libchafa's own choice of threads
    std::unordered_map<std::uint32_t, Cell> colour_cells;  // cells of one colour, by colour
    CellLook look;
    NearestColours indexed;             // the colours of the 256 and 16-colour modes
    std::vector<std::uint32_t> own;     // a sixel picture's own colours, when it has few
    std::vector<std::uint32_t> registers;  // ... and its sixel registers' colours
    NearestColours nearest_register;
    std::optional<std::uint32_t> surround;
    std::string status;
};

std::optional<Mode> parse_mode(std::string_view name) {
    for (const ModeName& m : mode_names)
        if (m.name == name) return m.mode;
    return std::nullopt;
}

std::string_view mode_name(Mode m) {
    for (const ModeName& n : mode_names)
        if (n.mode == m) return n.name;
    return "truecolor";
}

Mode detect_mode(char** envp) {
    ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), envp);
    Mode m = Mode::colors16;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
        m = Mode::kitty;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE))
        m = Mode::iterm2;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS))
        m = Mode::sixel;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
        m = Mode::truecolor;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
        m = Mode::colors256;
    chafa_term_info_unref(info);
    return m;
}

bool is_symbol_mode(Mode m) { return pixel_mode_of(m) == CHAFA_PIXEL_MODE_SYMBOLS; }

Size drawing_size(Size size, Mode mode, const Graphics& answered) {
    Size s = size;
    s.cols = std::min(s.cols, most_cols);
    s.rows = std::min(s.rows, most_rows);
    if (s.cell_width <= 0 || s.cell_height <= 0) s.cell_width = s.cell_height = 0;
    s.cell_width = std::min(s.cell_width, most_cell_width);
    s.cell_height = std::min(s.cell_height, most_cell_height);
    s.graphic_width = s.graphic_height = 0;
    if (mode != Mode::sixel) return s;
    // Sixels are the terminal's own pixels: cells of unknown size are taken
    // small, so that the picture falls short of the status line rather than
    // past it.
    if (s.cell_width == 0) {
        s.cell_width = small_cell_width;
        s.cell_height = small_cell_height;
    }
    auto limit = [](int answer, int before) {
        int v = answer > 0 ? answer : before > 0 ? before : unanswered_graphic;
        return std::min(v, most_graphic);
    };
    s.graphic_width = limit(answered.width, size.graphic_width);
    s.graphic_height = limit(answered.height, size.graphic_height);
    return s;
}

Placement place(const Size& screen, int picture_width, int picture_height) {
    Placement p;
    int cell_w = screen.cell_width > 0 ? std::min(screen.cell_width, most_cell_width) : assumed_cell_width;
    int cell_h = screen.cell_height > 0 ? std::min(screen.cell_height, most_cell_height) : assumed_cell_height;
    int avail_cols = std::min(screen.cols, most_cols);
    int avail_rows = std::min(screen.rows, most_rows) - 1;
    if (screen.graphic_width > 0) avail_cols = std::min(avail_cols, screen.graphic_width / cell_w);
    if (screen.graphic_height > 0) avail_rows = std::min(avail_rows, screen.graphic_height / cell_h);
    // A screen of one row has room for the status line alone.
    if (picture_width <= 0 || picture_height <= 0 || avail_cols < 1 || avail_rows < 1) return p;
    double cw = cell_w, ch = cell_h;
    double scale = std::min(avail_cols * cw / picture_width, avail_rows * ch / picture_height);
    p.cols = std::clamp(static_cast<int>(std::lround(picture_width * scale / cw)), 1, avail_cols);
    p.rows = std::clamp(static_cast<int>(std::lround(picture_height * scale / ch)), 1, avail_rows);
    // Centred on the screen, which may be larger than the graphic's room.
    p.col = (std::min(screen.cols, most_cols) - p.cols) / 2;
    p.row = (std::min(screen.rows, most_rows) - 1 - p.rows) / 2;
    return p;
}

std::optional<Point> pixel_under(const Placement& p, int picture_width, int picture_height,
                                 int col, int row) {
    if (p.cols <= 0 || p.rows <= 0) return std::nullopt;
    int c = col - p.col, r = row - p.row;
    if (c < 0 || r < 0 || c >= p.cols || r >= p.rows) return std::nullopt;
    Point pt;
    pt.x = static_cast<int>((c + 0.5) * picture_width / p.cols);
    pt.y = static_cast<int>((r + 0.5) * picture_height / p.rows);
    return pt;
}

std::optional<Area> pixels_under(const Placement& p, int picture_width, int picture_height,
                                 int col, int row) {
    if (!pixel_under(p, picture_width, picture_height, col, row)) return std::nullopt;
    long c = col - p.col, r = row - p.row;
    int x0 = static_cast<int>(c * picture_width / p.cols);
    int x1 = std::max(x0 + 1, static_cast<int>((c + 1) * picture_width / p.cols));
    int y0 = static_cast<int>(r * picture_height / p.rows);
    int y1 = std::max(y0 + 1, static_cast<int>((r + 1) * picture_height / p.rows));
    return Area{x0, y0, x1 - x0, y1 - y0};
}

Screen* new_screen(Mode mode, const CellLook& look) {
    auto* s = new Screen;
    s->mode = mode;
    s->look = look;
    s->indexed.colours = mode == Mode::colors16 ? sixteen(look.palette16) : fixed_240();
    s->threads = chafa_get_n_threads();
    // The sequences of an xterm-like terminal with every colour form: the
    // mode, chosen apart from this, decides which of them are used.
    static char term[] = "TERM=xterm-256color";
    static char colorterm[] = "COLORTERM=truecolor";
    char* xterm[] = {term, colorterm, nullptr};
    s->info = chafa_term_db_detect(chafa_term_db_get_default(), xterm);
    if (mode == Mode::kitty || mode == Mode::iterm2 || mode == Mode::sixel) {
        static char kitty[] = "TERM=xterm-kitty";
        static char iterm[] = "TERM_PROGRAM=iTerm.app";
        static char mlterm[] = "TERM=mlterm";
        char* env[] = {mode == Mode::kitty ? kitty : mode == Mode::iterm2 ? iterm : mlterm,
                       nullptr};
        ChafaTermInfo* pixels = chafa_term_db_detect(chafa_term_db_get_default(), env);
        chafa_term_info_supplement(s->info, pixels);
        chafa_term_info_unref(pixels);
    }
    // Block elements only, one cell wide, which the fonts of terminal
    // emulators hold. The console's fonts of 256 or 512 glyphs (the terminal
    // of 16 colours) hold the halves and the full block alone.
    s->symbols = chafa_symbol_map_new();
    if (mode == Mode::colors16) {
        chafa_symbol_map_add_by_tags(s->symbols, CHAFA_SYMBOL_TAG_HALF);
        chafa_symbol_map_add_by_tags(s->symbols, CHAFA_SYMBOL_TAG_SOLID);
    } else {
        chafa_symbol_map_add_by_tags(s->symbols, CHAFA_SYMBOL_TAG_BLOCK);
    }
    chafa_symbol_map_add_by_tags(s->symbols, CHAFA_SYMBOL_TAG_SPACE);
    chafa_symbol_map_remove_by_tags(s->symbols, CHAFA_SYMBOL_TAG_WIDE);
    return s;
}

void free_screen(Screen* s) {
    if (!s) return;
    chafa_symbol_map_unref(s->symbols);
    chafa_term_info_unref(s->info);
    delete s;
}

void invalidate(Screen* s) { s->valid = false; }

namespace {

void append_seq(std::string& out, gchar* (*emit)(const ChafaTermInfo*, gchar*),
                const ChafaTermInfo* info) {
    gchar buf[CHAFA_TERM_SEQ_LENGTH_MAX];
    out.append(buf, static_cast<size_t>(emit(info, buf) - buf));
}

void append_cursor_to(std::string& out, const ChafaTermInfo* info, int col, int row) {
    gchar buf[CHAFA_TERM_SEQ_LENGTH_MAX];
    gchar* end = chafa_term_info_emit_cursor_to_pos(info, buf, static_cast<guint>(col),
                                                    static_cast<guint>(row));
    out.append(buf, static_cast<size_t>(end - buf));
}

void append_colors(std::string& out, const ChafaTermInfo* info, Mode mode, const Cell& c) {
    gchar buf[CHAFA_TERM_SEQ_LENGTH_MAX];
    gchar* end = nullptr;
    auto fg = static_cast<std::uint32_t>(std::max(c.fg, 0));
    auto bg = static_cast<std::uint32_t>(std::max(c.bg, 0));
    switch (mode) {
        case Mode::colors256:
            end = chafa_term_info_emit_set_color_fgbg_256(info, buf, static_cast<guint8>(fg & 255),
                                                          static_cast<guint8>(bg & 255));
            break;
        case Mode::colors16:
            end = chafa_term_info_emit_set_color_fgbg_16(info, buf, static_cast<guint8>(fg & 15),
                                                         static_cast<guint8>(bg & 15));
            break;
        default:
            end = chafa_term_info_emit_set_color_fgbg_direct(
                info, buf, static_cast<guint8>(fg >> 16), static_cast<guint8>(fg >> 8),
                static_cast<guint8>(fg), static_cast<guint8>(bg >> 16),
                static_cast<guint8>(bg >> 8), static_cast<guint8>(bg));
            break;
    }
    out.append(buf, static_cast<size_t>(end - buf));
}

void append_symbol(std::string& out, std::uint32_t symbol) {
    gchar buf[8];
    gint n = g_unichar_to_utf8(symbol ? symbol : ' ', buf);
    out.append(buf, static_cast<size_t>(n));
}

// libchafa settles each cell's symbol and its two colours in 24 bits, and
// in the 256 and 16-colour modes each colour is then taken to the nearest
// that the terminal shows (see nearest): libchafa's own indexed modes
// assume values of the 16 colours of their own, and cost several times as
// much. In those modes it tries more symbols for a cell (indexed_work), as
// the colours' steps leave more of a cell's shape to its symbol. Its dithering and preprocessing are left off: they
// depend on where a cell stands in the canvas and on the whole picture, and
// a cell must come out the same however the cells around it are drawn (see
// ready_for_colours).
void set_colour_work(ChafaCanvasConfig* config, Mode mode) {
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_work_factor(config, is_indexed(mode) ? indexed_work : 0.0f);
}

ChafaCanvas* new_canvas(const Screen* s, int cols, int rows, int cell_w, int cell_h) {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, cols, rows);
    chafa_canvas_config_set_cell_geometry(config, cell_w, cell_h);
    chafa_canvas_config_set_pixel_mode(config, pixel_mode_of(s->mode));
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    chafa_canvas_config_set_symbol_map(config, s->symbols);
    set_colour_work(config, s->mode);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    return canvas;
}

// In the symbol modes the picture is first scaled to exactly the canvas's
// own pixels (libchafa works on cells of 8x8), so that any block of cells
// can be worked out alone from its own pixels and comes out as it would in
// the whole.
constexpr int cell_pixels = 8;
constexpr size_t cell_row_bytes = size_t{cell_pixels} * 4;
// The rows of cells a whole frame is worked out in at a time.
constexpr int full_frame_band = 8;

struct CellBlock {
    int col = 0, row = 0, cols = 0, rows = 0;  // relative to the placement
};

// A rectangle of pixels, x0 to x1 and y0 to y1 (not included).
struct Span {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Scales the picture's pixels under `r` of a `dw` x `dh` copy of it into
// `to`, whose first row is the copy's row `top`: box averages where the
// picture is larger, the nearest pixel where it is smaller.
void scale_into(std::vector<std::uint8_t>& to_pixels, int dw, int dh, int top, const Picture& pic,
                const Span& r) {
    auto span_of = [](int d, int dest, int source) {
        int from = static_cast<int>(static_cast<long>(d) * source / dest);
        int to = std::max(from + 1, static_cast<int>(static_cast<long>(d + 1) * source / dest));
        return std::pair{from, to};
    };
    std::vector<std::pair<int, int>> columns(static_cast<size_t>(r.x1 - r.x0));
    for (int x = r.x0; x < r.x1; ++x) columns[static_cast<size_t>(x - r.x0)] = span_of(x, dw, pic.width);
    size_t row_bytes = static_cast<size_t>(dw) * 4;
    std::pair<int, int> last_rows{-1, -1};
    for (int y = r.y0; y < r.y1; ++y) {
        std::uint8_t* row = &to_pixels[static_cast<size_t>(y - top) * row_bytes];
        auto rows = span_of(y, dh, pic.height);
        if (rows == last_rows) {  // the same source rows as the row above
            const size_t from = static_cast<size_t>(r.x0) * 4, to = static_cast<size_t>(r.x1) * 4;
            std::copy(row - row_bytes + from, row - row_bytes + to, row + from);
            continue;
        }
        last_rows = rows;
        for (int x = r.x0; x < r.x1; ++x) {
            auto [sx0, sx1] = columns[static_cast<size_t>(x - r.x0)];
            std::uint8_t* to = row + static_cast<size_t>(x) * 4;
            const std::uint8_t* from = pic.rgba + static_cast<size_t>(rows.first) * static_cast<size_t>(pic.stride) +
                                       static_cast<size_t>(sx0) * 4;
            if (rows.second - rows.first == 1 && sx1 - sx0 == 1) {
                std::copy(from, from + 4, to);
                continue;
            }
            unsigned sum[4] = {0, 0, 0, 0};
            for (int sy = rows.first; sy < rows.second; ++sy, from += pic.stride) {
                const std::uint8_t* p = from;
                for (int sx = sx0; sx < sx1; ++sx, p += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
            }
            unsigned n = static_cast<unsigned>((rows.second - rows.first) * (sx1 - sx0));
            for (int c = 0; c < 4; ++c) to[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
}

// An ordered dither's thresholds over a cell's 8x8 pixels, 0 to 63.
// The dither's thresholds, one for each quarter of a cell, so that a mix of
// two colours falls on the quarters that the block symbols can show.
constexpr std::uint8_t quarter_thresholds[2][2] = {{0, 32}, {48, 16}};
// The dither's reach, about a step between two levels of the colour cube,
// and the factor the saturation is raised by in 16 colours, in percent.
constexpr int dither_strength = 34;
constexpr int saturation_boost = 150;
std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Readies the pixels of whole cells (`width` x `height` pixels from
// `pixels`, rows `stride` bytes apart) for the modes of few colours, pixel
// by pixel, so that a cell depends on its own pixels alone. In 256 colours
// an ordered dither over each cell's quarters, about as strong as the steps
// between the colour cube's levels, so that a shade between two of them
// comes out as a mix of both. In 16 colours the saturation is raised, as
// the 16 colours are few and strong: skin, a blue top or a badge's ink then
// find a colour of their own hue rather than the greys.
void ready_for_colours(Mode mode, std::uint8_t* pixels, int width, int height, size_t stride) {
    if (!is_indexed(mode)) return;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = pixels + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += 4) {
            if (mode == Mode::colors256) {
                int t = quarter_thresholds[(y % cell_pixels) / 4][(x % cell_pixels) / 4];
                int offset = (t - 24) * dither_strength / 64;
                for (int c = 0; c < 3; ++c) p[c] = clamp_byte(p[c] + offset);
                continue;
            }
            int mean = (p[0] + p[1] + p[2]) / 3;
            for (int c = 0; c < 3; ++c) p[c] = clamp_byte(mean + (p[c] - mean) * saturation_boost / 100);
        }
    }
}

// Scales the picture's pixels under a block of cells into s->scaled, which
// then holds the block's rows of cells across the placement's width.
void scale_block(Screen* s, const Picture& pic, const CellBlock& b) {
    const int dw = s->placement.cols * cell_pixels;
    s->scaled.resize(static_cast<size_t>(b.rows) * cell_pixels * static_cast<size_t>(dw) * 4);
    Span r{b.col * cell_pixels, b.row * cell_pixels, (b.col + b.cols) * cell_pixels,
           (b.row + b.rows) * cell_pixels};
    scale_into(s->scaled, dw, s->placement.rows * cell_pixels, r.y0, pic, r);
}

// The cell libchafa settled, its colours taken to those of the mode.
Cell cell_at(Screen* s, ChafaCanvas* canvas, int x, int y) {
    Cell c;
    c.symbol = chafa_canvas_get_char_at(canvas, x, y);
    gint fg = 0, bg = 0;
    chafa_canvas_get_colors_at(canvas, x, y, &fg, &bg);
    fg &= 0xffffff;  // the canvas keeps alpha in the high byte
    bg &= 0xffffff;
    if (is_indexed(s->mode)) {
        fg = nearest(s->indexed, static_cast<std::uint32_t>(fg));
        bg = nearest(s->indexed, static_cast<std::uint32_t>(bg));
    }
    // A cell of one colour is a space, which fills the whole cell in every
    // terminal; a colour that the symbol does not show must not make the
    // cell look changed.
    if (c.symbol == full_block) bg = fg;
    if (fg == bg) c.symbol = ' ';
    if (c.symbol == ' ') fg = bg;
    c.fg = fg;
    c.bg = bg;
    return c;
}

// The colour of a cell whose 8x8 pixels are all alike, as packed RGBA; `row`
// counts from the first row of cells s->scaled holds.
std::optional<std::uint32_t> uniform_colour(const Screen* s, int col, int row) {
    size_t dw = static_cast<size_t>(s->placement.cols) * cell_pixels;
    const std::uint8_t* first = &s->scaled[(static_cast<size_t>(row) * cell_pixels * dw +
                                            static_cast<size_t>(col) * cell_pixels) * 4];
    std::uint32_t colour;
    std::memcpy(&colour, first, 4);
    for (int y = 0; y < cell_pixels; ++y) {
        const std::uint8_t* line = first + static_cast<size_t>(y) * dw * 4;
        for (int x = 0; x < cell_pixels; ++x)
            if (std::memcmp(line + static_cast<size_t>(x) * 4, &colour, 4) != 0) return std::nullopt;
    }
    return colour;
}

// The cells of a block that libchafa must work out: every cell of more than
// one colour, and the first of each plain colour not met before. The other
// plain cells are taken from what is remembered now or listed in `alike`, to
// be filled in once their colour is known.
std::vector<size_t> cells_to_work_out(Screen* s, const CellBlock& b, std::vector<Cell>& cells,
                                      std::vector<std::pair<size_t, std::uint32_t>>& alike) {
    std::vector<size_t> packed;
    std::vector<std::uint32_t> new_colours;
    for (int y = 0; y < b.rows; ++y) {
        for (int x = 0; x < b.cols; ++x) {
            size_t i = static_cast<size_t>(y) * static_cast<size_t>(b.cols) + static_cast<size_t>(x);
            std::optional<std::uint32_t> colour = uniform_colour(s, b.col + x, y);
            if (!colour) {
                packed.push_back(i);
                continue;
            }
            auto known = s->colour_cells.find(*colour);
            if (known != s->colour_cells.end()) {
                cells[i] = known->second;
                continue;
            }
            if (std::find(new_colours.begin(), new_colours.end(), *colour) == new_colours.end()) {
                new_colours.push_back(*colour);
                packed.push_back(i);
            }
            alike.push_back({i, *colour});
        }
    }
    return packed;
}

// Packs the listed cells of a block side by side into one small canvas and
// has libchafa work them out.
void work_out_packed(Screen* s, const CellBlock& b, const std::vector<size_t>& packed,
                     std::vector<Cell>& cells) {
    size_t dw = static_cast<size_t>(s->placement.cols) * cell_pixels;
    int width = static_cast<int>(std::min<size_t>(packed.size(), 256));
    int height = static_cast<int>((packed.size() + static_cast<size_t>(width) - 1) / static_cast<size_t>(width));
    size_t pw = static_cast<size_t>(width) * cell_pixels;
    std::vector<std::uint8_t> pixels(pw * static_cast<size_t>(height) * cell_pixels * 4, 0);
    for (size_t k = 0; k < packed.size(); ++k) {
        size_t bx = packed[k] % static_cast<size_t>(b.cols), by = packed[k] / static_cast<size_t>(b.cols);
        const std::uint8_t* from = &s->scaled[(by * cell_pixels * dw +
                                               (static_cast<size_t>(b.col) + bx) * cell_pixels) * 4];
        std::uint8_t* to = &pixels[((k / static_cast<size_t>(width)) * cell_pixels * pw +
                                    (k % static_cast<size_t>(width)) * cell_pixels) * 4];
        for (int line = 0; line < cell_pixels; ++line)
            std::memcpy(to + static_cast<size_t>(line) * pw * 4, from + static_cast<size_t>(line) * dw * 4,
                        cell_row_bytes);
    }
    ready_for_colours(s->mode, pixels.data(), width * cell_pixels, height * cell_pixels, pw * 4);
    // libchafa's threads pay on a large canvas; on a few cells their
    // start costs more than the work.
    chafa_set_n_threads(packed.size() < 2048 ? 1 : s->threads);
    ChafaCanvas* canvas = new_canvas(s, width, height, assumed_cell_width, assumed_cell_height);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, pixels.data(),
                                 width * cell_pixels, height * cell_pixels, static_cast<int>(pw * 4));
    for (size_t k = 0; k < packed.size(); ++k)
        cells[packed[k]] = cell_at(s, canvas, static_cast<int>(k % static_cast<size_t>(width)),
                                   static_cast<int>(k / static_cast<size_t>(width)));
    chafa_canvas_unref(canvas);
}

// Works out the cells of a block. libchafa settles each cell from its own
// 8x8 pixels (no dithering, no preprocessing), so the cells that need it are
// packed side by side into one small canvas, and a cell of one colour is
// worked out once for each colour and remembered.
std::vector<Cell> work_out(Screen* s, const CellBlock& b) {
    std::vector<Cell> cells(static_cast<size_t>(b.cols) * static_cast<size_t>(b.rows));
    std::vector<std::pair<size_t, std::uint32_t>> alike;  // cells of one colour not yet known
    const std::vector<size_t> packed = cells_to_work_out(s, b, cells, alike);
    if (!packed.empty()) work_out_packed(s, b, packed, cells);
    // Pictures of many shades would otherwise fill it without end.
    if (s->colour_cells.size() > 65536) s->colour_cells.clear();
    for (auto [i, colour] : alike) {
        auto known = s->colour_cells.find(colour);
        if (known == s->colour_cells.end()) {
            // This cell stood for its colour in the canvas.
            s->colour_cells.emplace(colour, cells[i]);
        } else {
            cells[i] = known->second;
        }
    }
    return cells;
}

// The cell of one colour (0xRRGGBB) as libchafa writes it in this mode.
Cell plain_cell(Screen* s, std::uint32_t rgb) {
    std::uint8_t pixel[4] = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                             static_cast<std::uint8_t>(rgb), 255};
    if (!is_symbol_mode(s->mode)) return Cell{' ', static_cast<std::int32_t>(rgb), static_cast<std::int32_t>(rgb)};
    std::uint32_t key;
    std::memcpy(&key, pixel, 4);
    auto known = s->colour_cells.find(key);
    if (known != s->colour_cells.end()) return known->second;
    std::vector<std::uint8_t> pixels(cell_row_bytes * cell_pixels);
    for (size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], pixel, 4);
    ready_for_colours(s->mode, pixels.data(), cell_pixels, cell_pixels, cell_row_bytes);
    // One cell: libchafa would start all its threads for it, which takes a millisecond or two.
    chafa_set_n_threads(1);
    ChafaCanvas* canvas = new_canvas(s, 1, 1, assumed_cell_width, assumed_cell_height);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, pixels.data(), cell_pixels,
                                 cell_pixels, cell_pixels * 4);
    Cell c = cell_at(s, canvas, 0, 0);
    chafa_canvas_unref(canvas);
    s->colour_cells.emplace(key, c);
    return c;
}

// Fills the screen around the picture, above the status line, with its colour.
void append_surround(Screen* s, std::uint32_t rgb, std::string& out) {
    const Placement& p = s->placement;
    Cell c = plain_cell(s, rgb);
    append_colors(out, s->info, s->mode, c);
    auto spaces = [&out, &c](int n) {
        for (int i = 0; i < n; ++i) append_symbol(out, c.symbol);
    };
    // Under a picture in pixels too, so that no cell it leaves shows the
    // terminal's own background.
    bool under = !is_symbol_mode(s->mode);
    for (int y = 0; y < s->size.rows - 1; ++y) {
        if (under || y < p.row || y >= p.row + p.rows) {
            append_cursor_to(out, s->info, 0, y);
            spaces(s->size.cols);
            continue;
        }
        if (p.col > 0) {
            append_cursor_to(out, s->info, 0, y);
            spaces(p.col);
        }
        if (p.col + p.cols < s->size.cols) {
            append_cursor_to(out, s->info, p.col + p.cols, y);
            spaces(s->size.cols - p.col - p.cols);
        }
    }
}

// The colours last written, none yet.
constexpr Cell no_pen{0, -2, -2};

// Works out a block of cells from s->scaled and writes those that differ
// from what the screen shows (all of them when `all`), moving the cursor
// only over the cells that are skipped; `pen` holds the colours written.
void redraw_block(Screen* s, const CellBlock& b, bool all, Cell& pen, std::string& out) {
    const Placement& p = s->placement;
    std::vector<Cell> now = work_out(s, b);
    for (int y = 0; y < b.rows; ++y) {
        int cursor_x = -1;  // the cursor is not known to stand on this row
        for (int x = 0; x < b.cols; ++x) {
            const Cell& c = now[static_cast<size_t>(y) * static_cast<size_t>(b.cols) + static_cast<size_t>(x)];
            Cell& shown = s->cells[static_cast<size_t>(b.row + y) * static_cast<size_t>(p.cols) +
                                   static_cast<size_t>(b.col + x)];
            if (!all && c == shown) continue;
            shown = c;
            if (cursor_x != x) append_cursor_to(out, s->info, p.col + b.col + x, p.row + b.row + y);
            if (c.fg != pen.fg || c.bg != pen.bg) {
                append_colors(out, s->info, s->mode, c);
                pen = c;
            }
            append_symbol(out, c.symbol);
            cursor_x = x + 1;
        }
    }
}

// The cells over a changed area of the picture, with `margin` more on each
// side (libchafa's symbols blend a cell's edges with its neighbours').
CellBlock cells_over(const Placement& p, const Picture& pic, const Area& a, int margin) {
    auto first = [margin](long v, long cells, long size) { return static_cast<int>(v * cells / size) - margin; };
    auto last = [margin](long v, long cells, long size) {
        return static_cast<int>((v * cells + size - 1) / size) + margin;
    };
    int c0 = std::max(0, first(a.x, p.cols, pic.width));
    int r0 = std::max(0, first(a.y, p.rows, pic.height));
    int c1 = std::min(p.cols, last(static_cast<long>(a.x) + a.width, p.cols, pic.width));
    int r1 = std::min(p.rows, last(static_cast<long>(a.y) + a.height, p.rows, pic.height));
    return {c0, r0, std::max(0, c1 - c0), std::max(0, r1 - r0)};
}

void draw_symbols(Screen* s, const Picture& pic, bool full, const std::optional<Area>& changed,
                  std::string& out) {
    const Placement& p = s->placement;
    if (full) {
        s->cells.assign(static_cast<size_t>(p.cols) * static_cast<size_t>(p.rows), Cell{});
        // A band of rows at a time: the whole picture's 8x8 pixels would
        // be megabytes of fresh memory, each page of it a fault to the kernel.
        Cell pen = no_pen;
        for (int row = 0; row < p.rows; row += full_frame_band) {
            CellBlock band{0, row, p.cols, std::min(full_frame_band, p.rows - row)};
            scale_block(s, pic, band);
            redraw_block(s, band, true, pen, out);
        }
        return;
    }
    CellBlock b{0, 0, p.cols, p.rows};
    if (changed) {
        b = cells_over(p, pic, *changed, 1);
        if (b.cols == 0 || b.rows == 0) return;
    }
    scale_block(s, pic, b);
    Cell pen = no_pen;
    redraw_block(s, b, false, pen, out);
}

// The status line cut to leave the last column free, so that the terminal never scrolls.
std::string status_text(std::string_view status, int cols) { return printable(status, cols - 1); }

// Anything but the picture's pixels moved since the last frame: the whole
// screen is painted again.
bool needs_whole_frame(const Screen* s, const Size& size, const Placement& p, const Picture& picture) {
    return !s->valid || size.cols != s->size.cols || size.rows != s->size.rows ||
           size.cell_width != s->size.cell_width || size.cell_height != s->size.cell_height ||
           !(p == s->placement) || picture.surround != s->surround;
}

// The shape of the picture in pixels over the placement's cells: the
// cells' own pixels, so that it is shown as it is sent whether or not the
// terminal scales a picture to the cells it names. Sixels in whole bands,
// short of the cells' bottom rather than past it. Kitty and iTerm2
// pictures at most most_graphic pixels either way, and within
// unanswered_graphic where the cell size is only assumed; a bound makes
// the cells smaller alike across and down, keeping their shape.
Raster raster_shape(Mode mode, const Size& size, const Placement& p) {
    Raster r;
    bool known = size.cell_width > 0 && size.cell_height > 0;
    r.cell_w = known ? size.cell_width : assumed_cell_width;
    r.cell_h = known ? size.cell_height : assumed_cell_height;
    if (mode == Mode::sixel) {
        r.width = p.cols * r.cell_w;
        int h = p.rows * r.cell_h;
        r.height = h >= sixel_band ? h / sixel_band * sixel_band : h;
        return r;
    }
    const int bound = known ? most_graphic : unanswered_graphic;
    const int cell_w = r.cell_w, cell_h = r.cell_h;
    if (p.cols * cell_w > bound) {
        r.cell_w = std::max(1, bound / p.cols);
        r.cell_h = std::max(1, static_cast<int>(std::lround(static_cast<double>(r.cell_w) * cell_h / cell_w)));
    }
    if (p.rows * r.cell_h > bound) {
        r.cell_h = std::max(1, bound / p.rows);
        r.cell_w = std::clamp(static_cast<int>(std::lround(static_cast<double>(r.cell_h) * cell_w / cell_h)), 1,
                              std::max(1, bound / p.cols));
    }
    r.width = p.cols * r.cell_w;
    r.height = p.rows * r.cell_h;
    return r;
}

// The pixels of the raster that a block of cells is sent as. libchafa
// sends sixels in whole bands, so a sixel piece holds whole bands, reaching
// a little below its cells; one that would pass the raster's bottom starts
// on an earlier row of cells instead, where whole bands end at that bottom.
Span piece_pixels(Mode mode, const Raster& r, CellBlock& b) {
    Span px{b.col * r.cell_w, b.row * r.cell_h, (b.col + b.cols) * r.cell_w, (b.row + b.rows) * r.cell_h};
    px.x1 = std::min(px.x1, r.width);
    px.y1 = std::min(px.y1, r.height);
    if (mode != Mode::sixel) return px;
    auto whole_bands = [](int h) { return (h + sixel_band - 1) / sixel_band * sixel_band; };
    px.y1 = px.y0 + whole_bands(px.y1 - px.y0);
    if (px.y1 <= r.height) return px;
    while (b.row > 0 && (r.height - b.row * r.cell_h) % sixel_band != 0) --b.row, ++b.rows;
    px.y0 = b.row * r.cell_h;
    px.y1 = r.height;
    return px;
}

// Sends the raster's pixels under a block of cells, placed at its first
// cell.
void send_piece(Screen* s, const Placement& p, CellBlock b, std::string& out) {
    const Raster& r = s->raster;
    Span px = piece_pixels(s->mode, r, b);
    if (px.x1 <= px.x0 || px.y1 <= px.y0) return;
    append_cursor_to(out, s->info, p.col + b.col, p.row + b.row);
    if (!s->own.empty()) {
        append_sixels(out, &r.numbers[static_cast<size_t>(px.y0) * static_cast<size_t>(r.width) + static_cast<size_t>(px.x0)],
                      px.x1 - px.x0, px.y1 - px.y0, static_cast<size_t>(r.width), s->registers);
        return;
    }
    // A sixel canvas is one row of cells as high as the piece, so that
    // libchafa sends exactly its pixels.
    ChafaCanvas* canvas = s->mode == Mode::sixel
                              ? new_canvas(s, b.cols, 1, r.cell_w, px.y1 - px.y0)
                              : new_canvas(s, b.cols, b.rows, r.cell_w, r.cell_h);
    const std::uint8_t* first =
        &r.rgba[(static_cast<size_t>(px.y0) * static_cast<size_t>(r.width) + static_cast<size_t>(px.x0)) * 4];
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, first, px.x1 - px.x0,
                                 px.y1 - px.y0, r.width * 4);
    GString* printed = chafa_canvas_print(canvas, s->info);
    out.append(printed->str, printed->len);
    g_string_free(printed, TRUE);
    chafa_canvas_unref(canvas);
}

// A picture of at most this many colours is sent in sixels with a register
// for each of its own colours, written here: libchafa picks a sixel
// palette of its own from the pixels, which loses a picture's rare colours
// (a doll's cheeks, its mouth) even when it has only a few.
constexpr size_t most_own_colours = most_sixel_registers;

// The picture's colours (0xRRGGBB), none when it has more than most_own_colours.
std::vector<std::uint32_t> own_colours(const Picture& pic) {
    std::vector<std::uint32_t> found;
    std::uint32_t last = 0xffffffff;
    for (int y = 0; y < pic.height; ++y) {
        const std::uint8_t* p = pic.rgba + static_cast<size_t>(y) * static_cast<size_t>(pic.stride);
        for (int x = 0; x < pic.width; ++x, p += 4) {
            std::uint32_t c = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
            if (c == last) continue;
            last = c;
            if (std::find(found.begin(), found.end(), c) != found.end()) continue;
            if (found.size() == most_own_colours) return {};
            found.push_back(c);
        }
    }
    return found;
}

// Whether the picture's pixels in `a` are all of the colours listed.
bool only_colours_of(const Picture& pic, const Area& a, const std::vector<std::uint32_t>& colours) {
    std::uint32_t last = colours.empty() ? 0 : colours.front();
    for (int y = std::max(0, a.y); y < std::min(pic.height, a.y + a.height); ++y) {
        const std::uint8_t* p = pic.rgba + static_cast<size_t>(y) * static_cast<size_t>(pic.stride);
        for (int x = std::max(0, a.x); x < std::min(pic.width, a.x + a.width); ++x) {
            const std::uint8_t* q = p + static_cast<size_t>(x) * 4;
            std::uint32_t c = std::uint32_t{q[0]} << 16 | std::uint32_t{q[1]} << 8 | q[2];
            if (c == last) continue;
            if (std::find(colours.begin(), colours.end(), c) == colours.end()) return false;
            last = c;
        }
    }
    return true;
}

// The colours of a sixel picture's registers: the picture's own, then
// those that the scaling blended at their edges in the raster, the most
// frequent first, while there is room.
std::vector<std::uint32_t> register_colours(const std::vector<std::uint32_t>& own, const Raster& r) {
    std::unordered_map<std::uint32_t, size_t> blended;
    for (std::uint32_t c : own) blended.emplace(c, 0);
    const size_t pixels = r.rgba.size() / 4;
    std::uint32_t last = 0;
    size_t run = 0;
    for (size_t i = 0; i <= pixels; ++i) {
        std::uint32_t c = 0;
        if (i < pixels) {
            const std::uint8_t* p = &r.rgba[i * 4];
            c = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
            if (run > 0 && c == last) {
                ++run;
                continue;
            }
        }
        if (run > 0) blended[last] += run;
        last = c;
        run = 1;
    }
    for (std::uint32_t c : own) blended.erase(c);
    std::vector<std::pair<size_t, std::uint32_t>> by_count;
    by_count.reserve(blended.size());
    for (auto [c, n] : blended) by_count.emplace_back(n, c);
    std::sort(by_count.begin(), by_count.end(), std::greater<>());
    std::vector<std::uint32_t> colours = own;
    for (size_t k = 0; k < by_count.size() && colours.size() < most_sixel_registers; ++k)
        colours.push_back(by_count[k].second);
    return colours;
}

// Numbers each pixel of the raster's span with its register: its own
// colour's, else the nearest.
void number_own_colours(Screen* s, const Span& px) {
    Raster& r = s->raster;
    r.numbers.resize(static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
    for (int y = px.y0; y < px.y1; ++y) {
        size_t at = static_cast<size_t>(y) * static_cast<size_t>(r.width) + static_cast<size_t>(px.x0);
        const std::uint8_t* p = &r.rgba[at * 4];
        for (int x = px.x0; x < px.x1; ++x, p += 4, ++at)
            r.numbers[at] = nearest(s->nearest_register, std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
    }
}

// A kitty terminal keeps every picture it was sent, so a whole picture
// deletes all before it, and once the pieces sent over it add up to a few
// whole pictures the next frame sends the whole again.
constexpr size_t most_pieces_per_whole = 8;

// Konsole 22.12 clears the cell just right of each row of a sixel image to
// its own background, a dark column beside the picture: the screen's colour
// is written there again after a piece that ends at the picture's right.
void cover_beside_sixels(Screen* s, const Placement& p, const CellBlock& b, std::string& out) {
    int col = p.col + b.col + b.cols;
    if (s->mode != Mode::sixel || !s->surround || b.col + b.cols != p.cols || col >= s->size.cols) return;
    Cell c = plain_cell(s, *s->surround);
    append_colors(out, s->info, s->mode, c);
    for (int y = b.row; y < b.row + b.rows; ++y) {
        append_cursor_to(out, s->info, col, p.row + y);
        append_symbol(out, c.symbol);
    }
}

// The picture in pixels: whole, or only the cells over what changed.
void draw_pixels(Screen* s, const Size& size, const Placement& p, const Picture& picture, bool full,
                 const std::optional<Area>& changed, std::string& out) {
    Raster shape = raster_shape(s->mode, size, p);
    // A sixel piece of a colour that the picture's own did not hold
    // defines its registers again with the whole.
    bool whole = full || !changed || !(shape == s->raster) ||
                 (s->mode == Mode::kitty && s->piece_bytes > most_pieces_per_whole * s->whole_bytes) ||
                 (!s->own.empty() && !only_colours_of(picture, *changed, s->own));
    CellBlock b{0, 0, p.cols, p.rows};
    if (whole) {
        s->raster = shape;
        s->raster.rgba.assign(static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height) * 4, 0);
        if (s->mode == Mode::sixel) s->own = own_colours(picture);
    } else {
        b = cells_over(p, picture, *changed, 0);
        if (b.cols == 0 || b.rows == 0) return;
    }
    Raster& r = s->raster;
    Span px = piece_pixels(s->mode, r, b);
    scale_into(r.rgba, r.width, r.height, 0, picture, px);
    if (whole && !s->own.empty()) {
        s->registers = register_colours(s->own, r);
        s->nearest_register = {{s->registers.data(), 0, static_cast<int>(s->registers.size())}, {}, {}};
    }
    if (!s->own.empty()) number_own_colours(s, px);
    size_t before = out.size();
    if (whole && s->mode == Mode::kitty) out += "\x1b_Ga=d,d=A\x1b\\";
    send_piece(s, p, b, out);
    cover_beside_sixels(s, p, b, out);
    if (whole) {
        s->whole_bytes = out.size() - before;
        s->piece_bytes = 0;
    } else {
        s->piece_bytes += out.size() - before;
    }
}

void draw_status(Screen* s, const Size& size, std::string_view status, bool full, std::string& out) {
    std::string text = status_text(status, size.cols);
    if (!full && text == s->status) return;
    append_cursor_to(out, s->info, 0, size.rows - 1);
    append_seq(out, chafa_term_info_emit_reset_attributes, s->info);
    out += text;
    out += "\x1b[K";
    s->status = text;
}

}  // namespace

void draw(Screen* s, const Size& claimed, const Picture& picture, std::string_view status,
          std::string& out, const std::optional<Area>& changed) {
    const Size size = drawing_size(claimed, s->mode);
    Placement p = place(size, picture.width, picture.height);
    bool full = needs_whole_frame(s, size, p, picture);
    s->size = size;
    s->placement = p;
    s->surround = picture.surround;
    s->valid = true;
    if (full) {
        append_seq(out, chafa_term_info_emit_reset_attributes, s->info);
        append_seq(out, chafa_term_info_emit_clear, s->info);
        if (picture.surround && p.cols > 0) append_surround(s, *picture.surround, out);
        s->status.clear();
    }
    if (p.cols > 0 && p.rows > 0 && picture.rgba) {
        if (is_symbol_mode(s->mode))
            draw_symbols(s, picture, full, changed, out);
        else if (full || !changed || (changed->width > 0 && changed->height > 0))
            draw_pixels(s, size, p, picture, full, changed, out);
    }
    draw_status(s, size, status, full, out);
}

std::vector<Cell> shown_cells(const Screen* s) { return s->cells; }

std::string printable(std::string_view text, int most) {
    std::string out;
    for (char ch : text) {
        if (static_cast<int>(out.size()) >= most) break;
        auto u = static_cast<unsigned char>(ch);
        out.push_back(u >= 0x20 && u < 0x7f ? ch : '?');
    }
    return out;
}

}  // namespace terminal
