/*
 * Checks the two rules for the proxy's port: how an index becomes a drawn port that skips the
 * reserved ones, and how a chosen port is refused when it is taken or out of range.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/format.h"
#include "local/android_attachment.h"

namespace dz::local {
namespace {

using asio::ip::tcp;

// The cases sit on both sides of each gap. With the first emulator port D above the first proxy
// port, index D - 2 has one skipped port below it and gives offset D - 2 + 1, just before the
// emulators.
TEST(AdbProxyPort, TheDrawLeavesOutTheAdbServersPorts) {
  const struct {
    int index;
    int port;
  } cases[] = {
      {0, kAdbProxyFirstPort},
      {kAdbServerPort - kAdbProxyFirstPort - 1, kAdbServerPort - 1},
      {kAdbServerPort - kAdbProxyFirstPort, kAdbServerPort + 1},
      {kEmulatorFirstPort - kAdbProxyFirstPort - 2, kEmulatorFirstPort - 1},
      {kEmulatorFirstPort - kAdbProxyFirstPort - 1, kEmulatorLastPort + 1},
      {kAdbProxyPortChoices - 1, kAdbProxyLastPort},
  };
  for (const auto& c : cases) EXPECT_EQ(AdbProxyPortAt(c.index), c.port) << c.index;
}

TEST(AdbProxyPort, AChosenPortIsCheckedAtStart) {
  asio::io_context io;
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  taken.listen();
  const int port = taken.local_endpoint().port();
  const Status in_use = CheckAdbProxyPort(port);
  ASSERT_FALSE(in_use);
  EXPECT_EQ(in_use.error().Text(), Sprintf("port %d is in use on 127.0.0.1", port));
  for (int out_of_range : {0, -1, 65536}) {
    const Status refused = CheckAdbProxyPort(out_of_range);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(),
              Sprintf("port %d is out of range: give one from 1 to 65535", out_of_range));
  }
  // Once released, the same number passes, so the refusal above came from the listener.
  taken.close();
  EXPECT_TRUE(CheckAdbProxyPort(port));
}

}  // namespace
}  // namespace dz::local
