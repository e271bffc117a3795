#include "cli/open_file_limit.h"

#include <sys/resource.h>

namespace dz::cli {
namespace {

// Far beyond what one workstation's tools open, and small enough for any kernel.
constexpr rlim_t kMaxOpenFiles = 65536;

}  // namespace

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kMaxOpenFiles
                            ? kMaxOpenFiles
                            : limit.rlim_max;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace dz::cli
