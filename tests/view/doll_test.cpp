// The doll on tiny hand-made files: what its playfield shows, and the play.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kiss/doll.h"
#include "kiss_files.h"

namespace {

using namespace kiss_files;
using Files = std::map<std::string, Bytes>;

kiss::Doll assemble(const std::string& cnf, const Files& files) {
    auto doll = kiss::assemble(cnf, fetch_from(files));
    EXPECT_TRUE(doll.value) << doll.error;
    return doll.value ? std::move(*doll.value) : kiss::Doll{};
}

// P.KCF: 16 colours in two groups, colour i of group g = (16 i, 100 g, 7).
Bytes palette_p() {
    std::vector<std::vector<Rgb>> groups(2);
    for (int g = 0; g < 2; ++g) {
        for (int i = 0; i < 16; ++i) groups[g].push_back({16 * i, 100 * g, 7});
    }
    return palette24(16, groups);
}

// Q.KCF: 8 colours in one group, colour i = (0, 0, 30 i).
Bytes palette_q() {
    std::vector<Rgb> group;
    for (int i = 0; i < 8; ++i) group.push_back({0, 0, 30 * i});
    return palette24(8, {group});
}

// Pictures as text: one character a pixel, from a legend of the colours the fixtures use.
std::string picture(const kiss::Image& image) {
    const auto legend = [](kiss::Rgba c) -> char {
        if (c.a != 255) return '!';
        if (c == kiss::Rgba{0, 0, 0, 255}) return 'k';
        if (c.b == 7 && c.r % 16 == 0 && (c.g == 0 || c.g == 100)) {
            const int i = c.r / 16;
            if (i == 0) return c.g ? ',' : '.';
            return static_cast<char>((c.g ? 'a' : '1') + i - 1);
        }
        if (c.r == 0 && c.g == 0 && c.b % 30 == 0) return static_cast<char>('A' + c.b / 30 - 1);
        return '?';
    };
    std::string s;
    for (int y = 0; y < image.height; ++y) {
        if (y) s += '/';
        for (int x = 0; x < image.width; ++x) s += legend(image.pixels[y * image.width + x]);
    }
    return s;
}

std::string picture_of_set(const kiss::Doll& doll, int set) {
    kiss::Play play = kiss::start_play(doll);
    EXPECT_TRUE(kiss::show_set(doll, play, set));
    return picture(kiss::compose(doll, play));
}

TEST(Compose, FirstListedOnTopOffsetsAddAndIndexZeroIsTransparent) {
    const Files files{
        {"P.KCF", palette_p()},
        {"A.CEL", cel(8, 2, 1, {1, 0}, 1, 0)},   // its 0 shows what lies beneath
        {"B.CEL", cel(4, 3, 1, {2, 2, 2})},
        {"C.CEL", cel(8, 1, 1, {3}, 0, 2)},      // a second cel of object 0
    };
    const auto doll = assemble("(6,3)\n%P.KCF\n#0 A.CEL\n#1 B.CEL\n#0 C.CEL\n$0 0,0 1,0\n", files);
    EXPECT_EQ(picture_of_set(doll, 0), ".122../....../3.....");
    EXPECT_TRUE(doll.problems.empty());
}

TEST(Compose, EachSetShowsItsGroupInEveryPaletteAndOnlyItsCels) {
    const Files files{
        {"P.KCF", palette_p()},
        {"Q.KCF", palette_q()},
        {"A.CEL", cel(8, 1, 1, {2})},
        {"D.CEL", cel(8, 1, 1, {3})},
        {"ONE.CEL", cel(8, 1, 1, {5})},
        {"ALL.CEL", cel(8, 1, 1, {4})},
    };
    // Q has one group: set 1's group 1 shows its first. ONE.CEL is in set 1
    // only. In set 0 object 1 has `*` and object 3 no position: both stand
    // at 0,0 and are drawn, object 3 beneath object 1.
    const auto doll = assemble("(5,1)\n%P.KCF\n%Q.KCF\n#0 A.CEL\n#1 D.CEL *1\n#2 ONE.CEL :1\n#3 ALL.CEL\n"
                               "$0 1,0 * 2,0\n$1 0,0 1,0 2,0 3,0\n",
                               files);
    EXPECT_EQ(picture_of_set(doll, 0), "C2...");
    EXPECT_EQ(picture_of_set(doll, 1), "bCed,");
}

TEST(Compose, WhereObjectsStandAndWhatTheyShow) {
    const Files files{
        {"P.KCF", palette_p()},
        {"Q.KCF", palette_q()},
        {"ONE.CEL", cel(8, 1, 1, {1})},
        {"TWO.CEL", cel(8, 2, 1, {2, 2}, 1, 0)},   // two pixels, one to the right of its position
        {"WIDE.CEL", filled_cel(3, 2, 3)},
        {"FAR.CEL", cel(8, 1, 1, {1}, 2, 1)},
    };
    struct Case {
        const char* name;
        std::string cnf;
        std::string picture;  // of set 0
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        // The object reaches 3 to the right with the cel of set 1: at most at 5 - 3.
        {"brought inside by the box of all its cels", "(5,2)\n%P.KCF\n#0 ONE.CEL :0\n#0 TWO.CEL :1\n$0 4,1\n$1 4,1\n",
         "...../..1..", {}},
        {"brought in from beyond the top left", "(3,1)\n%P.KCF\n#0 ONE.CEL\n$0 -2,-5\n", "1..", {}},
        {"a playfield grows to hold an object", "(2,1)\n%P.KCF\n#0 WIDE.CEL\n$0 1,1\n", "333/333",
         {"playfield 2x1 grown to 3x2 to hold its cels"}},
        {"... its offsets included, in any set", "(2,1)\n%P.KCF\n#0 ONE.CEL :0\n#1 FAR.CEL :1\n$0 1,0\n$1\n",
         ".1./...", {"playfield 2x1 grown to 3x2 to hold its cels"}},
        {"a palette past the palettes draws in palette 0", "(1,1)\n%P.KCF\n%Q.KCF\n#0 ONE.CEL *7\n$0\n", "1",
         {"ONE.CEL: palette 7 does not exist, shown in palette 0"}},
        {"an empty list of sets shows in none", "(2,1)\n%P.KCF\n#0 ONE.CEL :\n#1 ONE.CEL\n$0 0,0 1,0\n", ".1", {}},
    };
    for (const auto& c : cases) {
        const auto doll = assemble(c.cnf, files);
        EXPECT_EQ(picture_of_set(doll, 0), c.picture) << c.name;
        EXPECT_EQ(doll.problems, c.problems) << c.name;
    }
}

TEST(Compose, AnIndexPastItsPaletteIsOpaqueBlack) {
    const Files files{
        {"P.KCF", palette_p()},
        {"Q.KCF", palette_q()},
        {"OVER.CEL", cel(4, 3, 1, {1, 8, 15})},
        {"UNDER.CEL", cel(8, 3, 1, {2, 2, 2})},
    };
    const auto doll = assemble("(3,1)\n%P.KCF\n%Q.KCF\n#0 OVER.CEL *1\n#1 UNDER.CEL\n$0 0,0 0,0\n", files);
    EXPECT_EQ(picture_of_set(doll, 0), "Akk");
}

TEST(Compose, ThirtyTwoBitCelsBlendWithStraightAlpha) {
    const Files files{
        {"P.KCF", palette_p()},
        {"RGBA.CEL", cel32(3, 1, {10, 100, 200, 255, 10, 100, 200, 0, 200, 100, 0, 128})},
    };
    const auto doll = assemble("(3,1)\n%P.KCF\n#0 RGBA.CEL\n$0 0,0\n", files);
    const kiss::Image image = kiss::compose(doll, kiss::start_play(doll));
    EXPECT_EQ(image.pixels[0], (kiss::Rgba{200, 100, 10, 255}));
    EXPECT_EQ(image.pixels[1], (kiss::Rgba{0, 0, 7, 255}));
    // (0,100,200) at alpha 128 over the background (0,0,7): 7 + 193 * 128 / 255 is 103.9, cut to 103.
    EXPECT_EQ(image.pixels[2], (kiss::Rgba{0, 50, 103, 255}));
}

TEST(Compose, TranslucentCelsMoveEachChannelTowardsTheirColourCut) {
    // Colour 2 is (32,0,7), colour 15 (240,0,7), the background (0,0,7).
    const Files files{
        {"P.KCF", palette_p()},
        {"TWO.CEL", filled_cel(3, 1, 2)},
        {"WHITE.CEL", filled_cel(1, 1, 15)},
        {"RGBA.CEL", cel32(1, 1, {0, 100, 200, 200})},
    };
    struct Case {
        const char* name;
        std::string flags;  // of TWO.CEL, over WHITE.CEL at 0,0 and the background at 1,0
        kiss::Rgba over_white, over_background;
    };
    const Case cases[] = {
        {"opaque", "", {32, 0, 7, 255}, {32, 0, 7, 255}},
        {"%t0 is opaque", ";%t0", {32, 0, 7, 255}, {32, 0, 7, 255}},
        // 240 - 208 * 127 / 255 = 240 - 103.6: cut towards the lower colour, to 137.
        {"%t128", ";%t128", {137, 0, 7, 255}, {15, 0, 7, 255}},
        {"%t255 is unseen", ";%t255", {240, 0, 7, 255}, {0, 0, 7, 255}},
    };
    for (const auto& c : cases) {
        const auto doll = assemble("(3,1)\n%P.KCF\n#0 TWO.CEL " + c.flags + "\n#1 WHITE.CEL\n$0 0,0 0,0\n", files);
        const kiss::Image image = kiss::compose(doll, kiss::start_play(doll));
        EXPECT_EQ(image.pixels[0], c.over_white) << c.name;
        EXPECT_EQ(image.pixels[1], c.over_background) << c.name;
    }
    // A colour cel's alpha is scaled first: 200 * 155 / 255 = 121, then (200,100,0) at 121 over (0,0,7).
    const auto doll = assemble("(1,1)\n%P.KCF\n#0 RGBA.CEL ;%t100\n$0 0,0\n", files);
    kiss::Play play = kiss::start_play(doll);
    EXPECT_EQ(kiss::compose(doll, play).pixels[0], (kiss::Rgba{94, 47, 4, 255}));
    // The play starts from the flag, and what a script makes of it is drawn.
    EXPECT_EQ(play.transparency, std::vector<int>{100});
    play.transparency[0] = 0;
    EXPECT_EQ(kiss::compose(doll, play).pixels[0], (kiss::Rgba{156, 78, 2, 255}));
}

TEST(Compose, RowsAtATimeCostTheirBudgetAndEndAsTheWholePicture) {
    // Each of rows 0 and 1 costs 10 pixels drawn (its 4, A's 4, B's 2), rows
    // 2 and 3 cost 6; C, unseen, draws nothing and costs nothing.
    const Files files{
        {"P.KCF", palette_p()},
        {"A.CEL", filled_cel(4, 2, 1)},
        {"B.CEL", filled_cel(2, 4, 2)},
        {"C.CEL", filled_cel(4, 4, 3)},
    };
    const auto doll = assemble("(4,4)\n%P.KCF\n#0 A.CEL\n#1 B.CEL ;%t128\n#2 C.CEL ;%t255\n$0 0,0 1,0 0,0\n", files);
    const kiss::Play play = kiss::start_play(doll);
    const std::string whole = picture(kiss::compose(doll, play));
    struct Case {
        kiss::Rect area;
        std::size_t budget;
        kiss::Rect left;
    };
    const Case cases[] = {
        {{0, 0, 4, 4}, 0, {0, 1, 4, 3}},   // a row at least, however small the budget
        {{0, 0, 4, 4}, 19, {0, 1, 4, 3}},
        {{0, 0, 4, 4}, 20, {0, 2, 4, 2}},
        {{0, 0, 4, 4}, 26, {0, 3, 4, 1}},
        {{0, 0, 4, 4}, 32, {}},
        {{2, 1, 2, 3}, 8, {2, 3, 2, 1}},   // row 1 costs 5 here (its 2, A's 2, B's 1), the others 3
        {{2, 2, 9, 9}, 6, {}},             // only what lies on the playfield
        {{}, 0, {}},
    };
    for (const auto& c : cases) {
        kiss::Image image{4, 4, std::vector<kiss::Rgba>(16)};
        EXPECT_EQ(kiss::compose_rows(doll, play, image, c.area, c.budget), c.left)
            << c.area.x << "," << c.area.y << " " << c.area.width << "x" << c.area.height << " for " << c.budget;
        // Drawn on to the end, the picture is the one composed whole.
        image = kiss::Image{4, 4, std::vector<kiss::Rgba>(16)};
        kiss::Rect left{0, 0, 4, 4};
        for (int slices = 0; !left.empty() && slices < 5; ++slices)
            left = kiss::compose_rows(doll, play, image, left, c.budget);
        EXPECT_EQ(picture(image), whole) << c.budget;
    }
}

// Object 0 (one pixel at 1,0, fix 2) lies over object 1 (three pixels, a hole in the middle).
const Files play_files{
    {"P.KCF", palette_p()},
    {"PIN.CEL", cel(8, 1, 1, {1})},
    {"BAR.CEL", cel(8, 3, 1, {2, 0, 2})},
};
const std::string play_cnf = "(6,2)\n%P.KCF\n#0.2 PIN.CEL\n#1 BAR.CEL\n$0 1,0 0,0\n$1 1,0 0,1\n";

TEST(Play, TheTopmostVisiblePixelIsHit) {
    const auto doll = assemble(play_cnf, play_files);
    kiss::Play play = kiss::start_play(doll);
    const std::pair<kiss::Point, std::optional<int>> cases[] = {
        {{0, 0}, 1},             // the bar alone
        {{1, 0}, 0},             // the pin over the bar's hole
        {{2, 0}, 1},
        {{3, 0}, std::nullopt},  // the background
        {{0, 1}, std::nullopt},
        {{-1, 0}, std::nullopt},
    };
    for (const auto& [p, object] : cases) {
        EXPECT_EQ(kiss::object_at(doll, play, p), object) << p.x << "," << p.y;
    }
    // Moved off the hole, the pin leaves the bar's index 0, which is not grabbed.
    kiss::grab(play, 0);
    kiss::grab(play, 0);
    kiss::move_object(doll, play, 0, {3, 0});
    EXPECT_EQ(kiss::object_at(doll, play, {1, 0}), std::nullopt);
}

// What a press on an area means, found the slow way: every pixel of the
// area, nearest the middle first, the upper and then the left of two as near.
std::optional<int> nearest_by_every_pixel(const kiss::Doll& doll, const kiss::Play& play, kiss::Rect area,
                                          kiss::Point middle) {
    std::optional<int> nearest;
    long best = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const long d = long{x - middle.x} * (x - middle.x) + long{y - middle.y} * (y - middle.y);
            if (nearest && d >= best) continue;
            if (const auto o = kiss::object_at(doll, play, {x, y})) nearest = o, best = d;
        }
    }
    return nearest;
}

