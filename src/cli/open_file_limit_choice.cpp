#include "cli/open_file_limit_choice.h"

#include <algorithm>

namespace dz::cli {
namespace {

// Far beyond what one workstation's tools open, and small enough for any kernel.
constexpr std::uint64_t kMaxOpenFiles = 65536;

}  // namespace

std::optional<std::uint64_t> SoftFileLimitToAskFor(std::uint64_t soft, std::uint64_t hard,
                                                   std::uint64_t system_most) {
  const std::uint64_t wanted = std::min({hard, kMaxOpenFiles, system_most});
  if (soft >= wanted) return std::nullopt;
  return wanted;
}

}  // namespace dz::cli
