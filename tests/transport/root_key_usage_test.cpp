/*
 * Checks, case by case, that a root certificate counts as trusted for servers only when its usage
 * was readable and either covers all uses or lists server authentication exactly.
 */
#include "transport/root_key_usage.h"

#include <gtest/gtest.h>

namespace dz {
namespace {

TEST(RootKeyUsage, OnlyRootsAllowedToVouchForServersAreTrusted) {
  const std::string server = "1.3.6.1.5.5.7.3.1";
  const std::string client = "1.3.6.1.5.5.7.3.2";
  const std::string code_signing = "1.3.6.1.5.5.7.3.3";
  const struct {
    const char* what;
    // The last member means good for all uses. The unreadable case sets it too and must still be
    // rejected, so readability, the first member, takes precedence.
    RootKeyUsage usage;
    bool trusted;
  } cases[] = {
      {"no usage set: good for all uses", {true, {}, true}, true},
      {"an empty set of uses: good for none", {true, {}, false}, false},
      {"unreadable", {false, {}, true}, false},
      {"server authentication among others", {true, {client, server}, false}, true},
      {"restricted to other uses", {true, {client, code_signing}, false}, false},
      {"a prefix of server authentication is another use",
       {true, {"1.3.6.1.5.5.7.3"}, false},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrustedForServerAuthentication(c.usage), c.trusted) << c.what;
  }
}

}  // namespace
}  // namespace dz