TEST(Play, APressOnAnAreaFindsWhatEveryPixelOfItWouldFind) {
    // Sparse cels with holes, some stacked, some past the area: on random
    // areas and middles (inside the area or not) the answers are the same.
    std::uint32_t seed = 12345;
    const auto random = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    };
    Files files{{"P.KCF", palette_p()}};
    std::string cnf = "(40,30)\n%P.KCF\n";
    std::string positions = "$0";
    for (int i = 0; i < 12; ++i) {
        const int w = 1 + random(9), h = 1 + random(7);
        std::vector<int> pixels(static_cast<std::size_t>(w) * h);
        for (int& p : pixels) p = random(4) == 0 ? 1 + random(15) : 0;
        const std::string name = "C" + std::to_string(i) + ".CEL";
        files[name] = cel(8, w, h, pixels, random(3), random(3));
        cnf += "#" + std::to_string(i / 2) + " " + name + "\n";
        if (i % 2 == 0) positions += " " + std::to_string(random(36)) + "," + std::to_string(random(26));
    }
    const auto doll = assemble(cnf + positions + "\n", files);
    const kiss::Play play = kiss::start_play(doll);
    int found = 0;
    for (int n = 0; n < 2000; ++n) {
        const kiss::Rect area{random(40), random(30), 1 + random(12), 1 + random(12)};
        const kiss::Point middle{area.x - 2 + random(area.width + 4), area.y - 2 + random(area.height + 4)};
        const auto want = nearest_by_every_pixel(doll, play, area, middle);
        ASSERT_EQ(kiss::object_near(doll, play, area, middle), want)
            << area.x << "," << area.y << " " << area.width << "x" << area.height << " from " << middle.x << ","
            << middle.y;
        found += want.has_value();
    }
    EXPECT_GT(found, 200);  // the cases are not all misses
}

