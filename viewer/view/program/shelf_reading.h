// The next configuration of a set read on a thread of its own, so that keys
// and signals are heard while a large archive is read. POSIX threads and
// pipes; the shelf itself (shelf.h) knows none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kiss/fkiss.h"
#include "shelf.h"

namespace view {

// Starts reading a step of `steps` (as step_configuration() tries them) on
// a thread that reads the source alone. False when there is no other
// configuration, a step is being read already, or no thread can start.
bool begin_step(Shelf& shelf, std::size_t steps);

// While a step is read, a descriptor that becomes readable when it is; else -1.
int reading_descriptor(const Shelf& shelf);

// Whether a step is being read. The reading is never waited for: the
// process ends without letting go of the source while it is.
bool reading(const Shelf& shelf);

// The step read, shown as show_configuration() shows it. False, with
// nothing changed, when none could be read (or it is still being read);
// `note` says what could not be read on the way.
bool finish_step(Shelf& shelf, std::int64_t now_ms, kiss::Effects& opened, std::string& note);

}  // namespace view
