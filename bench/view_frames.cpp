// Figures for the terminal viewer's frames, measured in the process: the
// bytes and time of a whole frame in a mode (on the screen of the frames
// before, and on a new one, which knows no colour yet), and of the frame
// after one drag step of the largest object that can be moved.
//   view_frames CONFIG.CNF [COLS ROWS [MODE [REPEATS [CELL_WIDTH CELL_HEIGHT]]]]
// The cell size in pixels is that of a terminal that reports it (none by
// default).
// Prints one line per figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "kiss/doll.h"
#include "terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

terminal::Picture picture_of(const kiss::Image& image) {
    return {reinterpret_cast<const std::uint8_t*>(image.pixels.data()), image.width, image.height,
            image.width * 4, std::nullopt};
}

// The movable object with the largest area in the set shown.
int largest_free_object(const kiss::Doll& doll, const kiss::Play& play) {
    int best = -1, best_area = 0;
    for (int o = 0; o < doll.objects; ++o) {
        if (play.fix_left[static_cast<size_t>(o)] > 0) continue;
        kiss::Rect r = kiss::object_bounds(doll, play, o);
        if (r.width * r.height > best_area) best = o, best_area = r.width * r.height;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: view_frames CONFIG.CNF [COLS ROWS [MODE [REPEATS [CELL_WIDTH CELL_HEIGHT]]]]\n");
        return 2;
    }
    std::string config = argv[1];
    terminal::Size size{argc > 3 ? std::atoi(argv[2]) : 200, argc > 3 ? std::atoi(argv[3]) : 60,
                        argc > 7 ? std::atoi(argv[6]) : 0, argc > 7 ? std::atoi(argv[7]) : 0};
    terminal::Mode mode = terminal::parse_mode(argc > 4 ? argv[4] : "truecolor").value_or(terminal::Mode::truecolor);
    int repeats = argc > 5 ? std::atoi(argv[5]) : 100;

    std::string error;
    std::unique_ptr<view::Source> source = view::open_source(config, error);
    std::optional<kiss::Doll> loaded = source ? view::load_doll(*source, view::first_configuration(*source), error)
                                              : std::nullopt;
    if (!loaded) {
        std::fprintf(stderr, "view_frames: %s\n", error.c_str());
        return 2;
    }
    kiss::Read<kiss::Doll> doll{std::move(loaded), {}};
    kiss::Play play = kiss::start_play(*doll.value);
    kiss::Image image = kiss::compose(*doll.value, play);
    int object = largest_free_object(*doll.value, play);
    if (object < 0) {
        std::fprintf(stderr, "view_frames: no object can be moved\n");
        return 2;
    }
    // One drag step: the mouse moves by one cell across and one down.
    terminal::Placement p = terminal::place(terminal::drawing_size(size, mode), image.width, image.height);
    kiss::Point step{std::max(1, image.width / p.cols), std::max(1, image.height / p.rows)};

    terminal::Screen* screen = terminal::new_screen(mode);
    std::string status = "bench  set 0  0-9 set  q quit  drag to move";
    std::vector<double> full_ms, new_ms, drag_ms;
    std::vector<size_t> full_bytes, drag_bytes;
    std::string out;
    for (int i = 0; i < repeats; ++i) {
        terminal::invalidate(screen);
        out.clear();
        auto t0 = Clock::now();
        terminal::draw(screen, size, picture_of(image), status, out);
        full_ms.push_back(ms_since(t0));
        full_bytes.push_back(out.size());

        terminal::Screen* fresh = terminal::new_screen(mode);
        out.clear();
        t0 = Clock::now();
        terminal::draw(fresh, size, picture_of(image), status, out);
        new_ms.push_back(ms_since(t0));
        terminal::free_screen(fresh);

        kiss::Point delta = i % 2 ? kiss::Point{-step.x, -step.y} : step;
        out.clear();
        t0 = Clock::now();
        kiss::Rect changed = kiss::move_object(*doll.value, play, object, delta);
        kiss::compose_area(*doll.value, play, image, changed);
        terminal::draw(screen, size, picture_of(image), status, out,
                       terminal::Area{changed.x, changed.y, changed.width, changed.height});
        drag_ms.push_back(ms_since(t0));
        drag_bytes.push_back(out.size());
    }
    terminal::free_screen(screen);
    std::sort(full_bytes.begin(), full_bytes.end());
    std::sort(drag_bytes.begin(), drag_bytes.end());
    size_t fb = full_bytes[full_bytes.size() / 2], db = drag_bytes[drag_bytes.size() / 2];
    std::printf("mode %s at %dx%d, cells of %s, playfield %dx%d, object %d moved by %d,%d px\n",
                std::string(terminal::mode_name(mode)).c_str(), size.cols, size.rows,
                size.cell_width > 0 ? (std::to_string(size.cell_width) + "x" + std::to_string(size.cell_height) + " px").c_str()
                                    : "unknown size",
                image.width, image.height, object, step.x, step.y);
    std::printf("full repaint: %.2f ms, %zu bytes (median of %d); on a new screen %.2f ms\n", median(full_ms), fb,
                repeats, median(new_ms));
    std::printf("drag frame: %.2f ms, %zu bytes, %.1f%% of a full repaint's bytes\n",
                median(drag_ms), db, 100.0 * static_cast<double>(db) / static_cast<double>(fb));
    return 0;
}
