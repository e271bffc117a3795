/*
 * Reports no system ceiling, so only the hard limit applies.
 */
#include "cli/open_file_limit_choice.h"
#include "cli/system_file_limit_posix.h"

namespace dz::cli {

std::uint64_t SystemMostOpenFiles() { return kNoFileLimit; }

}  // namespace dz::cli
