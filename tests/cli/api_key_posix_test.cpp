#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "cli/api_key.h"
#include "support/temp_dir.h"

namespace dz::cli {
namespace {

// The user behind root: the one sudo names, or the real user of a
// set-user-ID program; nobody when the program runs with its user's rights.
TEST(ChooseKeyFileUser, TheUserRootRunsFor) {
  const struct {
    const char* name;
    unsigned real_uid, effective_uid;
    std::optional<std::string> sudo_uid, sudo_gid;
    std::optional<KeyFileUser> user;
  } cases[] = {
      {"sudo", 0, 0, "1000", "1001", KeyFileUser{1000, 1001}},
      {"root's own shell", 0, 0, std::nullopt, std::nullopt, std::nullopt},
      {"sudo by root", 0, 0, "0", "0", std::nullopt},
      {"sudo without a group", 0, 0, "1000", std::nullopt, std::nullopt},
      {"a malformed sudo user", 0, 0, "10x", "1001", std::nullopt},
      {"set-user-ID root", 501, 0, std::nullopt, std::nullopt, KeyFileUser{501, 20}},
      {"an ordinary user", 501, 501, "1000", "1001", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseKeyFileUser(c.real_uid, 20, c.effective_uid, c.sudo_uid, c.sudo_gid), c.user);
  }
}

// Under sudo, --apikey @FILE reads only what the user who ran sudo may read:
// a file that only root may read is not sent as a token.
TEST(ResolveApiKey, ReadsAKeyFileWithTheRightsOfTheUserBehindRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const KeyFileUser nobody{65534, 65534};
  const struct {
    const char* name;
    mode_t mode;
    std::optional<KeyFileUser> user;
    bool read;
  } cases[] = {
      {"readable by the user", 0644, nobody, true},
      {"root's only", 0600, nobody, false},
      {"root's only, read by root itself", 0600, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "key";
    std::ofstream(path) << "k-file\n";
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    Result<std::string> key = ResolveApiKey("@" + path, std::nullopt, stdin, c.user);
    if (c.read) {
      ASSERT_TRUE(key) << key.error().Text();
      EXPECT_EQ(*key, "k-file");
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().Text(),
                "Unable to read the API key from " + path + ": Permission denied");
    }
    // The process has its own rights back.
    EXPECT_EQ(::geteuid(), 0u);
    EXPECT_EQ(::getegid(), 0u);
  }
}

}  // namespace
}  // namespace dz::cli
