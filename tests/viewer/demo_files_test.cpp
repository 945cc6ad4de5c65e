// Checks of the bundled demo collection: every set the menu can open is
// there, and every KiSS file in it is one a viewer can load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "catalogue.h"

namespace fs = std::filesystem;

namespace {

fs::path demo_dir() {
    const char* dir = std::getenv("KISSMENU_DEMO");
    return dir ? fs::path(dir) : fs::path("demo");
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The entry of `dir` called `name` regardless of case, as a DOS viewer sees it.
std::optional<fs::path> entry_named(const fs::path& dir, const std::string& name) {
    if (!fs::is_directory(dir)) return std::nullopt;
    for (const auto& entry : fs::directory_iterator(dir))
        if (lower(entry.path().filename().string()) == lower(name)) return entry.path();
    return std::nullopt;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned u16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

bool starts_with_kiss(const std::vector<std::uint8_t>& b, std::uint8_t mark) {
    return b.size() >= 32 && b[0] == 'K' && b[1] == 'i' && b[2] == 'S' && b[3] == 'S' && b[4] == mark;
}

// Empty when `path` is a new-style cel whose pixels fill the file exactly.
std::string cel_fault(const fs::path& path) {
    const auto b = read_bytes(path);
    if (!starts_with_kiss(b, 0x20)) return "no new-style cel header";
    const unsigned bits = b[5], width = u16(b, 8), height = u16(b, 10);
    if (bits != 4 && bits != 8) return "bits per pixel " + std::to_string(bits);
    if (width == 0 || height == 0) return "empty cel";
    if (std::any_of(b.begin() + 16, b.begin() + 32, [](std::uint8_t v) { return v != 0; }))
        return "reserved header bytes not zero";
    const std::size_t row = (width * bits + 7) / 8;
    if (b.size() != 32 + row * height) return "size " + std::to_string(b.size()) + " for " +
                                              std::to_string(width) + "x" + std::to_string(height);
    return "";
}

// Empty when `path` is a new-style palette whose groups fill the file exactly.
std::string palette_fault(const fs::path& path) {
    const auto b = read_bytes(path);
    if (!starts_with_kiss(b, 0x10)) return "no new-style palette header";
    const unsigned bits = b[5], colours = u16(b, 8), groups = u16(b, 10);
    if (bits != 24 && bits != 12) return "bits per colour " + std::to_string(bits);
    if (colours == 0 || colours > 256 || groups == 0) return "colour or group count";
    if (std::any_of(b.begin() + 12, b.begin() + 32, [](std::uint8_t v) { return v != 0; }))
        return "reserved header bytes not zero";
    const std::size_t size = 32 + (bits == 24 ? colours * groups * 3 : colours * groups * 2);
    if (b.size() != size) return "size " + std::to_string(b.size()) + ", expected " + std::to_string(size);
    return "";
}

std::vector<fs::path> files_ending(const std::string& extension) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(demo_dir()))
        if (entry.is_regular_file() && lower(entry.path().extension().string()) == extension)
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// A configuration's lines with comments and carriage returns taken off.
std::vector<std::string> configuration_lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find(';'));
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(DemoCollection, EveryMenuCommandFindsItsSet) {
    for (const auto& entry : kissmenu::set_catalogue) {
        SCOPED_TRACE(entry.command_line);
        std::string argument = std::string(entry.command_line).substr(5);
        fs::path path = demo_dir();
        std::stringstream parts(argument);
        for (std::string part; std::getline(parts, part, '\\');) {
            auto next = entry_named(path, part);
            ASSERT_TRUE(next) << part << " missing in " << path;
            path = *next;
        }
        if (argument.back() == '\\') {
            ASSERT_TRUE(fs::is_directory(path));
            EXPECT_TRUE(std::any_of(fs::directory_iterator(path), fs::directory_iterator(),
                                    [](const fs::directory_entry& e) {
                                        return lower(e.path().extension().string()) == ".cnf";
                                    }));
        } else {
            EXPECT_TRUE(fs::is_regular_file(path));
        }
    }
}

TEST(DemoCollection, TheViewerIsInTheTopDirectory) {
    EXPECT_EQ(access((demo_dir() / "KISS").c_str(), X_OK), 0);
}

TEST(DemoCollection, EveryCelHasAValidHeader) {
    const auto cels = files_ending(".cel");
    ASSERT_FALSE(cels.empty());
    for (const auto& cel : cels) EXPECT_EQ(cel_fault(cel), "") << cel;
}

TEST(DemoCollection, EveryPaletteHasAValidHeader) {
    const auto palettes = files_ending(".kcf");
    ASSERT_FALSE(palettes.empty());
    for (const auto& palette : palettes) EXPECT_EQ(palette_fault(palette), "") << palette;
}

// Each configuration names only files beside it, gives each set one
// position per object, and places exactly the objects that say they are in it.
TEST(DemoCollection, EveryConfigurationIsConsistent) {
    const auto configurations = files_ending(".cnf");
    ASSERT_GE(configurations.size(), 33u);
    for (const auto& cnf : configurations) {
        SCOPED_TRACE(cnf.string());
        const fs::path dir = cnf.parent_path();
        std::vector<std::vector<std::string>> object_sets;  // the sets after ':'
        std::vector<std::vector<std::string>> set_lines;
        int palettes = 0;
        bool playfield = false;
        for (const auto& line : configuration_lines(cnf)) {
            if (line.empty()) continue;
            if (line[0] == '(') playfield = true;
            if (line[0] == '%') {
                ++palettes;
                const auto file = words(line.substr(1));
                ASSERT_FALSE(file.empty());
                EXPECT_TRUE(entry_named(dir, file[0])) << file[0];
            }
            if (line[0] == '#') {
                const auto w = words(line);
                ASSERT_GE(w.size(), 3u) << line;
                EXPECT_TRUE(entry_named(dir, w[1])) << w[1];
                EXPECT_EQ(std::stoi(w[0].substr(1)), static_cast<int>(object_sets.size())) << line;
                if (w[2][0] == '*') {
                    EXPECT_LT(std::stoi(w[2].substr(1)), palettes) << line;
                }
                const auto colon = std::find(w.begin(), w.end(), ":");
                object_sets.emplace_back(colon == w.end() ? w.end() : colon + 1, w.end());
            }
            if (line[0] == '$') set_lines.push_back(words(line));
        }
        EXPECT_TRUE(playfield);
        EXPECT_GE(palettes, 1);
        ASSERT_FALSE(set_lines.empty());
        for (std::size_t s = 0; s < set_lines.size(); ++s) {
            const auto& positions = set_lines[s];
            ASSERT_EQ(positions.size(), object_sets.size() + 1) << "set " << s;
            for (std::size_t o = 0; o < object_sets.size(); ++o) {
                const bool listed = std::count(object_sets[o].begin(), object_sets[o].end(),
                                               std::to_string(s)) > 0;
                EXPECT_EQ(positions[o + 1] != "*", listed) << "set " << s << " object " << o;
            }
        }
    }
}
