// libarchive's calls that the viewer makes, loaded from its library when a
// set kept as an archive is first read rather than at every start: the
// library and what it needs take about a millisecond to load, which a set
// kept in a directory never uses. Each call here finds its own in the
// library once and passes its arguments on.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// The library, loaded at the first call; null when it cannot be.
void* library() {
    static void* const handle = dlopen(KISSMENU_ARCHIVE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// The library's own `name`. Every call but archive_read_new comes after a
// reader was made, so the library is there; a call it lacks ends the program.
void* symbol(const char* name) {
    if (!library()) {
        std::fprintf(stderr, "kissmenu-view: %s cannot be loaded for %s\n", KISSMENU_ARCHIVE_LIBRARY, name);
        std::abort();
    }
    void* found = dlsym(library(), name);
    if (!found) {
        std::fprintf(stderr, "kissmenu-view: %s has no %s\n", KISSMENU_ARCHIVE_LIBRARY, name);
        std::abort();
    }
    return found;
}

// Calls the library's function of the name, as typed as `self`.
template <auto self, typename... Args>
decltype(auto) forward(const char* name, Args... args) {
    static const auto real = reinterpret_cast<decltype(self)>(symbol(name));
    return real(args...);
}

}  // namespace

extern "C" {

// No reader, as when memory runs out, where the library is not there.
struct archive* archive_read_new() {
    if (!library()) return nullptr;
    return forward<archive_read_new>("archive_read_new");
}
int archive_read_free(struct archive* a) { return forward<archive_read_free>("archive_read_free", a); }
int archive_read_support_format_lha(struct archive* a) {
    return forward<archive_read_support_format_lha>("archive_read_support_format_lha", a);
}
int archive_read_support_format_zip(struct archive* a) {
    return forward<archive_read_support_format_zip>("archive_read_support_format_zip", a);
}
int archive_read_set_options(struct archive* _a, const char* opts) {
    return forward<archive_read_set_options>("archive_read_set_options", _a, opts);
}
int archive_read_set_callback_data(struct archive* a, void* data) {
    return forward<archive_read_set_callback_data>("archive_read_set_callback_data", a, data);
}
int archive_read_set_read_callback(struct archive* a, archive_read_callback* callback) {
    return forward<archive_read_set_read_callback>("archive_read_set_read_callback", a, callback);
}
int archive_read_set_skip_callback(struct archive* a, archive_skip_callback* callback) {
    return forward<archive_read_set_skip_callback>("archive_read_set_skip_callback", a, callback);
}
int archive_read_set_seek_callback(struct archive* a, archive_seek_callback* callback) {
    return forward<archive_read_set_seek_callback>("archive_read_set_seek_callback", a, callback);
}
int archive_read_open1(struct archive* a) { return forward<archive_read_open1>("archive_read_open1", a); }
int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
    return forward<archive_read_next_header>("archive_read_next_header", a, entry);
}
la_ssize_t archive_read_data(struct archive* a, void* buffer, size_t size) {
    return forward<archive_read_data>("archive_read_data", a, buffer, size);
}
int archive_format(struct archive* a) { return forward<archive_format>("archive_format", a); }
la_int64_t archive_filter_bytes(struct archive* a, int filter) {
    return forward<archive_filter_bytes>("archive_filter_bytes", a, filter);
}
// The reason written out here, as the library's own takes no list of
// arguments (its parameters named as the header names them).
void archive_set_error(struct archive* a, int _err, const char* fmt, ...) {
    char reason[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(reason, sizeof reason, fmt, args);
    va_end(args);
    forward<archive_set_error>("archive_set_error", a, _err, "%s", static_cast<const char*>(reason));
}
const char* archive_error_string(struct archive* a) {
    return forward<archive_error_string>("archive_error_string", a);
}
const char* archive_entry_pathname(struct archive_entry* entry) {
    return forward<archive_entry_pathname>("archive_entry_pathname", entry);
}
__LA_MODE_T archive_entry_filetype(struct archive_entry* entry) {
    return forward<archive_entry_filetype>("archive_entry_filetype", entry);
}
int archive_entry_size_is_set(struct archive_entry* entry) {
    return forward<archive_entry_size_is_set>("archive_entry_size_is_set", entry);
}

}  // extern "C"
