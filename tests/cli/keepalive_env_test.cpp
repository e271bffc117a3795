#include "cli/keepalive_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/environment.h"

namespace dz::cli {
namespace {

using namespace std::chrono_literals;

TEST(KeepaliveFromEnvironment, OverridesTheDefaultOrRefusesWhatIsNoDuration) {
  const struct {
    std::optional<std::string> value;
    std::optional<std::chrono::milliseconds> interval;  // empty: refused
    std::string refusal = "";                           // after the quoted value
  } cases[] = {
      {std::nullopt, 15s},
      {"", 15s},
      {"0", 0ms},
      {"2s", 2s},
      {"500ms", 500ms},
      {"1m30s", 90s},
      {"soon", std::nullopt},
      {"-1s", std::nullopt},
      {"24h", 24h},
      {"24h0m1s", std::nullopt, ": longer than 24h"},
      {"2562047h", std::nullopt, ": longer than 24h"},
  };
  for (const auto& c : cases) {
    if (c.value) {
      dz::testing::SetEnv(kKeepaliveVariable, c.value->c_str());
    } else {
      dz::testing::UnsetEnv(kKeepaliveVariable);
    }
    const auto interval = KeepaliveFromEnvironment(15s);
    const std::string label = c.value.value_or("(unset)");
    if (c.interval) {
      ASSERT_TRUE(interval) << label;
      EXPECT_EQ(*interval, *c.interval) << label;
    } else {
      ASSERT_FALSE(interval) << label;
      EXPECT_EQ(interval.error().Text(),
                "Invalid DAZEZAR_KEEPALIVE value \"" + *c.value + "\"" + c.refusal);
    }
  }
  dz::testing::UnsetEnv(kKeepaliveVariable);
}

}  // namespace
}  // namespace dz::cli
