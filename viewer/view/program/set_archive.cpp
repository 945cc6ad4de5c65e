// Archives through libarchive, read from bytes handed to it by offset: the
// listing of their members and the reading of some of them into memory,
// bounded while they are unpacked.
#include "set_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <archive.h>
#include <archive_entry.h>
#include <iconv.h>
#include <locale.h>

namespace view {

namespace {

iconv_t no_iconv() { return reinterpret_cast<iconv_t>(-1); }  // NOLINT(performance-no-int-to-ptr): iconv's own failure value

// A conversion from UTF-8 into Shift-JIS by `charset`, else by the first of
// shift_jis_charsets this iconv knows.
iconv_t shift_jis_from_utf8(const char* charset) {
    if (charset) return iconv_open(charset, "UTF-8");
    for (const char* known : shift_jis_charsets) {
        if (const iconv_t cd = iconv_open(known, "UTF-8"); cd != no_iconv()) return cd;
    }
    return no_iconv();
}

struct Closer {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, Closer>;

constexpr std::size_t chunk = 65536;

// Names in archives of that time are Shift-JIS bytes, as the configurations
// write them, and are kept as they are, byte for byte, as a directory's
// are. libarchive hands names on in the locale's charset, so archives are
// read in a UTF-8 locale (this thread's alone, while an archive is read):
// a ZIP's names then come as stored, and an LZH's, taken as ISO-8859-1,
// give every byte back. A later ZIP may say a name is in UTF-8: such a
// member is found by its Shift-JIS form too, which is how a configuration
// of the time names it.
struct Utf8Names {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    locale_t before = utf8 ? uselocale(utf8) : nullptr;
    iconv_t to_sjis = shift_jis_from_utf8(nullptr);

