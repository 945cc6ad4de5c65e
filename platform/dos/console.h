// Set-up of the DOS console layer.
#pragma once

namespace dos_console {

// Asks DOS whether standard input and output are devices or files.
void start();

}  // namespace dos_console
