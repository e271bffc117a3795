// The client's authentication against OpenSSH's sshd.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "connection_fake_transport.h"
#include "ssh/client.h"
#include "sshd_harness_posix.h"

namespace dz::ssh {
namespace {

using testing::RunBounded;

// Checks that the client gives up with a clear error when a real sshd offers no method that the
// client's password could be used for.
TEST(ConnectionSshd, NoMethodLeftWhenPasswordsAreOff) {
  dz::testing::SshdHarness sshd({"PasswordAuthentication no", "KbdInteractiveAuthentication no"});
  // A machine where sshd cannot be run skips the test instead of failing it.
  if (!sshd.Usable()) GTEST_SKIP() << sshd.SkipReason();
  asio::io_context io;
  RunBounded(io, [&]() -> asio::awaitable<void> {
    ClientSettings settings;
    settings.password = "pw";
    // sshd insists on a protocol 2.0 identification line.
    settings.client_version = "SSH-2.0-dztest";
    settings.host_key_check = [](std::span<const std::uint8_t>) { return Ok(); };
    auto handshake = co_await Handshake(sshd.Connect(io), settings);
    EXPECT_FALSE(handshake.ok());
    if (handshake.ok()) co_return;
    // A password is set, yet only "none" is listed: the client does not try a method that the
    // server has not offered.
    EXPECT_EQ(handshake.error().Text(),
              "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none], no "
              "supported methods remain")
        << sshd.Log();
  }());
}

}  // namespace
}  // namespace dz::ssh
