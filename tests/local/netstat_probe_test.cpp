/*
 * Feeds fixed netstat lines to NetstatShowsPort and compares its answer with the expected one,
 * once for each address form. Both tests pass their table through one helper that asks about port
 * 5037. Each table also holds a line in the other form's notation, which must not match.
 */
#include "local/netstat_probe.h"

#include <gtest/gtest.h>

#include <vector>

namespace dz::local {
namespace {

struct NetstatCase {
  const char* output;
  bool taken;
};

// A failed row prints its netstat text and the remaining rows still run.
void ExpectTaken(NetstatAddressForm form, const std::vector<NetstatCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(NetstatShowsPort(c.output, 5037, form), c.taken) << c.output;
}

// Linux, and Windows alike: "address:port".
TEST(NetstatProbe, AColonThePortAndASpaceMeanTaken) {
  ExpectTaken(
      NetstatAddressForm::kColonPort,
      {
          {"tcp        0      0 127.0.0.1:5037          0.0.0.0:*               LISTEN\n", true},
          {"tcp6       0      0 :::5037                 :::*                    LISTEN\n", true},
          {"tcp        0      0 127.0.0.1:50370         0.0.0.0:*               LISTEN\n", false},
          {"tcp        0      0 10.0.0.2:41000          10.0.0.9:5037 ESTABLISHED\n", true},
          {"  TCP    127.0.0.1:5037         0.0.0.0:0              LISTENING\n", true},
          {"tcp4       0      0  127.0.0.1.5037         *.*                    LISTEN\n", false},
          {"unix  2      [ ACC ]     STREAM     LISTENING     5037 /run/x\n", false},
          {"", false},
      });
}

// macOS: "address.port", "*.port" for any address.
TEST(NetstatProbe, ADotThePortAndASpaceMeanTakenOnMacOS) {
  // "*.15037" fails because a 1, not the dot, stands before 5037.
  ExpectTaken(
      NetstatAddressForm::kDotPort,
      {
          {"tcp4       0      0  127.0.0.1.5037         *.*                    LISTEN\n", true},
          {"tcp46      0      0  *.5037                 *.*                    LISTEN\n", true},
          {"tcp6       0      0  ::1.5037               *.*                    LISTEN\n", true},
          {"tcp4       0      0  127.0.0.1.41000        127.0.0.1.5037         ESTABLISHED\n",
           true},
          {"tcp4       0      0  127.0.0.1.50370        *.*                    LISTEN\n", false},
          {"udp4       0      0  *.15037                *.*\n", false},
          {"tcp        0      0 127.0.0.1:5037          0.0.0.0:*               LISTEN\n", false},
          {"", false},
      });
}

}  // namespace
}  // namespace dz::local