TEST(Play, AFixedObjectMovesAtTheGrabThatCountsItsFixToZero) {
    const auto doll = assemble(play_cnf, play_files);
    kiss::Play play = kiss::start_play(doll);
    // Fix 2: the second grab frees it.
    EXPECT_FALSE(kiss::grab(play, 0));
    EXPECT_TRUE(kiss::grab(play, 0));
    EXPECT_TRUE(kiss::grab(play, 0));
    EXPECT_TRUE(kiss::grab(play, 1));
    EXPECT_FALSE(kiss::grab(play, 7));  // no such object
}

TEST(Play, EachSetKeepsItsOwnPositions) {
    const auto doll = assemble(play_cnf, play_files);
    kiss::Play play = kiss::start_play(doll);
    kiss::move_object(doll, play, 1, {2, 1});
    ASSERT_TRUE(kiss::show_set(doll, play, 1));
    // Set 1 shows group 1.
    EXPECT_EQ(picture(kiss::compose(doll, play)), ",a,,,,/b,b,,,");
    ASSERT_TRUE(kiss::show_set(doll, play, 0));
    EXPECT_EQ(picture(kiss::compose(doll, play)), ".1..../..2.2.");
    EXPECT_FALSE(kiss::show_set(doll, play, 2));
    EXPECT_EQ(play.set, 0);
}

