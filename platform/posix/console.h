// Set-up and tear-down of the POSIX console layer.
#pragma once

namespace posix_console {

// Looks at descriptors 0 and 1 and, for a terminal, at the locale's
// character set `codeset` (nl_langinfo(CODESET)).
void start(const char* codeset);

// Writes out what is held and releases the conversion.
void finish();

}  // namespace posix_console
