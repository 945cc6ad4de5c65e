// Figures for the frames a doll's script draws, measured in the process:
// the time and bytes of one animation step (the script's next alarm fired
// on a clock of our own, the cells it changed composed and drawn again)
// against a whole frame.
//   script_frames CONFIG.CNF [COLS ROWS [MODE [STEPS]]]
// Prints one line per figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kiss/doll.h"
#include "kiss/fkiss.h"
#include "files.h"
#include "terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int number(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? T{} : v[v.size() / 2];
}

terminal::Picture picture_of(const kiss::Image& image) {
    return {reinterpret_cast<const std::uint8_t*>(image.pixels.data()), image.width, image.height,
            image.width * 4, std::nullopt};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: script_frames CONFIG.CNF [COLS ROWS [MODE [STEPS]]]\n");
        return 2;
    }
    terminal::Size size{argc > 3 ? number(argv[2]) : 200, argc > 3 ? number(argv[3]) : 60, 0, 0};
    terminal::Mode mode =
        terminal::parse_mode(argc > 4 ? argv[4] : "truecolor").value_or(terminal::Mode::truecolor);
    const int steps = argc > 5 ? number(argv[5]) : 100;

    std::string error;
    std::unique_ptr<view::Source> source = view::open_source(argv[1], error);
    std::optional<kiss::Doll> doll =
        source ? view::load_doll(*source, view::first_configuration(*source), error) : std::nullopt;
    if (!doll) {
        std::fprintf(stderr, "script_frames: %s\n", error.c_str());
        return 2;
    }
    kiss::Play play = kiss::start_play(*doll);
    kiss::start_script(*doll, play, 0);
    kiss::Image image = kiss::compose(*doll, play);
    terminal::Screen* screen = terminal::new_screen(mode);
    const std::string status = "bench  set 0  0-9 set  q quit";
    std::string out;
    terminal::draw(screen, size, picture_of(image), status, out);
    const size_t full_bytes = out.size();

    std::vector<double> step_ms;
    std::vector<size_t> step_bytes;
    std::vector<int> step_area;
    for (int i = 0; i < steps; ++i) {
        std::optional<std::int64_t> due = kiss::next_deadline(play);
        if (!due) {
            std::fprintf(stderr, "script_frames: the script sets no alarm\n");
            return 2;
        }
        out.clear();
        auto t0 = Clock::now();
        kiss::Effects effects = kiss::advance(*doll, play, *due);
        std::optional<terminal::Area> area;
        if (effects.whole || effects.set_changed) {
            image = kiss::compose(*doll, play);
        } else {
            kiss::compose_area(*doll, play, image, effects.changed);
            area = terminal::Area{effects.changed.x, effects.changed.y, effects.changed.width,
                                  effects.changed.height};
        }
        terminal::draw(screen, size, picture_of(image), status, out, area);
        step_ms.push_back(ms_since(t0));
        step_bytes.push_back(out.size());
        step_area.push_back(area ? area->width * area->height : image.width * image.height);
    }
    terminal::free_screen(screen);
    const size_t bytes = median(step_bytes);
    std::printf("mode %s at %dx%d, playfield %dx%d\n", std::string(terminal::mode_name(mode)).c_str(),
                size.cols, size.rows, image.width, image.height);
    std::printf("whole frame: %zu bytes\n", full_bytes);
    std::printf("animation step: %.3f ms, %zu bytes (%.1f%% of a whole frame), %d pixels composed"
                " (median of %d alarms)\n",
                median(step_ms), bytes, 100.0 * static_cast<double>(bytes) / static_cast<double>(full_bytes),
                median(step_area), steps);
    return 0;
}