    Utf8Names() = default;
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;
    ~Utf8Names() {
        if (to_sjis != no_iconv()) iconv_close(to_sjis);
        if (utf8) {
            uselocale(before);
            freelocale(utf8);
        }
    }
};

std::optional<std::string> converted(iconv_t to_sjis, const std::string& name) {
    if (to_sjis == no_iconv()) return std::nullopt;
    std::string in = name, out(name.size() + 4, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t from_left = in.size(), to_left = out.size();
    if (iconv(to_sjis, &from, &from_left, &to, &to_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - to_left);
    return out;
}

// The bytes of a name whose characters are all of ISO-8859-1, as libarchive
// gives such a name in UTF-8; nothing for any other.
std::optional<std::string> latin1_bytes(const std::string& utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

bool is_ascii(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
}

// Where libarchive reads from: the archive's bytes, how far it has come,
// and how far it may read before it is refused.
struct Stream {
    ArchiveBytes bytes;
    std::int64_t at = 0;
    std::int64_t read = 0;                                 // the bytes handed to libarchive so far
    std::int64_t ceiling = std::numeric_limits<std::int64_t>::max();  // ... and how many it may have
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(chunk);
};

la_ssize_t read_more(archive* a, void* data, const void** out) {
    auto* s = static_cast<Stream*>(data);
    if (s->read >= s->ceiling) {
        archive_set_error(a, EFBIG, "no member's header in the next %s", size_text(most_read_for_a_header).c_str());
        return -1;
    }
    const std::int64_t n = s->bytes.read_at(s->at, s->buffer.data(), s->buffer.size());
    if (n < 0) {
        archive_set_error(a, EIO, "cannot be read");
        return -1;
    }
    s->at += n;
    s->read += n;
    *out = s->buffer.data();
    return static_cast<la_ssize_t>(n);
}

la_int64_t skip_on([[maybe_unused]] archive* a, void* data, la_int64_t request) {
    auto* s = static_cast<Stream*>(data);
    const la_int64_t skipped = std::clamp<la_int64_t>(s->bytes.size - s->at, 0, std::max<la_int64_t>(request, 0));
    s->at += skipped;
    return skipped;
}

la_int64_t seek_to([[maybe_unused]] archive* a, void* data, la_int64_t offset, int whence) {
    auto* s = static_cast<Stream*>(data);
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : s->bytes.size;
    if (base + offset < 0) return ARCHIVE_FATAL;
    s->at = base + offset;
    return s->at;
}

// libarchive's reason, on one line (some of its reasons end in a newline).
std::string trouble_of(archive* a) {
    const char* why = archive_error_string(a);
    std::string line = why ? why : "";
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line.empty() ? "unreadable" : line;
}

// A reader of the archive from its start; the stream is let go after the reader.
struct Opened {
    std::unique_ptr<Stream> stream;
    Reader reader;
    std::int64_t unsized_skipped = 0;  // bytes unpacked this pass to pass over members of no known size
};

Opened open_reader(const ArchiveBytes& bytes, std::string& error) {
    Opened o;
    o.stream = std::make_unique<Stream>();
    o.stream->bytes = bytes;
    o.reader.reset(archive_read_new());
    archive* a = o.reader.get();
    if (!a) {
        error = "cannot be read: libarchive cannot be loaded";
        return o;
    }
    archive_read_support_format_lha(a);
    archive_read_support_format_zip(a);
    archive_read_set_options(a, "lha:hdrcharset=ISO-8859-1");
    archive_read_set_callback_data(a, o.stream.get());
    archive_read_set_read_callback(a, read_more);
    archive_read_set_skip_callback(a, skip_on);
    archive_read_set_seek_callback(a, seek_to);
    o.stream->ceiling = most_read_for_a_header;
    if (archive_read_open1(a) != ARCHIVE_OK) {
        error = "not an archive: " + trouble_of(a);
        o.reader.reset();
    }
    return o;
}

// The next member's header, read with no more than most_read_for_a_header
// of the archive; its data is read without that bound.
int next_header(Opened& o, archive_entry*& e) {
    o.stream->ceiling = o.stream->read + most_read_for_a_header;
    const int r = archive_read_next_header(o.reader.get(), &e);
    o.stream->ceiling = std::numeric_limits<std::int64_t>::max();
    return r;
}


// The rest of a member whose size only its end tells (a ZIP member with no
// central directory to say it): libarchive would unpack it to its end to
// pass it, so it is unpacked here, counted, no further than
// most_unpacked_unsized in a pass. False, and why, past that or when it
// cannot be unpacked.
bool pass_unsized(Opened& o, archive_entry* e, std::string& trouble) {
    if (archive_entry_size_is_set(e)) return true;
    std::vector<std::uint8_t> scratch(chunk);
    for (;;) {
        const la_ssize_t n = archive_read_data(o.reader.get(), scratch.data(), scratch.size());
        if (n == 0) return true;
        if (n < 0) {
            trouble = trouble_of(o.reader.get());
            return false;
        }
        o.unsized_skipped += n;
        if (o.unsized_skipped > static_cast<std::int64_t>(most_unpacked_unsized)) {
            trouble = "members of no stated size unpack past " + size_text(most_unpacked_unsized) +
                      ", the rest not looked at";
            return false;
        }
    }
}

// A member's path without a leading "./", or empty when it is no regular file.
std::string member_path(archive* a, archive_entry* e) {
    if (archive_entry_filetype(e) != AE_IFREG) return {};
    const char* p = archive_entry_pathname(e);
    std::string path = p ? p : "";
    if (archive_format(a) == ARCHIVE_FORMAT_LHA) {
        if (const std::optional<std::string> bytes = latin1_bytes(path)) path = *bytes;
    }
    while (path.rfind("./", 0) == 0) path.erase(0, 2);
    return path;
}

std::uint32_t little_endian(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The ZIP method of the member whose data starts at `data`: its local
// header ends there, so it is looked for just before (first near, where
// extra fields are short, then as far as they may go), and known by its
// name and extra fields' lengths agreeing with where it stands. -1 when
// none does.
int zip_method(const ArchiveBytes& bytes, std::int64_t data, std::size_t name_size) {
    constexpr std::int64_t fixed = 30;
    const std::int64_t header = fixed + static_cast<std::int64_t>(name_size);
    for (const std::int64_t most_extra : {std::int64_t{1024}, std::int64_t{65535}}) {
        const std::int64_t from = std::max<std::int64_t>(0, data - header - most_extra);
        std::vector<std::uint8_t> before(static_cast<std::size_t>(std::max<std::int64_t>(0, data - from)));
        if (before.size() < fixed ||
            bytes.read_at(from, before.data(), before.size()) != static_cast<std::int64_t>(before.size()))
            return -1;
        for (std::int64_t extra = 0; extra <= most_extra && data - header - extra >= from; ++extra) {
            const std::uint8_t* h = before.data() + (data - header - extra - from);
            if (little_endian(h, 4) == 0x04034b50 && little_endian(h + 26, 2) == name_size &&
                little_endian(h + 28, 2) == extra)
                // libarchive goes by the method's low byte alone, so 0x2d0e unpacks as LZMA (14).
                return static_cast<int>(little_endian(h + 8, 2) & 0xFF);
        }
        if (from == 0) break;
    }
    return -1;
}

// The bytes a ZIP member's decompressor is asked to hold, from its method
// and the first bytes of its data: LZMA's and XZ's dictionary, PPMd's
// model. 0 for the methods of a fixed window (stored, deflate, bzip2) and
// when it cannot be told.
std::uint64_t decompressor_claim(const ArchiveBytes& bytes, std::int64_t data, int method) {
    std::uint8_t head[32] = {};
    const std::int64_t got = bytes.read_at(data, head, sizeof head);
    if (method == 14 && got >= 9 && little_endian(head + 2, 2) == 5) return little_endian(head + 5, 4);
    if (method == 98 && got >= 2) return ((little_endian(head, 2) >> 4 & 0xFF) + 1) << 20;
    // XZ: the stream's header, then the first block's, whose last filter
    // is LZMA2 with its dictionary in one byte.
    if (method == 95 && got >= 24 && head[0] == 0xFD && head[12] != 0) {
        const std::size_t size = (std::size_t{head[12]} + 1) * 4;
        std::vector<std::uint8_t> block(size);
        if (bytes.read_at(data + 12, block.data(), size) != static_cast<std::int64_t>(size)) return 0;
        for (std::size_t i = 2; i + 2 < size; ++i) {
            if (block[i] == 0x21 && block[i + 1] == 1 && block[i + 2] <= 40) {
                const unsigned b = block[i + 2];
                return std::uint64_t{2 | (b & 1)} << (b / 2 + 11);
            }
        }
    }
    return 0;
}

// Unpacks up to `count` more bytes of the current member; fewer at its end.
bool unpack(archive* a, std::vector<std::uint8_t>& bytes, std::size_t count) {
    const std::size_t goal = bytes.size() + count;
    while (bytes.size() < goal) {
        const std::size_t at = bytes.size();
        bytes.resize(at + std::min(chunk, goal - at));
        const la_ssize_t n = archive_read_data(a, bytes.data() + at, bytes.size() - at);
        if (n < 0) return false;
        bytes.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    return true;
}

kiss::Read<std::vector<std::uint8_t>> read_member(Opened& o, archive_entry* e, std::size_t most, bool whole) {
    archive* a = o.reader.get();
    if (archive_format(a) != ARCHIVE_FORMAT_LHA) {
        const char* name = archive_entry_pathname(e);
        const std::int64_t data = archive_filter_bytes(a, 0);
        const std::uint64_t claim = decompressor_claim(o.stream->bytes, data,
                                                       zip_method(o.stream->bytes, data, name ? std::strlen(name) : 0));
        if (claim > most_decompressor_bytes)
            return {std::nullopt, "asks for " + size_text(static_cast<std::size_t>(claim)) + " to unpack, past the " +
                                      size_text(most_decompressor_bytes) + " a member may ask for"};
    }
    std::vector<std::uint8_t> bytes;
    if (!unpack(a, bytes, kiss::header_bytes)) return {std::nullopt, "cannot be read: " + trouble_of(a)};
    // Whole: one byte past `most` tells a member that is too long.
    const std::size_t wanted = whole ? most + 1 : std::max(kiss::bytes_used(bytes), bytes.size());
    if (!whole && wanted > most) return {std::nullopt, "past the doll's " + size_text(kiss::max_doll_bytes)};
    if (bytes.size() == kiss::header_bytes && !unpack(a, bytes, wanted - bytes.size())) {
        return {std::nullopt, "cannot be read: " + trouble_of(a)};
    }
    if (bytes.size() > most) return {std::nullopt, "longer than " + size_text(most)};
    bytes.resize(std::min(bytes.size(), wanted));
    return {std::move(bytes), {}};
}

using Configurations = std::map<std::string, kiss::Read<std::vector<std::uint8_t>>>;

// An archive's members: their paths, the configurations read as they were
// listed, and why the listing stopped early.
struct Listing {
    std::vector<std::string> members;
    std::map<std::string, std::string> aliases;  // a member's path in Shift-JIS -> its path as stored
    Configurations configurations;
    std::string trouble;
};

// The Shift-JIS forms of the files named in UTF-8, where no member has that
// path already (configurations are opened as they are listed).
std::map<std::string, std::string> shift_jis_aliases(const Utf8Names& names, const std::vector<std::string>& members) {
    std::map<std::string, std::string> aliases;
    const std::set<std::string> stored(members.begin(), members.end());
    for (const auto& member : members) {
        if (is_ascii(member) || !names.utf8 || is_configuration_name(member)) continue;
        iconv(names.to_sjis, nullptr, nullptr, nullptr, nullptr);
        const std::optional<std::string> sjis = converted(names.to_sjis, member);
        if (sjis && !stored.contains(*sjis)) aliases.try_emplace(*sjis, member);
    }
    return aliases;
}

// Lists the members, and reads the configurations on the way (up to
// most_configurations_kept of them in all), so that stepping through them
// reads the archive once for each doll's files only.
Listing list_members(const ArchiveBytes& bytes, std::string& error) {
    const Utf8Names names;
    Listing listed;
    Opened o = open_reader(bytes, error);
    if (!o.reader) return listed;
    archive* a = o.reader.get();
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    std::size_t kept = 0;
    while ((r = next_header(o, e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        if (listed.members.size() == most_entries) {
            listed.trouble = "more than " + std::to_string(most_entries) + " members, the rest not looked at";
            break;
        }
        std::string member = member_path(a, e);
        if (is_configuration_name(member) && kept < most_configurations_kept && !listed.configurations.contains(member)) {
            auto text = read_member(o, e, largest_config, true);
            // One that could not be read may have been unpacked as far as the longest.
            kept += text.value ? text.value->size() : largest_config;
            if (kept <= most_configurations_kept) listed.configurations.emplace(member, std::move(text));
        }
        if (!member.empty()) listed.members.push_back(std::move(member));
        if (!pass_unsized(o, e, listed.trouble)) break;
    }
    if (r != ARCHIVE_EOF && listed.trouble.empty()) listed.trouble = trouble_of(a);
    if (listed.members.empty() && !listed.trouble.empty()) error = "not an archive: " + listed.trouble;
    listed.aliases = shift_jis_aliases(names, listed.members);
    return listed;
}

// Reads the members at `paths` in one pass: see ReadFiles. The first member
// of a path counts, as the listing shows one.
Unpacked read_members(const ArchiveBytes& bytes, const std::vector<std::string>& paths, std::size_t most,
                      bool whole) {
    const Utf8Names names;
    Unpacked read;
    std::string error;
    const std::set<std::string> wanted(paths.begin(), paths.end());
    Opened o = open_reader(bytes, error);
    std::size_t held = 0;
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    while (o.reader && read.size() < wanted.size() && ((r = next_header(o, e)) == ARCHIVE_OK || r == ARCHIVE_WARN)) {
        const std::string member = member_path(o.reader.get(), e);
        if (!member.empty() && !read.contains(member) && wanted.contains(member)) {
            auto member_bytes = read_member(o, e, most - held, whole);
            if (member_bytes.value) held += member_bytes.value->size();
            read.emplace(member, std::move(member_bytes));
        }
        std::string trouble;
        if (read.size() < wanted.size() && !pass_unsized(o, e, trouble)) {
            error = trouble;
            break;
        }
    }
    if (o.reader && error.empty() && r != ARCHIVE_EOF && r != ARCHIVE_OK && r != ARCHIVE_WARN)
        error = "cannot be read: " + trouble_of(o.reader.get());
    for (const auto& path : paths) {
        if (!read.contains(path)) read.emplace(path, kiss::Read<std::vector<std::uint8_t>>{std::nullopt, error.empty() ? "missing" : error});
    }
    return read;
}

// What the source reads: configurations read while the members were
// listed, the rest in one pass, a Shift-JIS name standing for its member.
Unpacked read_listed(const ArchiveBytes& bytes, const Listing& listed, const std::vector<std::string>& asked,
                     std::size_t most, bool whole) {
    Unpacked read;
    std::vector<std::string> members;
    for (const auto& path : asked) {
        const auto alias = listed.aliases.find(path);
        const std::string& member = alias == listed.aliases.end() ? path : alias->second;
        const auto kept = listed.configurations.find(member);
        if (whole && most >= largest_config && kept != listed.configurations.end()) {
            read.emplace(path, kept->second);
        } else if (std::find(members.begin(), members.end(), member) == members.end()) {
            members.push_back(member);
        }
    }
    if (!members.empty()) read.merge(read_members(bytes, members, most, whole));
    for (const auto& path : asked) {
        const auto alias = listed.aliases.find(path);
        if (alias != listed.aliases.end() && !read.contains(path)) read.emplace(path, read.at(alias->second));
    }
    return read;
}

}  // namespace

bool is_archive_name(std::string_view path) {
    if (path.size() < 4) return false;
    const std::string_view end = path.substr(path.size() - 4);
    return kiss::same_name(end, ".lzh") || kiss::same_name(end, ".lha") || kiss::same_name(end, ".zip");
}

std::unique_ptr<Source> archive_source(const std::string& path, const ArchiveBytes& bytes, std::string& error) {
    Listing listed = list_members(bytes, error);
    if (!error.empty()) {
        error = path + ": " + error;
        return nullptr;
    }
    std::vector<std::string> notes;
    if (!listed.trouble.empty()) notes.push_back(path + ": " + listed.trouble);
    std::vector<std::string> paths = listed.members;
    for (const auto& [alias, member] : listed.aliases) paths.push_back(alias);
    auto kept = std::make_shared<const Listing>(std::move(listed));
    ReadFiles read = [bytes, kept](const std::vector<std::string>& asked, std::size_t most, bool whole) {
        return read_listed(bytes, *kept, asked, most, whole);
    };
    return make_source(path, path + ": ", std::move(paths), std::move(read), true, std::move(notes), {}, error);
}

std::optional<std::string> utf8_to_shift_jis(const std::string& name, const char* charset) {
    const iconv_t cd = shift_jis_from_utf8(charset);
    std::optional<std::string> sjis = converted(cd, name);
    if (cd != no_iconv()) iconv_close(cd);
    return sjis;
}

ArchiveBytes bytes_in_memory(std::vector<std::uint8_t> bytes) {
    auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    ArchiveBytes in;
    in.size = static_cast<std::int64_t>(held->size());
    in.read_at = [held](std::int64_t at, std::uint8_t* to, std::size_t count) -> std::int64_t {
        if (at < 0 || at >= static_cast<std::int64_t>(held->size())) return 0;
        const std::size_t n = std::min(count, held->size() - static_cast<std::size_t>(at));
        std::memcpy(to, held->data() + at, n);
        return static_cast<std::int64_t>(n);
    };
    return in;
}

}  // namespace view
