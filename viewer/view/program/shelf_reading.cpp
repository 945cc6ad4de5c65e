// A step of configuration read on a thread whose signals are blocked; a
// pipe tells the viewer's loop when it has ended.
#include "shelf_reading.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace view {

// What the thread shares with the shelf; whichever lets go of it last
// closes the pipe, so that the thread never writes to a closed one.
struct Reading {
    const Source* source = nullptr;
    std::vector<std::pair<std::size_t, std::string>> order;   // the configurations to try, in turn
    int ended[2] = {-1, -1};                                   // written once it has ended
    std::atomic<bool> done{false};
    std::optional<std::pair<std::size_t, kiss::Doll>> read;    // what it came to
    std::string note;                                          // what could not be read on the way

    Reading() = default;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading() {
        for (int fd : ended) {
            if (fd >= 0) close(fd);
        }
    }
};

namespace {

void read_aside(const std::shared_ptr<Reading>& r) {
    r->read = read_first(*r->source, r->order, r->note);
    r->done.store(true, std::memory_order_release);
    const char done = 1;
    while (write(r->ended[1], &done, 1) < 0 && errno == EINTR) {
    }
}

// The thread starts with every signal blocked: the signals stay with the loop.
bool start_thread(const std::shared_ptr<Reading>& r) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool started = true;
    try {
        std::thread(read_aside, r).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

}  // namespace

bool begin_step(Shelf& shelf, std::size_t steps) {
    if (shelf.reading) return false;
    auto r = std::make_shared<Reading>();
    r->source = shelf.source;
    r->order = step_order(shelf, steps);
    if (r->order.empty() || pipe2(r->ended, O_CLOEXEC) != 0 || !start_thread(r)) return false;
    shelf.reading = std::move(r);
    return true;
}

int reading_descriptor(const Shelf& shelf) { return shelf.reading ? shelf.reading->ended[0] : -1; }

bool reading(const Shelf& shelf) { return shelf.reading != nullptr; }

bool finish_step(Shelf& shelf, std::int64_t now_ms, kiss::Effects& opened, std::string& note) {
    if (!shelf.reading || !shelf.reading->done.load(std::memory_order_acquire)) return false;
    const std::shared_ptr<Reading> r = std::move(shelf.reading);
    note = r->note;
    if (!r->read) return false;
    show_configuration(shelf, r->read->first, std::move(r->read->second), now_ms, opened);
    return true;
}

}  // namespace view