TEST(Play, AMoveReportsWhatChangedAndStaysOnThePlayfield) {
    const auto doll = assemble(play_cnf, play_files);
    kiss::Play play = kiss::start_play(doll);
    kiss::Image image = kiss::compose(doll, play);
    struct Move {
        kiss::Point delta;
        kiss::Rect changed;
    };
    const Move moves[] = {
        {{1, 1}, {0, 0, 4, 2}},
        {{5, 0}, {1, 1, 5, 1}},   // held at the right edge: 2 of 5
        {{0, 3}, {}},             // already at the bottom
        {{-9, -9}, {0, 0, 6, 2}},
    };
    for (const auto& m : moves) {
        const kiss::Rect changed = kiss::move_object(doll, play, 1, m.delta);
        EXPECT_EQ(changed, m.changed) << m.delta.x << "," << m.delta.y;
        // Drawing only what changed gives the whole picture.
        kiss::compose_area(doll, play, image, changed);
        EXPECT_EQ(picture(image), picture(kiss::compose(doll, play)));
    }
    EXPECT_EQ(kiss::object_bounds(doll, play, 1), (kiss::Rect{0, 0, 3, 1}));
}

TEST(Doll, BadFilesAreLeftOutOrGreyAndNamed) {
    const Files files{
        {"P.KCF", palette_p()},
        {"BAD.KCF", Bytes{1, 2, 3}},
        {"good.cel", cel(8, 1, 1, {1})},
        {"SHORT.CEL", [] { Bytes b = filled_cel(2, 2, 1); b.resize(33); return b; }()},
        {"GREY.CEL", cel(8, 1, 1, {1})},
    };
    std::vector<std::string> asked;
    const auto read = kiss::assemble(
        "(4,1)\n%P.KCF\n%BAD.KCF\n#0 GOOD.CEL\n#1 SHORT.CEL\n#2 LOST.CEL\n#3 GREY.CEL *1\n#4 Good.Cel *5\n"
        "$0 0,0 1,0 2,0 3,0 *\n",
        fetch_from(files, &asked));
    ASSERT_TRUE(read.value) << read.error;
    const kiss::Doll& doll = *read.value;
    EXPECT_EQ(doll.problems, (std::vector<std::string>{
                                 "BAD.KCF: truncated: 3 bytes of 32, shown grey",
                                 "SHORT.CEL: truncated: 1 bytes of 4, left out",
                                 "LOST.CEL: missing, left out",
                                 "Good.Cel: palette 5 does not exist, shown in palette 0",
                             }));
    // A file named twice, in another case, is fetched once.
    EXPECT_EQ(asked, (std::vector<std::string>{"P.KCF", "BAD.KCF", "GOOD.CEL", "SHORT.CEL", "LOST.CEL", "GREY.CEL"}));
    const kiss::Image image = kiss::compose(doll, kiss::start_play(doll));
    EXPECT_EQ(picture(image).substr(0, 3), "1..");
    const kiss::Rgba grey = image.pixels[3];
    EXPECT_TRUE(grey.r == grey.g && grey.g == grey.b) << int(grey.r) << "," << int(grey.g) << "," << int(grey.b);
}

