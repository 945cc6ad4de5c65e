// PNG output through libpng, row by row into a file of its own beside the
// target, which takes the target's place only when it is whole.
#include "png_file.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"

namespace view {

namespace {

// Why the target may not be written or replaced; empty when it may.
std::string refusal(const std::string& path, Existing existing) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? std::string() : std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (existing == Existing::keep) return "exists already";
    // A file nobody may write is kept even from a user who could write it anyway.
    if ((st.st_mode & 0222) == 0) return "is read-only";
    if (access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    return {};
}

// The mode a new file gets: the replaced file's, else what the umask leaves.
mode_t mode_for(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Where libpng's bytes go, and the first error writing them.
struct Sink {
    int fd = -1;
    int error = 0;
};

void write_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    while (size > 0 && sink->error == 0) {
        const ssize_t n = write(sink->fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sink->error = n < 0 ? errno : ENOSPC;
            return;
        }
        data += n;
        size -= static_cast<png_size_t>(n);
    }
}

void flush_nothing(png_structp /*png*/) {}

// libpng's errors end the write where it stands, back in encode().
[[noreturn]] void jump_back(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }
void ignore_warning(png_structp /*png*/, png_const_charp /*message*/) {}

enum class Encoded { whole, failed, stopped };

// Holds nothing that a jump back from libpng's error would leave unfreed.
Encoded encode(Sink& sink, const std::uint8_t* rgba, int width, int height, int stride,
               const std::atomic<bool>& stop) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jump_back, ignore_warning);
    if (png == nullptr) return Encoded::failed;
    png_infop info = png_create_info_struct(png);
    // NOLINTNEXTLINE(cert-err52-cpp): libpng reports its errors only by a jump
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return Encoded::failed;
    }
    png_set_write_fn(png, &sink, write_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    Encoded result = Encoded::whole;
    for (int y = 0; y < height && result == Encoded::whole; ++y) {
        if (stop.load(std::memory_order_relaxed)) {
            result = Encoded::stopped;
        } else {
            // libpng takes rows as writable, and only reads them.
            png_write_row(png, const_cast<png_bytep>(rgba + static_cast<std::ptrdiff_t>(y) * stride));
            if (sink.error != 0) result = Encoded::failed;
        }
    }
    if (result == Encoded::whole) png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return result == Encoded::whole && sink.error != 0 ? Encoded::failed : result;
}

}  // namespace

std::string write_hidden_png(const std::string& path, const std::uint8_t* rgba, int width, int height,
                             int stride, const std::atomic<bool>& stop, std::string& why) {
    const std::string dir = directory_of(path);
    // The hidden file's name stays within the longest a name may be, however long the target's.
    std::string hidden = (dir == "/" ? "" : dir) + "/." + name_of(path).substr(0, 200) + ".XXXXXX";
    std::vector<char> name(hidden.begin(), hidden.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot be written: ") + std::strerror(errno);
        return {};
    }
    hidden = name.data();
    fchmod(fd, mode_for(path));
    Sink sink{fd};
    const Encoded encoded = encode(sink, rgba, width, height, stride, stop);
    const int closed = close(fd) == 0 ? 0 : errno;
    if (encoded == Encoded::whole && closed == 0) return hidden;
    unlink(hidden.c_str());
    const int err = sink.error != 0 ? sink.error : closed != 0 ? closed : ENOMEM;
    why = encoded == Encoded::stopped ? "stopped" : std::string("cannot be written: ") + std::strerror(err);
    return {};
}

bool publish_png(const std::string& hidden, const std::string& path, Existing existing, std::string& why) {
    const auto fail = [&why]() {
        why = std::string("cannot be written: ") + std::strerror(errno);
        return false;
    };
    if (existing == Existing::replace) return std::rename(hidden.c_str(), path.c_str()) == 0 || fail();
    // link() fails rather than replace what is there; a file system without
    // links may still rename without replacing.
    if (link(hidden.c_str(), path.c_str()) == 0) {
        unlink(hidden.c_str());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return fail();
    return renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 || fail();
}

bool write_png(const std::string& path, const std::uint8_t* rgba, int width, int height, int stride,
               std::string* why, Existing existing) {
    std::string reason = refusal(path, existing);
    if (reason.empty()) {
        const std::atomic<bool> never{false};
        const std::string hidden = write_hidden_png(path, rgba, width, height, stride, never, reason);
        if (!hidden.empty() && publish_png(hidden, path, existing, reason)) return true;
        if (!hidden.empty()) unlink(hidden.c_str());
    }
    if (why) *why = reason;
    return false;
}

}  // namespace view
