#include "cli/open_file_limit_choice.h"

#include <gtest/gtest.h>

namespace dz::cli {
namespace {

// Linux bounds a process by its hard limit alone; macOS refuses a soft limit
// above OPEN_MAX (10240) even when the hard limit is unlimited, and a refused
// request would leave the soft limit at its default of 256.
TEST(SoftFileLimitToAskFor, TheHardLimitCappedByUsAndByTheSystem) {
  constexpr std::uint64_t kOpenMax = 10240;
  const struct {
    std::uint64_t soft, hard, system_most;
    std::optional<std::uint64_t> asked;
  } cases[] = {
      {1024, 1048576, kNoFileLimit, 65536},
      {1024, kNoFileLimit, kNoFileLimit, 65536},
      {1024, 4096, kNoFileLimit, 4096},
      {4096, 4096, kNoFileLimit, std::nullopt},
      {kNoFileLimit, kNoFileLimit, kNoFileLimit, std::nullopt},
      {256, kNoFileLimit, kOpenMax, kOpenMax},
      {256, 1048576, kOpenMax, kOpenMax},
      {256, 5000, kOpenMax, 5000},
      {20000, kNoFileLimit, kOpenMax, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SoftFileLimitToAskFor(c.soft, c.hard, c.system_most), c.asked)
        << c.soft << " " << c.hard << " " << c.system_most;
  }
}

}  // namespace
}  // namespace dz::cli
