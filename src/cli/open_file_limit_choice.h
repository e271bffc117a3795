#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace dz::cli {

// An unlimited soft or hard limit, whatever the platform's own value for it.
inline constexpr std::uint64_t kNoFileLimit = std::numeric_limits<std::uint64_t>::max();

// The soft limit on open descriptors to ask for: the hard limit, capped at
// kMaxOpenFiles and at `system_most`, the most the system lets a process ask
// for (kNoFileLimit where only the hard limit bounds it). Nothing when the
// soft limit is that high already.
std::optional<std::uint64_t> SoftFileLimitToAskFor(std::uint64_t soft, std::uint64_t hard,
                                                   std::uint64_t system_most);

}  // namespace dz::cli
