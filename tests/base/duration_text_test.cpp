/*
 * Pins the exact text FormatDuration gives for each duration in a table.
 */
#include "base/duration_text.h"

#include <gtest/gtest.h>

namespace dz {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, ReadsLikeALogLineToTheMillisecond) {
  const struct {
    std::chrono::nanoseconds duration;
    const char* text;
  } cases[] = {
      {0ns, "0s"},          {-5s, "0s"},      {999us, "0s"},       {300ms, "300ms"},
      {1s, "1s"},           {1500ms, "1.5s"}, {1834ms, "1.834s"},  {2min, "2m0s"},
      {61250ms, "1m1.25s"}, {5min, "5m0s"},   {1h + 5s, "1h0m5s"}, {1h + 2min + 3500ms, "1h2m3.5s"},
  };
  // 61250ms gives 1m1.25s: zeros at the fraction's end go, but 2min keeps its 0s.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.duration), c.text) << c.text;
}

}  // namespace
}  // namespace dz
