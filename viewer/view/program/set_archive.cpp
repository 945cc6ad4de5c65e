// Archives through libarchive, read from bytes handed to it by offset: the
// listing of their members and the reading of some of them into memory,
// bounded while they are unpacked.
#include "set_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <archive.h>
#include <archive_entry.h>
#include <iconv.h>
#include <locale.h>

namespace view {

namespace {

struct Closer {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, Closer>;

constexpr std::size_t chunk = 65536;

// Names in archives of that time are Shift-JIS bytes, as the configurations
// write them; libarchive turns a header's names into the locale's charset,
// so they are read in a UTF-8 locale (this thread's alone, while an archive
// is read) and turned back into Shift-JIS here. A name already in UTF-8 (a
// later ZIP says so) comes back in Shift-JIS as well, which is how the
// configuration names it.
struct Utf8Names {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    locale_t before = utf8 ? uselocale(utf8) : nullptr;
    iconv_t to_sjis = iconv_open("CP932", "UTF-8");

    Utf8Names() = default;
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;
    ~Utf8Names() {
        if (to_sjis != reinterpret_cast<iconv_t>(-1)) iconv_close(to_sjis);
        if (utf8) {
            uselocale(before);
            freelocale(utf8);
        }
    }
};

// The name in Shift-JIS, or as it is when it has no such form.
std::string as_sjis(const Utf8Names& names, const std::string& name) {
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii || !names.utf8 || names.to_sjis == reinterpret_cast<iconv_t>(-1)) return name;
    std::string in = name, out(name.size() * 2 + 4, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t from_left = in.size(), to_left = out.size();
    iconv(names.to_sjis, nullptr, nullptr, nullptr, nullptr);
    if (iconv(names.to_sjis, &from, &from_left, &to, &to_left) == static_cast<std::size_t>(-1)) return name;
    out.resize(out.size() - to_left);
    return out;
}

// Where libarchive reads from: the archive's bytes and how far it has come.
struct Stream {
    ArchiveBytes bytes;
    std::int64_t at = 0;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(chunk);
};

la_ssize_t read_more(archive* a, void* data, const void** out) {
    auto* s = static_cast<Stream*>(data);
    const std::int64_t n = s->bytes.read_at(s->at, s->buffer.data(), s->buffer.size());
    if (n < 0) {
        archive_set_error(a, EIO, "cannot be read");
        return -1;
    }
    s->at += n;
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

// A reader of the archive from its start; the stream is let go after the reader.
struct Opened {
    std::unique_ptr<Stream> stream;
    Reader reader;
};

Opened open_reader(const ArchiveBytes& bytes, std::string& error) {
    Opened o;
    o.stream = std::make_unique<Stream>();
    o.stream->bytes = bytes;
    o.reader.reset(archive_read_new());
    archive* a = o.reader.get();
    archive_read_support_format_lha(a);
    archive_read_support_format_zip(a);
    archive_read_set_options(a, "hdrcharset=CP932");
    archive_read_set_callback_data(a, o.stream.get());
    archive_read_set_read_callback(a, read_more);
    archive_read_set_skip_callback(a, skip_on);
    archive_read_set_seek_callback(a, seek_to);
    if (archive_read_open1(a) != ARCHIVE_OK) {
        error = std::string("not an archive: ") + archive_error_string(a);
        o.reader.reset();
    }
    return o;
}

// A member's path without a leading "./", or empty when it is no regular file.
std::string member_path(const Utf8Names& names, archive_entry* e) {
    if (archive_entry_filetype(e) != AE_IFREG) return {};
    const char* p = archive_entry_pathname(e);
    std::string path = as_sjis(names, p ? p : "");
    while (path.rfind("./", 0) == 0) path.erase(0, 2);
    return path;
}

std::string trouble_of(archive* a) {
    const char* why = archive_error_string(a);
    return why ? why : "unreadable";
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

kiss::Read<std::vector<std::uint8_t>> read_member(archive* a, std::size_t most, bool whole) {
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

// An archive's members: their paths, and why the listing stopped early.
struct Listing {
    std::vector<std::string> members;
    std::string trouble;
};

Listing list_members(const ArchiveBytes& bytes, std::string& error) {
    const Utf8Names names;
    Listing listed;
    Opened o = open_reader(bytes, error);
    if (!o.reader) return listed;
    archive* a = o.reader.get();
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        if (listed.members.size() == most_entries) {
            listed.trouble = "more than " + std::to_string(most_entries) + " members, the rest not looked at";
            break;
        }
        std::string member = member_path(names, e);
        if (!member.empty()) listed.members.push_back(std::move(member));
    }
    if (r != ARCHIVE_EOF && listed.trouble.empty()) listed.trouble = trouble_of(a);
    if (listed.members.empty() && !listed.trouble.empty()) error = "not an archive: " + listed.trouble;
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
    while (o.reader && read.size() < wanted.size() &&
           ((r = archive_read_next_header(o.reader.get(), &e)) == ARCHIVE_OK || r == ARCHIVE_WARN)) {
        const std::string member = member_path(names, e);
        if (member.empty() || read.contains(member) || !wanted.contains(member)) continue;
        auto member_bytes = read_member(o.reader.get(), most - held, whole);
        if (member_bytes.value) held += member_bytes.value->size();
        read.emplace(member, std::move(member_bytes));
    }
    if (o.reader && r != ARCHIVE_EOF && r != ARCHIVE_OK && r != ARCHIVE_WARN)
        error = "cannot be read: " + trouble_of(o.reader.get());
    for (const auto& path : paths) {
        if (!read.contains(path)) read.emplace(path, kiss::Read<std::vector<std::uint8_t>>{std::nullopt, error.empty() ? "missing" : error});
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
    const Listing listed = list_members(bytes, error);
    if (!error.empty()) {
        error = path + ": " + error;
        return nullptr;
    }
    std::vector<std::string> notes;
    if (!listed.trouble.empty()) notes.push_back(path + ": " + listed.trouble);
    ReadFiles read = [bytes](const std::vector<std::string>& paths, std::size_t most, bool whole) {
        return read_members(bytes, paths, most, whole);
    };
    return make_source(path, path + ": ", listed.members, std::move(read), true, std::move(notes), {}, error);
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
