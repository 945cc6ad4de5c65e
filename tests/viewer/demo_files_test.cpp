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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "catalogue.h"

namespace fs = std::filesystem;

namespace {

// KISSMENU_DEMO overrides the place; without it the relative path depends on the directory the
// tests are started in.
fs::path demo_dir() {
    const char* dir = std::getenv("KISSMENU_DEMO");
    return dir ? fs::path(dir) : fs::path("demo");
}

std::string lower(std::string s) {
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // bytes of 80h and up would be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The entry of `dir` called `name` regardless of case, as a DOS viewer sees it.
std::optional<fs::path> entry_named(const fs::path& dir, const std::string& name) {
    // Without this check directory_iterator would throw on a missing path or a plain file; callers
    // get nullopt for these, just as for a name that is not there.
    if (!fs::is_directory(dir)) return std::nullopt;
    for (const auto& entry : fs::directory_iterator(dir))
        if (lower(entry.path().filename().string()) == lower(name)) return entry.path();
    return std::nullopt;
}

// A file that cannot be opened gives an empty vector, which both fault checks then report as a
// wrong size instead of passing it.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian: bytes 40h 01h give 0140h, or 320. There is no bounds check, so callers make sure
// of the length first.
unsigned u16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// The length test comes first and covers the whole 32-byte header, so after a true result any
// header byte can be read.
bool starts_with_kiss(const std::vector<std::uint8_t>& b, std::uint8_t mark) {
    return b.size() >= 32 && b[0] == 'K' && b[1] == 'i' && b[2] == 'S' && b[3] == 'S' && b[4] == mark;
}

// Tells new style from old by the four letters alone. A file that has them but is cut short within
// its header therefore fails as a bad header and is not measured as an old-style file.
bool has_kiss_mark(const std::vector<std::uint8_t>& b) {
    return b.size() >= 4 && b[0] == 'K' && b[1] == 'i' && b[2] == 'S' && b[3] == 'S';
}

// Empty when `path` is a cel whose pixels fill the file exactly: new style
// (a 32-byte header; 4, 8 or 32 bits a pixel) or old style (no header,
// width and height, then 4-bit rows).
std::string cel_fault(const fs::path& path) {
    const auto b = read_bytes(path);
    if (!has_kiss_mark(b)) {
        if (b.size() < 4) return "too short for an old-style cel";
        const unsigned width = u16(b, 0), height = u16(b, 2);
        if (width == 0 || height == 0) return "empty old-style cel";
        // Two pixels share a byte and an odd width rounds up: 5x3 takes 3 bytes a row, so 4 + 3 *
        // 3 = 13 bytes in all.
        const std::size_t size = 4 + std::size_t{(width + 1) / 2} * height;
        if (b.size() != size) return "old-style size " + std::to_string(b.size()) + " for " +
                                     std::to_string(width) + "x" + std::to_string(height);
        return "";
    }
    if (!starts_with_kiss(b, 0x20) && !starts_with_kiss(b, 0x21)) return "no cel header";
    const unsigned bits = b[5], width = u16(b, 8), height = u16(b, 10);
    if (bits != 4 && bits != 8 && bits != 32) return "bits per pixel " + std::to_string(bits);
    if (b[4] == 0x21 && bits != 32) return "mark 21h on a palette cel";
    if (width == 0 || height == 0) return "empty cel";
    // The check starts at byte 16, so nonzero values in bytes 12 to 15 are accepted here, unlike
    // in a palette, where it starts at 12.
    if (std::any_of(b.begin() + 16, b.begin() + 32, [](std::uint8_t v) { return v != 0; }))
        return "reserved header bytes not zero";
    // Rows are padded to whole bytes: 5 pixels take 3 bytes at 4 bits ((20 + 7) / 8), 5 at 8 bits
    // and 20 at 32 bits.
    const std::size_t row = (width * bits + 7) / 8;
    if (b.size() != 32 + row * height) return "size " + std::to_string(b.size()) + " for " +
                                              std::to_string(width) + "x" + std::to_string(height);
    return "";
}

// Empty when `path` is a palette whose groups fill the file exactly: new
// style (a 32-byte header, 12 or 24 bits a colour) or old style (no header,
// groups of 16 12-bit colours).
std::string palette_fault(const fs::path& path) {
    const auto b = read_bytes(path);
    if (!has_kiss_mark(b)) {
        // A group is 16 colours of 2 bytes, hence the multiple of 32; a file of 320 bytes holds 10
        // groups.
        if (b.empty() || b.size() % 32 != 0) return "old-style size " + std::to_string(b.size());
        return "";
    }
    if (!starts_with_kiss(b, 0x10)) return "no palette header";
    const unsigned bits = b[5], colours = u16(b, 8), groups = u16(b, 10);
    if (bits != 24 && bits != 12) return "bits per colour " + std::to_string(bits);
    if (colours == 0 || colours > 256 || groups == 0) return "colour or group count";
    if (std::any_of(b.begin() + 12, b.begin() + 32, [](std::uint8_t v) { return v != 0; }))
        return "reserved header bytes not zero";
    // A 12-bit colour is stored in 2 bytes, not packed: 10 groups of 16 make 32 + 320 = 352 bytes.
    // At 24 bits, one group of 256 makes 32 + 768 = 800.
    const std::size_t size = 32 + (bits == 24 ? colours * groups * 3 : colours * groups * 2);
    if (b.size() != size) return "size " + std::to_string(b.size()) + ", expected " + std::to_string(size);
    return "";
}

// `extension` must be given in lower case with its dot, since only the file's side is lowered. A
// missing demo directory throws, which fails the calling test.
std::vector<fs::path> files_ending(const std::string& extension) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(demo_dir()))
        if (entry.is_regular_file() && lower(entry.path().extension().string()) == extension)
            found.push_back(entry.path());
    // Directory order is unspecified; sorting makes failures come out in the same order on each
    // run.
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
        // With no semicolon, find returns npos and substr keeps the whole line. A line that is
        // only a comment becomes empty but stays in the result, so callers must skip it before
        // looking at its first character.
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
        // Drops the first five characters of the command line and keeps the argument after them,
        // which is then followed through the demo directory one part at a time.
        std::string argument = std::string(entry.command_line).substr(5);
        fs::path path = demo_dir();
        std::stringstream parts(argument);
        // A closing backslash yields no empty last part: "EBR_T\" gives just "EBR_T", and
        // "Y_ETC\Y_TITLE.CNF" gives two parts.
        for (std::string part; std::getline(parts, part, '\\');) {
            auto next = entry_named(path, part);
            // This has to be an ASSERT, as `next` is dereferenced below. It also ends the test, so
            // later catalogue entries go unchecked after the first missing one.
            ASSERT_TRUE(next) << part << " missing in " << path;
            path = *next;
        }
        // An argument ending in a backslash names a directory, which must directly hold at least
        // one configuration; any other argument must name a regular file.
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
    // Here the name must match in case on a case-sensitive file system, because the path is built
    // directly and not through entry_named.
    EXPECT_EQ(access((demo_dir() / "KISS").c_str(), X_OK), 0);
}

