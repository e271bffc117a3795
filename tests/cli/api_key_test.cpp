#include "cli/api_key.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace dz::cli {
namespace {

// A key source longer than the bound is refused, not cut: a cut key would go
// out as the account's token. Line ends after the key do not count.
TEST(ResolveApiKey, RefusesASourceLongerThanTheBound) {
  testing::TempDir dir;
  constexpr std::size_t kBound = 64 * 1024;
  const struct {
    const char* name;
    std::string content;
    bool from_input;
    std::string error;  // empty: the key is read whole
  } cases[] = {
      {"at the bound", std::string(kBound, 'k'), false, ""},
      {"at the bound, then a line end", std::string(kBound, 'k') + "\r\n", false, ""},
      {"a byte over", std::string(kBound + 1, 'k'), false,
       "Unable to read the API key from " + dir / "key" + ": longer than 65536 bytes"},
      {"far over, from standard input", std::string(1330 * 1000, 'k'), true,
       "Unable to read the API key from standard input: longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir / "key", std::ios::binary) << c.content;
    std::FILE* input = std::fopen((dir / "key").c_str(), "rb");
    ASSERT_NE(input, nullptr);
    Result<std::string> key =
        ResolveApiKey(c.from_input ? "-" : "@" + dir / "key", std::nullopt, input, std::nullopt);
    std::fclose(input);
    if (c.error.empty()) {
      ASSERT_TRUE(key) << key.error().Text();
      EXPECT_EQ(*key, std::string(kBound, 'k'));
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace dz::cli
