// Files from the disk for the program's start: whole reads and names
// matched regardless of case.
#include "files.h"

#include <cstdio>

#include <dirent.h>
#include <sys/stat.h>

#include "kiss/formats.h"

namespace view {

namespace {

bool is_regular(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::vector<unsigned char>> read_whole(const std::string& path) {
    if (!is_regular(path)) return std::nullopt;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    size_t n = 0;
    bool too_long = false;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (bytes.size() + n > largest_file) {
            too_long = true;
            break;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || too_long) return std::nullopt;
    return bytes;
}

std::optional<std::string> entry_named(const std::string& dir, std::string_view name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string_view::npos)
        return std::nullopt;
    std::string exact = dir + "/" + std::string(name);
    if (is_regular(exact)) return exact;
    DIR* d = opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = readdir(d)) {
        std::string_view entry = e->d_name;
        if (!kiss::same_name(entry, name)) continue;
        if (!is_regular(dir + "/" + std::string(entry))) continue;
        if (!best || entry < *best) best = std::string(entry);
    }
    closedir(d);
    if (!best) return std::nullopt;
    return dir + "/" + *best;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace view
