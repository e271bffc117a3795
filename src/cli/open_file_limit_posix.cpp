/*
 * Raises this process's own descriptor limit: getrlimit reads the current pair,
 * SoftFileLimitToAskFor picks the target, and setrlimit writes back the new soft value.
 */
#include <sys/resource.h>

#include "cli/open_file_limit.h"
#include "cli/open_file_limit_choice.h"
#include "cli/system_file_limit_posix.h"

namespace dz::cli {
namespace {

// Maps the platform's RLIM_INFINITY to kNoFileLimit, so an unlimited value is the largest in later
// comparisons.
std::uint64_t FromRlim(rlim_t value) {
  return value == RLIM_INFINITY ? kNoFileLimit : static_cast<std::uint64_t>(value);
}

}  // namespace

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const auto wanted = SoftFileLimitToAskFor(FromRlim(limit.rlim_cur), FromRlim(limit.rlim_max),
                                            SystemMostOpenFiles());
  if (!wanted) return;
  // Only rlim_cur changes; rlim_max goes back as it was read.
  limit.rlim_cur = static_cast<rlim_t>(*wanted);
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace dz::cli
