#include "session/fingerprint.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace dz::session {
namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(FingerprintKey, Md5AsColonSeparatedLowerCaseHexPairs) {
  // Known MD5 digests.
  EXPECT_EQ(FingerprintKey(Bytes("")), "d4:1d:8c:d9:8f:00:b2:04:e9:80:09:98:ec:f8:42:7e");
  EXPECT_EQ(FingerprintKey(Bytes("abc")), "90:01:50:98:3c:d2:4f:b0:d6:96:3f:7d:28:e1:7f:72");
  const std::vector<uint8_t> blob = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 0xff};
  EXPECT_EQ(FingerprintKey(blob).size(), 47u);
}

}  // namespace
}  // namespace dz::session
