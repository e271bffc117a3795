#include "cli/open_file_limit.h"

namespace dz::cli {

// Windows sets no per-process limit on sockets that a raised limit could lift.
void RaiseOpenFileLimit() {}

}  // namespace dz::cli
