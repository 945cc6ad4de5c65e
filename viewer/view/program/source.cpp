// A doll read from any source: its configuration found by name, the files
// its lines name looked up in the configuration's folder and read within
// the doll's budget; and the source of files handed over in memory.
#include "source.h"

#include <algorithm>

#include "kiss/problems.h"

namespace view {

namespace {

std::string in_folder(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// How a file is named in messages: a configuration as it was given, else inside its source.
std::string label_of(const Source& source, const std::string& path) {
    if (name_of(source.path) == path) return source.path;
    return source.label + path;
}

const Names* folder_named(const Source& source, const std::string& folder) {
    const auto found = source.folders.find(folder);
    return found == source.folders.end() ? nullptr : &found->second;
}

// The file a path names exactly, in its folder.
bool holds(const Source& source, const std::string& path) {
    const Names* names = folder_named(source, folder_of(path));
    return names && std::binary_search(names->names.begin(), names->names.end(), name_of(path));
}

// The configuration a name picks: its path, else its path or its last name
// in another case among the configurations, the first in name order, else
// a file at the top named so in any case.
std::optional<std::string> configuration_path(const Source& source, const std::string& cnf) {
    if (holds(source, cnf)) return cnf;
    for (const auto& path : source.cnfs) {
        if (kiss::same_name(path, cnf)) return path;
    }
    for (const auto& path : source.cnfs) {
        if (kiss::same_name(name_of(path), cnf)) return path;
    }
    if (const Names* top = folder_named(source, "")) return find_name(*top, cnf);
    return std::nullopt;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string reason(const std::string& error) { return error == "missing" ? "cannot be read: missing" : error; }

// The paths of the files a configuration's lines name that its folder holds.
std::vector<std::string> named_files(std::string_view text, const Names& index, const std::string& folder) {
    const kiss::Read<kiss::Config> config = kiss::read_config(text);
    std::vector<std::string> wanted;
    if (!config.value) return wanted;
    std::vector<std::string> named = config.value->palettes;
    for (const auto& line : config.value->cels) named.push_back(line.file);
    for (const auto& name : named) {
        if (const auto found = find_name(index, name)) wanted.push_back(in_folder(folder, *found));
    }
    return wanted;
}

std::size_t bytes_held(const Unpacked& files) {
    std::size_t held = 0;
    for (const auto& [path, bytes] : files) held += bytes.value ? bytes.value->size() : 0;
    return held;
}

// The bytes of one file handed over, as a read from a disk would take them.
kiss::Read<std::vector<std::uint8_t>> take(const std::vector<std::uint8_t>& file, std::size_t most, bool whole) {
    if (whole) {
        if (file.size() > most) return {std::nullopt, "longer than " + size_text(most)};
        return {file, {}};
    }
    const std::size_t head = std::min(file.size(), kiss::header_bytes);
    const std::size_t used = std::max(kiss::bytes_used({file.data(), head}), head);
    if (used > most) return {std::nullopt, "past the doll's " + size_text(kiss::max_doll_bytes)};
    const auto end = file.begin() + static_cast<std::ptrdiff_t>(std::min(used, file.size()));
    return {std::vector<std::uint8_t>(file.begin(), end), {}};
}

}  // namespace

std::unique_ptr<Source> make_source(const std::string& path, const std::string& label, std::vector<std::string> paths,
                                    ReadFiles read, bool one_pass, std::vector<std::string> notes,
                                    const std::string& named, std::string& error) {
    auto source = std::make_unique<Source>();
    source->path = path;
    source->label = label;
    source->one_pass = one_pass;
    source->read = std::move(read);
    source->notes = std::move(notes);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::map<std::string, std::vector<std::string>> by_folder;
    for (const auto& file : paths) {
        if (is_configuration_name(file)) source->cnfs.push_back(file);
        by_folder[folder_of(file)].push_back(name_of(file));
    }
    for (auto& [folder, names] : by_folder) source->folders.emplace(folder, index_names(std::move(names)));
    if (!named.empty()) {
        if (!holds(*source, named)) {
            error = path + ": cannot be read: missing";
            return nullptr;
        }
        source->first = named;
    } else if (source->cnfs.empty()) {
        error = path + ": holds no .cnf file";
        return nullptr;
    } else {
        source->first = source->cnfs.front();
    }
    return source;
}

std::unique_ptr<Source> memory_source(const std::string& path, FileList&& files, std::string& error) {
    std::vector<std::string> paths;
    auto held = std::make_shared<std::map<std::string, std::vector<std::uint8_t>>>();
    for (auto& file : files) {
        if (held->try_emplace(file.first, std::move(file.second)).second) paths.push_back(file.first);
    }
    ReadFiles read = [held](const std::vector<std::string>& wanted, std::size_t most, bool whole) {
        Unpacked out;
        std::size_t taken = 0;
        for (const auto& file : wanted) {
            const auto found = held->find(file);
            if (found == held->end()) {
                out.emplace(file, kiss::Read<std::vector<std::uint8_t>>{std::nullopt, "missing"});
                continue;
            }
            auto bytes = take(found->second, most - taken, whole);
            if (bytes.value) taken += bytes.value->size();
            out.emplace(file, std::move(bytes));
        }
        return out;
    };
    return make_source(path, path + ": ", std::move(paths), std::move(read), false, {}, {}, error);
}

std::vector<std::string> configurations(const Source& source) { return source.cnfs; }

std::string first_configuration(const Source& source) { return source.first; }

std::optional<kiss::Doll> load_doll(const Source& source, const std::string& cnf, std::string& error) {
    const std::optional<std::string> path = configuration_path(source, cnf);
    if (!path) {
        error = label_of(source, cnf) + ": cannot be read: missing";
        return std::nullopt;
    }
    const std::string label = label_of(source, *path);
    Unpacked read = source.read({*path}, largest_config, true);
    const auto& text = read[*path];
    if (!text.value) {
        error = label + ": " + reason(text.error);
        return std::nullopt;
    }
    const std::string folder = folder_of(*path);
    const Names& index = source.folders.at(folder);
    // From one pass, the files it names are read together and held beside
    // the doll, so they count against its budget; else each as it is asked for.
    Unpacked files;
    if (source.one_pass) {
        files = source.read(named_files(as_text(*text.value), index, folder),
                            kiss::max_doll_bytes - text.value->size(), false);
    }
    const kiss::Fetch fetch = [&](std::string_view name, std::size_t most) -> kiss::Read<std::vector<std::uint8_t>> {
        const auto found = find_name(index, name);
        if (!found) return {std::nullopt, "missing"};
        const std::string file = in_folder(folder, *found);
        if (source.one_pass) {
            const auto read_before = files.find(file);
            if (read_before == files.end()) return {std::nullopt, "missing"};
            return read_before->second;
        }
        return std::move(source.read({file}, most, false)[file]);
    };
    kiss::Read<kiss::Doll> doll = kiss::assemble(as_text(*text.value), fetch, kiss::max_doll_bytes, bytes_held(files));
    if (!doll.value) {
        error = label + ": " + (doll.error.empty() ? "holds no set" : doll.error);
        return std::nullopt;
    }
    for (const auto& note : source.notes) kiss::note_problem(doll.value->problems, note);
    return std::move(doll.value);
}

}  // namespace view
