#include "session/user.h"

#include <gtest/gtest.h>

namespace dz::session {
namespace {

TEST(ParseAuth, SplitsAtTheFirstColon) {
  const struct {
    const char* auth;
    const char* user;
    const char* password;
  } cases[] = {
      {"", "", ""},          {"user", "", ""},          {":", "", ""},
      {"user:", "user", ""}, {":secret", "", "secret"}, {"user:pa:ss:", "user", "pa:ss:"},
  };
  for (const auto& c : cases) {
    const auto [user, password] = ParseAuth(c.auth);
    EXPECT_EQ(user, c.user) << c.auth;
    EXPECT_EQ(password, c.password) << c.auth;
  }
}

}  // namespace
}  // namespace dz::session
