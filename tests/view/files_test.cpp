// Where a doll's files come from, on real directories and archives made here:
// what a failed PNG leaves, lookups that stay inside the set, the loading
// limits, and sets kept as ZIP and LZH archives.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kiss/doll.h"
#include "kiss_files.h"
#include "png_file.h"
#include "set_archive.h"
#include "files.h"

namespace {

namespace fs = std::filesystem;
using namespace kiss_files;
using Members = std::vector<std::pair<std::string, Bytes>>;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string name = (fs::temp_directory_path() / "kissmenu-files-XXXXXX").string();
        path = mkdtemp(name.data());
    }
    ~TempDir() {
        // Entries made unreadable are given back first, so that all of it goes.
        std::error_code ec;
        for (auto i = fs::recursive_directory_iterator(path, ec); i != fs::recursive_directory_iterator(); ++i) {
            if (!i->is_symlink()) fs::permissions(i->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A small doll: two cels of two colours each on one palette.
Bytes doll_palette() { return palette24(4, {{{0, 0, 0}, {200, 30, 30}, {30, 200, 30}, {30, 30, 200}}}); }
const char* const doll_cnf = "(4,2)\n%COLOURS.KCF\n#0 BODY.CEL\n#1 HAT.CEL\n$0 0,0 2,0\n";
Members doll_files() {
    return {{"DOLL.CNF", as_bytes(doll_cnf)},
            {"COLOURS.KCF", doll_palette()},
            {"BODY.CEL", cel(4, 2, 2, {1, 2, 2, 1})},
            {"HAT.CEL", cel(8, 2, 1, {3, 3})}};
}

void write_members(const fs::path& dir, const Members& members) {
    for (const auto& [name, bytes] : members) {
        fs::create_directories((dir / name).parent_path());
        write_file(dir / name, bytes);
    }
}

struct Loaded {
    std::optional<kiss::Doll> doll;
    std::string error;
};

Loaded load(const std::string& path, const std::string& cnf = {}) {
    Loaded l;
    std::unique_ptr<view::Source> source = view::open_source(path, l.error);
    if (!source) return l;
    l.doll = view::load_doll(*source, cnf.empty() ? view::first_configuration(*source) : cnf, l.error);
    return l;
}

std::vector<kiss::Rgba> picture(const kiss::Doll& doll) { return kiss::compose(doll, kiss::start_play(doll)).pixels; }

// --- what a PNG that cannot be written leaves ------------------------------

// What a path is, to see that a failed write left it as it was.
std::string state_of(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    std::string s = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ino);
    if (S_ISLNK(st.st_mode)) s += " -> " + fs::read_symlink(path).string();
    if (S_ISREG(st.st_mode)) s += " " + read_text(path);
    return s;
}

TEST(Png, ATargetThatMayNotBeReplacedIsLeftAsItWas) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases{
        {"a read-only file", [](const fs::path& p) { write_file(p, as_bytes("keep")); chmod(p.c_str(), 0444); }},
        {"an empty directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to a file", [](const fs::path& p) {
             write_file(p.string() + ".real", as_bytes("keep"));
             fs::create_symlink(p.filename().string() + ".real", p);
         }},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink("gone", p); }},
        {"a FIFO", [](const fs::path& p) { mkfifo(p.c_str(), 0644); }},
        // Where no device can be made, this row sees a FIFO again.
        {"a device", [](const fs::path& p) {
             if (mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) mkfifo(p.c_str(), 0644);
         }},
    };
    const Bytes rgba(std::size_t{24}, 200);  // 3x2 RGBA
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path target = dir.path / "out.png";
        c.make(target);
        const std::string before = state_of(target);
        std::string why;
        EXPECT_FALSE(view::write_png(target.string(), rgba.data(), 3, 2, 12, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_EQ(why.find('\n'), std::string::npos) << c.what;
        EXPECT_EQ(state_of(target), before) << c.what;
        if (fs::exists(target.string() + ".real")) {
            EXPECT_EQ(read_text(target.string() + ".real"), "keep");
        }
        // Nothing of the attempt is left beside it.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
        EXPECT_EQ(entries, fs::exists(target.string() + ".real") ? 2U : 1U) << c.what;
    }
}

