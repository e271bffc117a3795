#pragma once

// Where log lines go. A Windows console shows UTF-8 bytes in its own code page,
// so each platform writes them its way (standard_error_posix.cpp,
// standard_error_windows.cpp).

#include <string_view>

namespace dz {

// Writes `text` whole to standard error, unbuffered. A failed write (a pipe
// whose reader has gone, a full disk) is dropped, as there is nowhere left to
// report it, and every later one too: the run goes on without its log.
void WriteStandardError(std::string_view text);

}  // namespace dz
