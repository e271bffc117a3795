#include <limits.h>

#include "cli/system_file_limit_posix.h"

namespace dz::cli {

// setrlimit fails with EINVAL above the kernel's per-process maximum, which
// is never below OPEN_MAX; RLIM_INFINITY, macOS's usual hard limit, is refused too.
// libcurl's select waits on descriptors below OPEN_MAX too: macos/build-deps.sh
// builds it with fd_sets that large.
std::uint64_t SystemMostOpenFiles() { return OPEN_MAX; }

}  // namespace dz::cli