TEST(DemoCollection, EveryCelHasAValidHeader) {
    const auto cels = files_ending(".cel");
    // Without this, an empty or wrong demo directory would let the loop below pass with nothing
    // checked.
    ASSERT_FALSE(cels.empty());
    for (const auto& cel : cels) EXPECT_EQ(cel_fault(cel), "") << cel;
}

TEST(DemoCollection, EveryPaletteHasAValidHeader) {
    const auto palettes = files_ending(".kcf");
    ASSERT_FALSE(palettes.empty());
    for (const auto& palette : palettes) EXPECT_EQ(palette_fault(palette), "") << palette;
}

// Each configuration names only files beside it, gives each set one
// position per object, and places exactly the objects whose cels say they are
// in it (a cel without a set list is in every set). The cels of one object
// stand together and name the same sets; a set line may go on in lines that
// begin with a space.
TEST(DemoCollection, EveryConfigurationIsConsistent) {
    const auto configurations = files_ending(".cnf");
    ASSERT_GE(configurations.size(), 33u);
    for (const auto& cnf : configurations) {
        SCOPED_TRACE(cnf.string());
        const fs::path dir = cnf.parent_path();
        // Indexed by object number. An empty list differs from none: a cel line with a colon and
        // nothing after it puts its object in no set.
        std::vector<std::optional<std::vector<std::string>>> object_sets;  // none: every set
        std::vector<std::vector<std::string>> set_lines;
        int palettes = 0;
        bool playfield = false;
        for (const auto& line : configuration_lines(cnf)) {
            if (line.empty()) continue;
            // The words join the latest set line, even if other lines came between. Before the
            // first set line, a line that begins with a space is ignored.
            if (line[0] == ' ' && !set_lines.empty()) {
                const auto more = words(line);
                set_lines.back().insert(set_lines.back().end(), more.begin(), more.end());
            }
            if (line[0] == '(') playfield = true;
            if (line[0] == '%') {
                ++palettes;
                const auto file = words(line.substr(1));
                ASSERT_FALSE(file.empty());
                EXPECT_TRUE(entry_named(dir, file[0])) << file[0];
            }
            if (line[0] == '#') {
                const auto w = words(line);
                ASSERT_GE(w.size(), 2u) << line;
                EXPECT_TRUE(entry_named(dir, w[1])) << w[1];
                // A third word such as "*1" picks a palette by number, counted from 0. It is
                // compared with the palettes seen so far, so a palette line must come before the
                // cels that use it.
                if (w.size() > 2 && w[2][0] == '*') {
                    EXPECT_LT(std::stoi(w[2].substr(1)), palettes) << line;
                }
                std::optional<std::vector<std::string>> sets;
                // The colon must stand as a word of its own. From "#3 hat.cel *0 : 0 2" the sets
                // are "0" and "2".
                const auto colon = std::find(w.begin(), w.end(), ":");
                if (colon != w.end()) sets.emplace(colon + 1, w.end());
                const int number = std::stoi(w[0].substr(1));
                // Numbers may repeat the last object or go up by one: 0, 0, 1 passes, while 0, 2
                // or a return to 0 after 1 fails. The test for empty keeps back() from being
                // called before there is an object.
                if (!object_sets.empty() && number == static_cast<int>(object_sets.size()) - 1) {
                    EXPECT_EQ(sets, object_sets.back()) << "another cel of the object: " << line;
                } else {
                    EXPECT_EQ(number, static_cast<int>(object_sets.size())) << line;
                    object_sets.push_back(sets);
                }
            }
            if (line[0] == '$') set_lines.push_back(words(line));
        }
        EXPECT_TRUE(playfield);
        EXPECT_GE(palettes, 1);
        ASSERT_FALSE(set_lines.empty());
        for (std::size_t s = 0; s < set_lines.size(); ++s) {
            const auto& positions = set_lines[s];
            // The first word is the one starting with "$", so three objects need four words and
            // object `o` is at `o + 1`. The ASSERT protects that indexing in the loop below.
            ASSERT_EQ(positions.size(), object_sets.size() + 1) << "set " << s;
            for (std::size_t o = 0; o < object_sets.size(); ++o) {
                const auto& sets = object_sets[o];
                // A set's number is the place of its line in the file, from 0, and is compared as
                // text with the words in the cel's list.
                const bool listed =
                    !sets || std::count(sets->begin(), sets->end(), std::to_string(s)) > 0;
                // "*" stands for an object without a position, so this fails both for a listed
                // object left unplaced and for a placed one that is not listed.
                EXPECT_EQ(positions[o + 1] != "*", listed) << "set " << s << " object " << o;
            }
        }
    }
}