TEST(Png, AWholePictureTakesThePlaceOfAWritableFileOrOfNothing) {
    TempDir dir;
    const Bytes rgba(std::size_t{24}, 200);  // 3x2 RGBA
    const fs::path fresh = dir.path / "new.png", old = dir.path / "old.png";
    write_file(old, as_bytes("old"));
    EXPECT_TRUE(view::write_png(fresh.string(), rgba.data(), 3, 2, 12));
    // A name as long as a name may be.
    const fs::path longest = dir.path / (std::string(NAME_MAX - 4, 'a') + ".png");
    EXPECT_TRUE(view::write_png(longest.string(), rgba.data(), 3, 2, 12));
    fs::remove(longest);
    EXPECT_TRUE(view::write_png(old.string(), rgba.data(), 3, 2, 12));
    EXPECT_EQ(read_text(fresh), read_text(old));
    EXPECT_EQ(read_text(old).substr(1, 3), "PNG");
    // Kept: an existing file is never replaced.
    std::string why;
    EXPECT_FALSE(view::write_png(old.string(), rgba.data(), 1, 1, 4, &why, view::Existing::keep));
    EXPECT_EQ(why, "exists already");
    EXPECT_EQ(read_text(old), read_text(fresh));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

// --- lookups that stay inside the set ---------------------------------------

TEST(Lookup, OnlyRegularFilesInsideTheSetAreReadAndTheRestSayWhy) {
    TempDir top;
    const fs::path set = top.path / "set", out = top.path / "out";
    fs::create_directories(set / "sub");
    fs::create_directories(out);
    const Bytes good = filled_cel(1, 1, 1);
    write_file(out / "SECRET.CEL", good);
    write_file(set / "sub" / "REAL.CEL", good);
    write_file(set / "PLAIN.CEL", good);
    fs::create_symlink("../out/SECRET.CEL", set / "OUT.CEL");
    fs::create_symlink("../out/SECRET.CEL", set / "lower.cel");
    fs::create_symlink("/proc/self/environ", set / "ENV.CEL");
    fs::create_symlink(set / "sub", set / "LINKDIR");
    fs::create_symlink("sub/REAL.CEL", set / "IN.CEL");
    fs::create_symlink("LINKDIR/../../out/SECRET.CEL", set / "ROUND.CEL");
    fs::create_symlink("NOWHERE.CEL", set / "DANGLING.CEL");
    mkfifo((set / "FIFO.CEL").c_str(), 0644);
    fs::create_directory(set / "DIR.CEL");

    std::string error;
    const auto dir = view::open_directory(set.string(), error);
    ASSERT_TRUE(dir) << error;
    const struct {
        const char* name;
        const char* why;  // "" when it is read
    } cases[] = {
        {"PLAIN.CEL", ""},
        {"plain.cel", ""},
        {"IN.CEL", ""},
        {"OUT.CEL", "a link out of the set"},
        {"LOWER.CEL", "a link out of the set"},
        {"ENV.CEL", "a link out of the set"},
        {"ROUND.CEL", "a link out of the set"},
        {"DANGLING.CEL", "a link to nothing"},
        {"FIFO.CEL", "not a regular file"},
        {"DIR.CEL", "not a regular file"},
        {"LINKDIR", "not a regular file"},
    };
    for (const auto& c : cases) {
        const auto entry = view::entry_named(*dir, c.name);
        ASSERT_TRUE(entry) << c.name;
        const auto read = view::read_entry(*dir, *entry, kiss::max_doll_bytes);
        EXPECT_EQ(read.error, c.why) << c.name;
        if (!*c.why) {
            EXPECT_EQ(read.value, good) << c.name;
        }
    }
    for (const char* outside : {"../out/SECRET.CEL", "sub/REAL.CEL", "..", "."}) {
        EXPECT_FALSE(view::entry_named(*dir, outside)) << outside;
    }
    // Through a configuration they are problems with their reasons, never "missing".
    write_file(set / "SET.CNF", as_bytes("(1,1)\n#0 OUT.CEL\n#1 fifo.cel\n#2 GONE.CEL\n$0 0,0 0,0 0,0\n"));
    const Loaded l = load((set / "SET.CNF").string());
    ASSERT_TRUE(l.doll) << l.error;
    EXPECT_EQ(l.doll->problems, (std::vector<std::string>{"OUT.CEL: a link out of the set, left out",
                                                          "fifo.cel: not a regular file, left out",
                                                          "GONE.CEL: missing, left out"}));
}

TEST(Lookup, TheExactNameIsPreferredElseTheFirstInByteOrder) {
    TempDir dir;
    for (const char* name : {"a.cel", "A.cel", "A.CEL", "\x83\x41.CEL"}) write_file(dir.path / name, {});
    std::string error;
    const auto d = view::open_directory(dir.path.string(), error);
    ASSERT_TRUE(d) << error;
    const struct {
        const char* asked;
        const char* found;
    } cases[] = {{"a.cel", "a.cel"}, {"A.cel", "A.cel"}, {"a.CEL", "A.CEL"}, {"\x83\x41.cel", "\x83\x41.CEL"}};
    for (const auto& c : cases) EXPECT_EQ(view::entry_named(*d, c.asked), std::optional<std::string>(c.found));
    // A Shift-JIS character's second byte keeps its case.
    EXPECT_FALSE(view::entry_named(*d, "\x83\x61.CEL"));
}

// --- loading limits ---------------------------------------------------------

TEST(Limits, AFileIsReadOnlyAsFarAsItsHeaderSays) {
    TempDir dir;
    // 40 cels of 60 MiB that say they are 10x10: nothing past each header is read.
    std::string cnf = "(4096,4096)\n%COLOURS.KCF\n";
    write_file(dir.path / "COLOURS.KCF", doll_palette());
    for (int i = 0; i < 40; ++i) {
        const fs::path name = dir.path / ("S" + std::to_string(i) + ".CEL");
        write_file(name, filled_cel(10, 10, 1));
        fs::resize_file(name, std::size_t{60} << 20);
        cnf += "#" + std::to_string(i) + " S" + std::to_string(i) + ".CEL\n";
    }
    // The largest cel the limits allow, 4096x4096 in colours, with its header.
    const fs::path big = dir.path / "BIG.CEL";
    write_file(big, cel_header(32, kiss::max_side, kiss::max_side));
    fs::resize_file(big, kiss::header_bytes + std::size_t{4} * kiss::max_side * kiss::max_side);
    write_file(dir.path / "SET.CNF", as_bytes(cnf + "#40 BIG.CEL\n$0\n"));
    const Loaded l = load((dir.path / "SET.CNF").string());
    ASSERT_TRUE(l.doll) << l.error;
    EXPECT_EQ(l.doll->problems, std::vector<std::string>{});
    for (const auto& c : l.doll->cels) EXPECT_TRUE(c.has_value());
    EXPECT_EQ(l.doll->cels.back()->width, kiss::max_side);
}

TEST(Limits, FilesPastTheBudgetAreLeftOutWithTheReason) {
    TempDir dir;
    // Each says 4096x4096 in colours: 64 MiB in its file and 64 MiB of pixels.
    std::string cnf = "(4096,4096)\n";
    for (int i = 0; i < 4; ++i) {
        const fs::path name = dir.path / ("B" + std::to_string(i) + ".CEL");
        write_file(name, cel_header(32, kiss::max_side, kiss::max_side));
        fs::resize_file(name, kiss::header_bytes + std::size_t{4} * kiss::max_side * kiss::max_side);
        cnf += "#" + std::to_string(i) + " B" + std::to_string(i) + ".CEL\n";
    }
    // One that says as much and holds its header only: a file that cannot
    // fit is never read, so it is past the budget, not cut short.
    write_file(dir.path / "SHORT.CEL", cel_header(32, kiss::max_side, kiss::max_side));
    write_file(dir.path / "SET.CNF", as_bytes(cnf + "#4 SHORT.CEL\n$0\n"));
    const Loaded l = load((dir.path / "SET.CNF").string());
    ASSERT_TRUE(l.doll) << l.error;
    EXPECT_TRUE(l.doll->cels[1].has_value());
    EXPECT_EQ(l.doll->problems, (std::vector<std::string>{"B2.CEL: past the doll's 256 MiB, left out",
                                                          "B3.CEL: past the doll's 256 MiB, left out",
                                                          "SHORT.CEL: past the doll's 256 MiB, left out"}));
}

TEST(Limits, ManyMissingNamesInALargeDirectoryAreLookedUpOnce) {
    TempDir dir;
    for (int i = 0; i < 20000; ++i) {
        const int fd = open((dir.path / ("F" + std::to_string(i) + ".CEL")).c_str(), O_CREAT | O_WRONLY, 0644);
        close(fd);
    }
    std::string cnf = "(8,8)\n";
    for (int i = 0; i < kiss::max_cels; ++i) cnf += "#" + std::to_string(i % 1000) + " M" + std::to_string(i) + ".CEL\n";
    write_file(dir.path / "SET.CNF", as_bytes(cnf + "$0\n"));
    const Loaded l = load(dir.path.string());
    ASSERT_TRUE(l.doll) << l.error;
    EXPECT_EQ(l.doll->problems.front(), "M0.CEL: missing, left out");
    EXPECT_EQ(l.doll->problems.back(), "and " + std::to_string(kiss::max_cels - kiss::max_problems) + " more");
}

// --- sets kept as archives --------------------------------------------------

// A ZIP through libarchive's writer, stored or deflated.
void make_zip(const fs::path& path, const Members& members, bool deflate) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, deflate ? "zip:compression=deflate" : "zip:compression=store");
    archive_write_open_filename(a, path.c_str());
    for (const auto& [name, bytes] : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
        archive_write_header(a, e);
        archive_write_data(a, bytes.data(), bytes.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::uint16_t crc16(const Bytes& bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

void put32(Bytes& b, std::size_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t little_endian32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint32_t zip_crc(const Bytes& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// An LZH of stored (-lh0-) members with level-0 headers, byte by byte.
void make_lh0(const fs::path& path, const Members& members) {
    Bytes out;
    for (const auto& [name, bytes] : members) {
        Bytes h{'-', 'l', 'h', '0', '-'};
        put32(h, bytes.size());
        put32(h, bytes.size());
        put32(h, 0x5A210000);  // a DOS time and date in 2025
        h.push_back(0x20);     // attribute: archive
        h.push_back(0);        // header level
        h.push_back(static_cast<std::uint8_t>(name.size()));
        h.insert(h.end(), name.begin(), name.end());
        put16(h, crc16(bytes));
        unsigned sum = 0;
        for (std::uint8_t b : h) sum += b;
        out.push_back(static_cast<std::uint8_t>(h.size()));
        out.push_back(static_cast<std::uint8_t>(sum & 0xFF));
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.push_back(0);
    write_file(path, out);
}

// An LZH of -lh5- members, by the archiver on PATH; false when there is none.
bool make_lh5(const fs::path& path, const Members& members) {
    if (std::system("command -v jlha >/dev/null 2>&1") != 0) return false;
    const fs::path staging = path.string() + ".d";
    write_members(staging, members);
    std::string names;
    for (const auto& m : members) names += " '" + m.first + "'";
    const std::string command = "cd '" + staging.string() + "' && jlha a '" + path.string() + "'" + names + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && fs::exists(path);
}

Members in_folder(const std::string& folder, Members members) {
    for (auto& m : members) m.first = folder + m.first;
    return members;
}

Members lower_case(Members members) {
    for (auto& m : members) {
        for (char& c : m.first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return members;
}

// BODY.CEL stored as `stored` and named `named` by the configuration.
Members renamed(Members members, const std::string& stored, const std::string& named) {
    for (auto& [file, bytes] : members) {
        std::string text(bytes.begin(), bytes.end());
        if (const auto at = text.find("BODY.CEL"); file == "DOLL.CNF" && at != std::string::npos) {
            bytes = as_bytes(text.replace(at, 8, named));
        }
        if (file == "BODY.CEL") file = stored;
    }
    return members;
}

// BODY.CEL named in Shift-JIS (a katakana letter), and kept in another case.
Members shift_jis_names(Members members) { return renamed(std::move(members), "\x83\x41.cel", "\x83\x41.CEL"); }

// A member of a ZIP made byte by byte packed otherwise than stored: its
// method, flags and packed bytes.
struct Packed {
    std::uint16_t method = 0, flags = 0;
    Bytes data;
};

// DOLL.CNF as LZMA (with its end marker, flag 2), whose header claims a
// dictionary of `dictionary` bytes; packed with one of 64 KiB.
Packed lzma_cnf(std::uint32_t dictionary) {
    Packed p{14, 2, {9, 20, 5, 0, 0x5d}};
    put32(p.data, dictionary);
    const Bytes stream{0x00, 0x14, 0x0d, 0x01, 0xba, 0x9b, 0x7b, 0x7f, 0x92, 0x58, 0x6f, 0xbb, 0x21, 0x06, 0x7e,
                       0xd1, 0x54, 0xc5, 0x22, 0x8f, 0x6d, 0x23, 0x47, 0x75, 0x39, 0xb3, 0x38, 0x5a, 0x06, 0xdc,
                       0x20, 0x11, 0xbf, 0x8b, 0xdb, 0xfb, 0x3a, 0xc2, 0x58, 0xce, 0xba, 0x6e, 0x82, 0xc4, 0x83,
                       0x69, 0xc4, 0xcf, 0x03, 0x66, 0xd6, 0x0a, 0x35, 0xbf, 0xff, 0xf7, 0xe3, 0xcc, 0x00};
    p.data.insert(p.data.end(), stream.begin(), stream.end());
    return p;
}

// A ZIP made byte by byte: the names as they are, marked as UTF-8 when
// `utf8`, the members stored unless `packed` says otherwise.
void make_plain_zip(const fs::path& path, const Members& members, bool utf8,
                    const std::map<std::string, Packed>& packed = {}) {
    Bytes out, directory;
    for (const auto& [name, bytes] : members) {
        const std::size_t at = out.size();
        const auto other = packed.find(name);
        const Packed p = other != packed.end() ? other->second : Packed{0, 0, bytes};
        const std::uint16_t flags = static_cast<std::uint16_t>(p.flags | (utf8 ? 0x800 : 0));
        for (Bytes* b : {&out, &directory}) {
            put32(*b, b == &out ? 0x04034b50 : 0x02014b50);
            if (b == &directory) put16(*b, 63);
            for (std::uint16_t v : {std::uint16_t{63}, flags, p.method, std::uint16_t{0}, std::uint16_t{0}}) put16(*b, v);
            put32(*b, zip_crc(bytes));
            put32(*b, p.data.size());
            put32(*b, bytes.size());
            put16(*b, static_cast<std::uint16_t>(name.size()));
            put16(*b, 0);
            if (b == &directory) {
                for (int i = 0; i < 3; ++i) put16(*b, 0);
                put32(*b, 0);
                put32(*b, at);
            }
            b->insert(b->end(), name.begin(), name.end());
        }
        out.insert(out.end(), p.data.begin(), p.data.end());
    }
    const std::size_t directory_at = out.size();
    out.insert(out.end(), directory.begin(), directory.end());
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, static_cast<std::uint16_t>(members.size()));
    put16(out, static_cast<std::uint16_t>(members.size()));
    put32(out, directory.size());
    put32(out, directory_at);
    put16(out, 0);
    write_file(path, out);
}

// A ZIP as one written to a stream leaves it: deflated members whose sizes
// follow their data, and, cut off, no central directory; the last member
// `zeros` bytes of zeros.
void make_streamed_zip(const fs::path& path, const Members& members, std::size_t zeros) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=deflate");
    archive_write_open_filename(a, path.c_str());
    Members all = members;
    all.emplace_back("ZEROS.TXT", Bytes{});
    for (const auto& [name, bytes] : all) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, bytes.data(), bytes.size());
        const Bytes block(std::size_t{1} << 20, 0);
        for (std::size_t n = 0; name == "ZEROS.TXT" && n < zeros; n += block.size()) {
            archive_write_data(a, block.data(), block.size());
        }
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    const std::string whole = read_text(path);
    const std::size_t end = whole.size() - 22;
    const auto directory_at = static_cast<std::size_t>(little_endian32(whole, end + 16));
    fs::resize_file(path, directory_at);
}

TEST(Archive, ASetKeptPackedShowsAsItsDirectoryDoes) {
    TempDir dir;
    write_members(dir.path / "set", doll_files());
    const Loaded from_dir = load((dir.path / "set").string());
    ASSERT_TRUE(from_dir.doll) << from_dir.error;
    const auto expected = picture(*from_dir.doll);

    enum Kind { zip_stored, zip_deflated, zip_plain, zip_utf8, lh0, lh5 };
    const struct {
        const char* name;
        Kind kind;
        Members members;
    } cases[] = {
        {"stored.zip", zip_stored, doll_files()},
        {"deflated.ZIP", zip_deflated, doll_files()},
        {"lower.zip", zip_deflated, lower_case(doll_files())},
        {"folder.zip", zip_deflated, in_folder("SET/", doll_files())},
        {"stored.lzh", lh0, doll_files()},
        {"lower.LZH", lh0, lower_case(doll_files())},
        {"shift-jis.lzh", lh0, shift_jis_names(doll_files())},
        {"shift-jis.zip", zip_plain, shift_jis_names(doll_files())},
        // Names are matched as bytes, Shift-JIS or not, as in a directory.
        {"ff.lzh", lh0, renamed(doll_files(), "CAF\xff.CEL", "caf\xff.cel")},
        {"80.zip", zip_plain, renamed(doll_files(), "\x80.CEL", "\x80.CEL")},
        {"a0.lzh", lh0, renamed(doll_files(), "\xa0.CEL", "\xa0.CEL")},
        {"lead.zip", zip_plain, renamed(doll_files(), "\x81.CEL", "\x81.CEL")},
        {"fdfe.zip", zip_plain, renamed(doll_files(), "\xfd\xfe.CEL", "\xfd\xfe.CEL")},
        // A name the ZIP marks as UTF-8 is found by its Shift-JIS form.
        {"utf-8.zip", zip_utf8, renamed(doll_files(), "\xe3\x82\xa2.cel", "\x83\x41.CEL")},
        {"packed.lzh", lh5, doll_files()},
        {"folder.lzh", lh5, in_folder("SET/", doll_files())},
    };
    for (const auto& c : cases) {
        const fs::path path = dir.path / c.name;
        if (c.kind == lh5) {
            if (!make_lh5(path, c.members)) {
                std::printf("no LZH archiver: %s not made\n", c.name);
                continue;
            }
        } else if (c.kind == lh0) {
            make_lh0(path, c.members);
        } else if (c.kind == zip_plain || c.kind == zip_utf8) {
            make_plain_zip(path, c.members, c.kind == zip_utf8);
        } else {
            make_zip(path, c.members, c.kind == zip_deflated);
        }
        const Loaded l = load(path.string());
        ASSERT_TRUE(l.doll) << c.name << ": " << l.error;
        EXPECT_EQ(l.doll->problems, std::vector<std::string>{}) << c.name;
        EXPECT_EQ(picture(*l.doll), expected) << c.name;
    }
}

TEST(Archive, WhatAMemberAsksOfTheReaderIsBoundedWithTheReason) {
    TempDir dir;
    const Loaded from_dir = [&] {
        write_members(dir.path / "set", doll_files());
        return load((dir.path / "set").string());
    }();
    ASSERT_TRUE(from_dir.doll) << from_dir.error;
    make_plain_zip(dir.path / "lzma.zip", doll_files(), false, {{"DOLL.CNF", lzma_cnf(1 << 16)}});
    make_plain_zip(dir.path / "dictionary.zip", doll_files(), false, {{"DOLL.CNF", lzma_cnf(0x80000000)}});
    // The same with a method whose high byte is set: read as LZMA all the same.
    Packed high_method = lzma_cnf(0x80000000);
    high_method.method = 0x2d0e;
    make_plain_zip(dir.path / "high_method.zip", doll_files(), false, {{"DOLL.CNF", high_method}});
    // PPMd's model of 256 MiB; XZ's stream and first block header, LZMA2 of a 2 GiB dictionary.
    make_plain_zip(dir.path / "model.zip", doll_files(), false, {{"DOLL.CNF", Packed{98, 0, Bytes{0xF5, 0x0F, 1, 2, 3}}}});
    make_plain_zip(dir.path / "xz.zip", doll_files(), false,
                   {{"DOLL.CNF", Packed{95, 0, Bytes{0xFD, '7', 'z', 'X', 'Z', 0, 0, 4, 0, 0, 0, 0, 2, 0, 0x21, 1, 38,
                                                     0, 0, 0, 0, 0, 0, 0, 1, 2, 3}}}});
    make_streamed_zip(dir.path / "streamed.zip", doll_files(), std::size_t{64} << 20);
    write_file(dir.path / "zeros.zip", Bytes{'P', 'K', 3, 4});
    fs::resize_file(dir.path / "zeros.zip", std::size_t{256} << 20);
    const struct {
        const char* name;
        const char* error;                  // "" when the doll opens
        std::vector<std::string> problems;  // after the archive's path
    } cases[] = {
        {"lzma.zip", "", {}},
        {"dictionary.zip", ": DOLL.CNF: asks for 2048 MiB to unpack, past the 64 MiB a member may ask for", {}},
        {"high_method.zip", ": DOLL.CNF: asks for 2048 MiB to unpack, past the 64 MiB a member may ask for", {}},
        {"model.zip", ": DOLL.CNF: asks for 256 MiB to unpack, past the 64 MiB a member may ask for", {}},
        {"xz.zip", ": DOLL.CNF: asks for 2048 MiB to unpack, past the 64 MiB a member may ask for", {}},
        // A member whose size comes after it is unpacked to get past it, so far only.
        {"streamed.zip", "", {": members of no stated size unpack past 16 MiB, the rest not looked at"}},
        {"zeros.zip", ": not an archive: no member's header in the next 32 MiB", {}},
    };
    for (const auto& c : cases) {
        const std::string path = (dir.path / c.name).string();
        const Loaded l = load(path);
        if (*c.error) {
            EXPECT_FALSE(l.doll) << c.name;
            EXPECT_EQ(l.error, path + c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(l.doll) << c.name << ": " << l.error;
        std::vector<std::string> problems;
        for (const auto& p : c.problems) problems.push_back(path + p);
        EXPECT_EQ(l.doll->problems, problems) << c.name;
        EXPECT_EQ(picture(*l.doll), picture(*from_dir.doll)) << c.name;
    }
}

TEST(Archive, NamesInUtf8TurnIntoShiftJisByEveryCharsetTried) {
    for (const char* charset : view::shift_jis_charsets) {
        EXPECT_EQ(view::utf8_to_shift_jis("\xe3\x82\xa2.CEL", charset), std::optional<std::string>("\x83\x41.CEL"))
            << charset;
    }
    EXPECT_EQ(view::utf8_to_shift_jis("\xe3\x82\xa2.CEL"), std::optional<std::string>("\x83\x41.CEL"));
    EXPECT_FALSE(view::utf8_to_shift_jis("\xe3\x82\xa2.CEL", "NO-SUCH-CHARSET"));
}

TEST(Archive, ConfigurationsAreListedAndPickedByName) {
    TempDir dir;
    Members members = in_folder("A/", doll_files());
    members.emplace_back("B/TWO.CNF", as_bytes("(4,2)\n%COLOURS.KCF\n#0 BODY.CEL\n#1 HAT.CEL\n$0 0,0 0,1\n"));
    members.emplace_back("B/COLOURS.KCF", doll_palette());
    members.emplace_back("B/body.cel", cel(4, 2, 2, {3, 3, 3, 3}));
    const fs::path path = dir.path / "two.zip";
    make_zip(path, members, true);
    std::string error;
    const auto source = view::open_source(path.string(), error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(view::configurations(*source), (std::vector<std::string>{"A/DOLL.CNF", "B/TWO.CNF"}));
    EXPECT_EQ(view::first_configuration(*source), "A/DOLL.CNF");
    // By its last name in any case; its files come from its own folder only.
    const auto two = view::load_doll(*source, "two.cnf", error);
    ASSERT_TRUE(two) << error;
    EXPECT_TRUE(two->cels[0].has_value());
    EXPECT_EQ(two->problems, std::vector<std::string>{"HAT.CEL: missing, left out"});
}

TEST(Archive, BadArchivesAreRefusedOrTheirFilesLeftOutWithTheReason) {
    TempDir dir;
    Members zeros = doll_files();
    // Cels whose headers say 4096x4096, in zeros that pack small, as eight
    // files: those past the budget are left out, whatever they unpack to.
    std::string cnf = "(4096,4096)\n%COLOURS.KCF\n";
    for (int i = 0; i < 8; ++i) {
        Bytes big = cel_header(8, kiss::max_side, kiss::max_side);
        big.resize(kiss::header_bytes + std::size_t{kiss::max_side} * kiss::max_side, 0);
        zeros.emplace_back("Z" + std::to_string(i) + ".CEL", std::move(big));
        cnf += "#" + std::to_string(i) + " Z" + std::to_string(i) + ".CEL\n";
    }
    zeros[0].second = as_bytes(cnf + "#9 ELSEWHERE.CEL\n$0\n");
    make_zip(dir.path / "bomb.zip", zeros, true);
    const Loaded bomb = load((dir.path / "bomb.zip").string());
    ASSERT_TRUE(bomb.doll) << bomb.error;
    EXPECT_TRUE(bomb.doll->cels[0].has_value());
    EXPECT_FALSE(bomb.doll->cels[7].has_value());
    ASSERT_GE(bomb.doll->problems.size(), 2U);
    EXPECT_EQ(bomb.doll->problems.front().substr(2), ".CEL: past the doll's 256 MiB, left out");
    EXPECT_EQ(bomb.doll->problems.back(), "ELSEWHERE.CEL: missing, left out");

    make_zip(dir.path / "whole.zip", doll_files(), true);
    make_lh0(dir.path / "whole.lzh", doll_files());
    for (const char* name : {"whole.zip", "whole.lzh"}) {
        const std::string text = read_text(dir.path / name);
        // Cut halfway, then inside the first member.
        for (std::size_t keep : {text.size() / 2, std::size_t{40}}) {
            const fs::path cut = dir.path / ("cut-" + std::to_string(keep) + "-" + name);
            write_file(cut, Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(keep)));
            const Loaded l = load(cut.string());
            EXPECT_TRUE(l.doll || !l.error.empty()) << cut;
            if (l.doll) {
                EXPECT_FALSE(l.doll->problems.empty()) << cut;
            }
        }
    }
    write_file(dir.path / "empty.zip", {});
    write_file(dir.path / "text.lzh", as_bytes("not an archive at all\n"));
    for (const char* name : {"empty.zip", "text.lzh"}) EXPECT_FALSE(load((dir.path / name).string()).doll) << name;
}

// --- files handed over in memory ----------------------------------------------

TEST(Memory, FilesAndArchivesHandedOverShowAsTheirDirectoryDoes) {
    TempDir dir;
    write_members(dir.path / "set", doll_files());
    const Loaded from_dir = load((dir.path / "set").string());
    ASSERT_TRUE(from_dir.doll) << from_dir.error;
    make_zip(dir.path / "set.zip", in_folder("SET/", doll_files()), true);
    const std::string zip = read_text(dir.path / "set.zip");

    std::string error;
    Members outside = in_folder("SET/", doll_files());
    outside.erase(outside.begin() + 3);
    outside.emplace_back("HAT.CEL", cel(8, 2, 1, {3, 3}));
    outside.emplace_back("SET/SUB/HAT.CEL", cel(8, 2, 1, {3, 3}));
    const struct {
        const char* what;
        std::unique_ptr<view::Source> source;
        std::vector<std::string> problems;
    } cases[] = {
        {"files", view::memory_source("set", lower_case(doll_files()), error), {}},
        {"an archive", view::archive_source("set.zip", view::bytes_in_memory(Bytes(zip.begin(), zip.end())), error), {}},
        // Files beside its folder or below it are not its own.
        {"files in folders", view::memory_source("set", std::move(outside), error), {"HAT.CEL: missing, left out"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.source) << c.what << ": " << error;
        const auto doll = view::load_doll(*c.source, view::first_configuration(*c.source), error);
        ASSERT_TRUE(doll) << c.what << ": " << error;
        EXPECT_EQ(doll->problems, c.problems) << c.what;
        if (c.problems.empty()) {
            EXPECT_EQ(picture(*doll), picture(*from_dir.doll)) << c.what;
        }
    }
    EXPECT_FALSE(view::memory_source("none", {{"A.CEL", cel(1, 1, 1, {1})}}, error));
    EXPECT_EQ(error, "none: holds no .cnf file");
    EXPECT_FALSE(view::archive_source("bad.zip", view::bytes_in_memory(as_bytes("not an archive")), error));
    EXPECT_EQ(error.rfind("bad.zip: not an archive: ", 0), 0U) << error;
}

}  // namespace
