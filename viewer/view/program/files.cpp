// A doll's files from a POSIX disk: a set's directory read once into an
// index, its files opened only when they lie inside it and read no further
// than needed; an archive file read by offset; and which of them a path names.
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace view {

namespace {

constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

struct Opened {
    int fd = -1;
    std::string error;
};

std::string cannot_read(int err) { return std::string("cannot be read: ") + std::strerror(err); }

// The fd of a file that is still the regular file it was looked up as.
Opened check_regular(int fd) {
    struct stat st {};
    if (fd < 0) return {-1, errno == ELOOP ? "a link out of the set" : cannot_read(errno)};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return {-1, "not a regular file"};
    }
    return {fd, {}};
}

bool inside(const std::string& resolved, const std::string& real) {
    const std::string prefix = real == "/" ? real : real + "/";
    return resolved.size() > prefix.size() && resolved.compare(0, prefix.size(), prefix) == 0;
}

// A link is followed only to where it ends, and only when that is inside the set.
Opened open_link(const Directory& dir, const std::string& entry) {
    const std::string full = dir.real + "/" + entry;
    char* resolved = realpath(full.c_str(), nullptr);
    if (!resolved) return {-1, errno == ENOENT ? "a link to nothing" : cannot_read(errno)};
    const std::string target = resolved;
    std::free(resolved);
    if (!inside(target, dir.real)) return {-1, "a link out of the set"};
    struct stat st {};
    // Checked before opening, so that no device or FIFO is opened at all.
    if (lstat(target.c_str(), &st) != 0) return {-1, cannot_read(errno)};
    if (!S_ISREG(st.st_mode)) return {-1, "not a regular file"};
    return check_regular(open(target.c_str(), open_flags));
}

Opened open_inside(const Directory& dir, const std::string& entry) {
    struct stat st {};
    if (fstatat(dir.fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return {-1, errno == ENOENT ? "missing" : cannot_read(errno)};
    }
    if (S_ISLNK(st.st_mode)) return open_link(dir, entry);
    if (!S_ISREG(st.st_mode)) return {-1, "not a regular file"};
    return check_regular(openat(dir.fd, entry.c_str(), open_flags));
}

// Reads up to `count` bytes from `at`; fewer only at the end of the file.
bool read_at(int fd, std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count) {
    bytes.resize(at + count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, bytes.data() + at + done, count - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(at + done);
    return true;
}

kiss::Read<std::vector<std::uint8_t>> read_open(const Opened& opened, std::size_t most, bool whole) {
    if (opened.fd < 0) return {std::nullopt, opened.error};
    const int fd = opened.fd;
    std::vector<std::uint8_t> bytes;
    bool ok = read_at(fd, bytes, 0, kiss::header_bytes);
    std::size_t wanted = 0;
    if (ok && whole) {
        struct stat st {};
        ok = fstat(fd, &st) == 0;
        // One byte more than allowed tells a file that is too long, even one that grows.
        wanted = std::min(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), most + 1);
    } else if (ok) {
        wanted = kiss::bytes_used(bytes);
    }
    const int err = errno;
    if (ok && wanted > most) {
        close(fd);
        return {std::nullopt, whole ? "longer than " + size_text(most)
                                    : "past the doll's " + size_text(kiss::max_doll_bytes)};
    }
    if (ok && wanted > bytes.size() && bytes.size() == kiss::header_bytes) {
        ok = read_at(fd, bytes, bytes.size(), wanted - bytes.size());
    }
    close(fd);
    if (!ok) return {std::nullopt, cannot_read(err)};
    if (bytes.size() > most) return {std::nullopt, "longer than " + size_text(most)};
    return {std::move(bytes), {}};
}

}  // namespace

Directory::Directory(Directory&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      path(std::move(other.path)),
      real(std::move(other.real)),
      index(std::move(other.index)),
      cut(other.cut) {}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) close(fd);
        fd = std::exchange(other.fd, -1);
        path = std::move(other.path);
        real = std::move(other.real);
        index = std::move(other.index);
        cut = other.cut;
    }
    return *this;
}