// What the collection is for: it holds each kind of file a viewer meets.
TEST(DemoCollection, HoldsEveryKindOfFile) {
    std::set<std::string> kinds;
    for (const auto& cel : files_ending(".cel")) {
        const auto b = read_bytes(cel);
        // Byte 5 is the same depth byte that cel_fault checks, so each depth found counts as a
        // kind of its own.
        kinds.insert(has_kiss_mark(b) ? "cel " + std::to_string(b[5]) : "old-style cel");
    }
    for (const auto& palette : files_ending(".kcf")) {
        const auto b = read_bytes(palette);
        kinds.insert(has_kiss_mark(b) ? "palette " + std::to_string(b[5]) : "old-style palette");
    }
    for (const auto& cnf : files_ending(".cnf")) {
        // Reads the raw bytes because configuration_lines cuts each line at its semicolon and
        // would lose the ";@" looked for here.
        const auto b = read_bytes(cnf);
        const std::string text(b.begin(), b.end());
        if (text.find(";@") != std::string::npos) kinds.insert("FKiSS");
        // Any byte outside ASCII counts as Shift-JIS; the text is not decoded.
        if (std::any_of(b.begin(), b.end(), [](std::uint8_t v) { return v >= 0x80; }))
            kinds.insert("Shift-JIS");
    }
    const std::set<std::string> wanted = {"cel 4", "cel 8", "cel 32", "old-style cel",
                                          "palette 12", "palette 24", "old-style palette",
                                          "FKiSS", "Shift-JIS"};
    // Equality works both ways: a missing kind fails, and so does a new one, such as another
    // colour depth, until it is added to `wanted`.
    EXPECT_EQ(kinds, wanted);
}