TEST(Doll, OneBudgetHoldsColoursPixelsAndEveryCopy) {
    // P.KCF holds 32 colours (128 bytes); BIG.CEL 64x64 palette pixels (4096
    // bytes, 4128 in its file). Three lines' copies fit, with the file beside
    // the first; the fourth copy and a second large file do not.
    const std::size_t budget = 128 + 3 * 4096 + 100;
    const Files files{{"P.KCF", palette_p()}, {"BIG.CEL", filled_cel(64, 64, 1)}, {"MORE.CEL", filled_cel(64, 64, 2)}};
    std::string cnf = "%P.KCF\n";
    for (int i = 0; i < 4; ++i) cnf += "#" + std::to_string(i) + " BIG.CEL\n";
    const auto read = kiss::assemble(cnf + "#4 more.cel\n$0\n", fetch_from(files), budget);
    ASSERT_TRUE(read.value) << read.error;
    const auto& cels = read.value->cels;
    ASSERT_EQ(cels.size(), 5U);
    EXPECT_TRUE(cels[2].has_value());
    EXPECT_FALSE(cels[3].has_value());
    const std::string past = "past the doll's " + std::to_string(budget) + " bytes, left out";
    EXPECT_EQ(read.value->problems, (std::vector<std::string>{"BIG.CEL: " + past, "more.cel: " + past}));
}

TEST(Doll, AConfigurationWithoutASetIsAnError) {
    const auto read = kiss::assemble("(4,1)\n%P.KCF\n#0 A.CEL\n", fetch_from(Files{}));
    EXPECT_FALSE(read.value);
    EXPECT_EQ(read.error, "no set line");
}

TEST(Doll, ThePaletteOfANewSetAndTheBorderFollowTheGroup) {
    const auto doll = assemble("(1,1)\n[3\n%P.KCF\n$0\n$1\n", Files{{"P.KCF", palette_p()}});
    kiss::Play play = kiss::start_play(doll);
    EXPECT_EQ(kiss::border_colour(doll, play), (kiss::Rgba{48, 0, 7, 255}));
    kiss::show_set(doll, play, 1);
    EXPECT_EQ(kiss::border_colour(doll, play), (kiss::Rgba{48, 100, 7, 255}));
    EXPECT_EQ(kiss::existing_sets(doll), (std::vector<int>{0, 1}));
}

}  // namespace