Directory::~Directory() {
    if (fd >= 0) close(fd);
}

std::optional<Directory> open_directory(const std::string& path, std::string& error) {
    Directory dir;
    dir.path = path;
    dir.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char* real = dir.fd >= 0 ? realpath(path.c_str(), nullptr) : nullptr;
    const int listing = real ? dup(dir.fd) : -1;
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d) {
        error = cannot_read(errno);
        if (listing >= 0) close(listing);
        std::free(real);
        return std::nullopt;
    }
    dir.real = real;
    std::free(real);
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (names.size() == most_entries) {
            dir.cut = true;
            break;
        }
        names.emplace_back(name);
    }
    closedir(d);
    dir.index = index_names(std::move(names));
    return dir;
}

std::optional<std::string> entry_named(const Directory& dir, std::string_view name) {
    return find_name(dir.index, name);
}

kiss::Read<std::vector<std::uint8_t>> read_entry(const Directory& dir, const std::string& entry,
                                                 std::size_t most) {
    return read_open(open_inside(dir, entry), most, false);
}

kiss::Read<std::vector<std::uint8_t>> read_whole_entry(const Directory& dir, const std::string& entry,
                                                       std::size_t most) {
    return read_open(open_inside(dir, entry), most, true);
}

namespace {

// The directory's entries, read by their names in the index.
Unpacked read_entries(const Directory& dir, const std::vector<std::string>& paths, std::size_t most, bool whole) {
    Unpacked read;
    std::size_t held = 0;
    for (const auto& path : paths) {
        auto bytes = read_open(open_inside(dir, path), most - held, whole);
        if (bytes.value) held += bytes.value->size();
        read.emplace(path, std::move(bytes));
    }
    return read;
}

// A directory's source; `cnf` the entry the path named, if any.
std::unique_ptr<Source> directory_source(const std::string& path, const std::string& dir_path,
                                         const std::string& cnf, std::string& error) {
    std::string why;
    std::optional<Directory> opened = open_directory(dir_path, why);
    if (!opened) {
        error = dir_path + ": " + why;
        return nullptr;
    }
    auto dir = std::make_shared<const Directory>(std::move(*opened));
    std::vector<std::string> notes;
    if (dir->cut) {
        notes.push_back(dir_path + ": more than " + std::to_string(most_entries) + " entries, the rest not looked at");
    }
    std::string named;
    if (!cnf.empty()) {
        const std::optional<std::string> entry = entry_named(*dir, cnf);
        if (!entry) {
            error = path + ": cannot be read: missing";
            return nullptr;
        }
        named = *entry;
    }
    const std::string label = dir_path == "." ? "" : dir_path.back() == '/' ? dir_path : dir_path + "/";
    ReadFiles read = [dir](const std::vector<std::string>& paths, std::size_t most, bool whole) {
        return read_entries(*dir, paths, most, whole);
    };
    return make_source(path, label, dir->index.names, std::move(read), false, std::move(notes), named, error);
}

}  // namespace

std::optional<ArchiveBytes> archive_file(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = cannot_read(errno);
        if (fd >= 0) close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        close(fd);
        return std::nullopt;
    }
    const std::shared_ptr<const int> held(new int(fd), [](const int* f) {
        close(*f);
        delete f;
    });
    ArchiveBytes bytes;
    bytes.size = st.st_size;
    bytes.read_at = [held](std::int64_t at, std::uint8_t* to, std::size_t count) -> std::int64_t {
        for (;;) {
            const ssize_t n = pread(*held, to, count, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    };
    return bytes;
}

std::unique_ptr<Source> open_source(const std::string& path, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = path + ": " + cannot_read(errno);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) return directory_source(path, path, {}, error);
    if (is_archive_name(path)) {
        std::optional<ArchiveBytes> bytes = archive_file(path, error);
        if (!bytes) {
            error = path + ": " + error;
            return nullptr;
        }
        return archive_source(path, *bytes, error);
    }
    return directory_source(path, directory_of(path), name_of(path), error);
}

}  // namespace view
