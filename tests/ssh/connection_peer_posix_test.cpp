// The client against an independent SSH server (Go's x/crypto/ssh) over
// loopback TCP.

#include "connection_peer_posix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/tasks.h"
#include "connection_fake_transport.h"
#include "ssh/client.h"

namespace dz::ssh {
namespace {

using testing::Pending;
using testing::RunBounded;
using testing::SshPeer;

// Runs the client against a separate server process over loopback, so both ends of the protocol
// are not the same code. Each test starts its own SshPeer, checks that it got a port, then runs
// one coroutine under RunBounded that does the handshake and works on the resulting connection.
// Background coroutines on the same io_context refuse the server's requests while the test reads
// and writes channels. The last test carries many echo channels at once through repeated key
// exchanges.
constexpr char kChannelType[] = "revivod-eduziri";

ClientSettings Settings(std::string password = "pw") {
  ClientSettings settings;
  settings.password = std::move(password);
  settings.client_version = "SSH-revurur-o0.1-client";
  // Accepts whatever host key is presented, so these tests say nothing about host key checking.
  settings.host_key_check = [](std::span<const std::uint8_t>) { return Ok(); };
  return settings;
}

// Answers every request on the queue with failure, as the program does.
asio::awaitable<void> RefuseGlobalRequests(std::shared_ptr<Connection> connection) {
  while (auto request = co_await connection->NextGlobalRequest()) request->reply(false);
}
// The loop ends when NextRequest yields nothing. Taking the shared_ptr by value keeps the channel
// alive for as long as this background coroutine runs.
asio::awaitable<void> RefuseChannelRequests(std::shared_ptr<Channel> channel) {
  while (auto request = co_await channel->NextRequest()) request->reply(false);
}

// Everything the channel delivers until its end, and how it ended.
asio::awaitable<std::pair<std::string, error_code>> ReadAll(Channel& channel) {
  std::string out;
  char buffer[4096];
  for (;;) {
    auto [ec, n] = co_await channel.ReadSome(asio::buffer(buffer));
    // Appended before looking at ec, so bytes that arrive together with the end of the stream are
    // kept.
    out.append(buffer, n);
    if (ec) co_return std::pair{out, ec};
  }
}

// Text after the last newline is left out: "b\na\nc" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // Sorted so that the comparison does not depend on the order in which the server wrote its
  // lines; expected lists must be in sorted order too.
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ConnectionPeer, FullSessionAgainstGoServer) {
  SshPeer peer({});
  ASSERT_NE(peer.Port(), 0) << "sshpeer did not start";
  asio::io_context io;
  // The lambda's closure lives until RunBounded returns, which is what keeps the by-reference
  // captures valid while the coroutine is suspended.
  RunBounded(io, [&]() -> asio::awaitable<void> {
    auto handshake = co_await Handshake(peer.Connect(io), Settings());
    EXPECT_TRUE(handshake.ok()) << handshake.error().Text();
    // gtest's ASSERT macros use a plain return, which a coroutine may not contain, so each
    // precondition is an EXPECT followed by a co_return.
    if (!handshake.ok()) co_return;
    std::shared_ptr<Connection> connection = *handshake;
    Algorithms algorithms = connection->NegotiatedAlgorithms();
    EXPECT_EQ(algorithms.kex, "curve25519-sha256@libssh.org");
    EXPECT_EQ(algorithms.host_key, "ssh-ed25519");
    EXPECT_EQ(algorithms.cipher_client_to_server, "aes128-gcm@openssh.com");
    EXPECT_EQ(algorithms.cipher_server_to_client, "aes128-gcm@openssh.com");
    // Has to run before the report is read further down, which expects the server's keepalive to
    // have been answered with false.
    Spawn(io.get_executor(), RefuseGlobalRequests(connection));

    auto opened = co_await connection->OpenChannel(kChannelType);
    EXPECT_TRUE(opened.ok()) << opened.error().Text();
    if (!opened.ok()) co_return;
    std::shared_ptr<Channel> channel = *opened;
    Spawn(io.get_executor(), RefuseChannelRequests(channel));
    const std::string hello = "hello through the channel";
    auto [write_ec, written] = co_await channel->Write(asio::buffer(hello));
    EXPECT_FALSE(write_ec);
    std::string echoed;
    // A channel is a byte stream, so the echo may come back in several pieces; an error ends the
    // loop and the comparison below then fails.
    while (echoed.size() < hello.size()) {
      char buffer[64];
      auto [ec, n] = co_await channel->ReadSome(asio::buffer(buffer));
      echoed.append(buffer, n);
      if (ec) break;
    }
    EXPECT_EQ(echoed, hello);

    // A refused open must cost only that channel: the report channel is opened on the same
    // connection afterwards.
    auto refused = co_await connection->OpenChannel("refuse-me");
    EXPECT_FALSE(refused.ok());
    if (!refused.ok()) {
      EXPECT_EQ(refused.error().Text(), "ssh: rejected: connect failed (refused on purpose)");
    }

    // What the server saw of our answers to its own requests.
    auto report = co_await connection->OpenChannel("report");
    EXPECT_TRUE(report.ok());
    if (!report.ok()) co_return;
    auto [text, end] = co_await ReadAll(**report);
    EXPECT_EQ(end, asio::error::eof);
    // "ok=false err=<nil>" means that a reply arrived and said no, as opposed to the request
    // itself failing.
    EXPECT_EQ(Lines(text), (std::vector<std::string>{
                               "channel ping@test ok=false err=<nil>",
                               "global keepalive@test ok=false err=<nil>",
                               "server open refused: ssh: rejected: unknown channel type "
                               "(unknown channel type: server-open@test)",
                           }));
    channel->Close();

    // The server refuses and then drops the connection.
    auto hangup = co_await connection->OpenChannel("hangup");
    EXPECT_FALSE(hangup.ok());
    Error cause = co_await connection->Wait();
    EXPECT_EQ(cause.Text(), "EOF");
    // Once the connection has ended, a new open has to fail promptly; one that waited forever
    // would run into RunBounded's limit.
    auto late = co_await connection->OpenChannel(kChannelType);
    EXPECT_FALSE(late.ok());
  }());
}

TEST(ConnectionPeer, WrongPasswordLeavesNoMethod) {
  SshPeer peer({});
  ASSERT_NE(peer.Port(), 0) << "sshpeer did not start";
  asio::io_context io;
  RunBounded(io, [&]() -> asio::awaitable<void> {
    // Differs from the default "pw" that the other tests log in with.
    auto handshake = co_await Handshake(peer.Connect(io), Settings("not-pw"));
    EXPECT_FALSE(handshake.ok());
    if (handshake.ok()) co_return;
    // The list shows that "none" was tried first and the password after it.
    EXPECT_EQ(handshake.error().Text(),
              "ssh: handshake failed: ssh: unable to authenticate, attempted methods "
              "[none password], no supported methods remain");
    EXPECT_EQ(handshake.error().Kind(), ErrorKind::kRefused);
  }());
}

// Sends `data` on a new echo channel while reading it back; returns what came back.
asio::awaitable<std::string> EchoOnce(std::shared_ptr<Connection> connection,
                                      const std::string& data) {
  auto opened = co_await connection->OpenChannel(kChannelType);
  EXPECT_TRUE(opened.ok()) << opened.error().Text();
  if (!opened.ok()) co_return "";
  std::shared_ptr<Channel> channel = *opened;
  auto executor = co_await asio::this_coro::executor;
  Spawn(executor, RefuseChannelRequests(channel));
  auto writer = [](std::shared_ptr<Channel> ch, const std::string& d) -> asio::awaitable<bool> {
    // Odd write sizes so packets do not line up with the reads.
    constexpr std::size_t kStep = 40000;
    // For 300000 bytes this makes eight writes: seven of 40000 and a last one of 20000.
    for (std::size_t at = 0; at < d.size(); at += kStep) {
      auto [ec, n] =
          co_await ch->Write(asio::buffer(d.data() + at, std::min(kStep, d.size() - at)));
      if (ec) co_return false;
    }
    co_return true;
  };
  // Writing runs beside the reading loop. Sending everything first could stall, because unread
  // echoes use up the channel's window and the server may then stop taking more.
  Pending writing(executor, writer(channel, data));
  std::string back;
  back.reserve(data.size());
  char buffer[32768];
  while (back.size() < data.size()) {
    auto [ec, n] = co_await channel->ReadSome(asio::buffer(buffer));
    back.append(buffer, n);
    if (ec) break;
  }
  // Waits for the writer before closing, as it still uses the channel and refers to the caller's
  // data.
  EXPECT_TRUE(co_await writing.Get());
  channel->Close();
  co_return back;
}

TEST(ConnectionPeer, ManyChannelsStayIntactAcrossServerRekeys) {
  struct Case {
    std::string cipher;
    std::string kex;
  };
  const std::vector<Case> cases = {
      {"aes128-gcm@openssh.com", "curve25519-sha256@libssh.org"},
      {"chacha20-poly1305@openssh.com", "ecdh-sha2-nistp256"},
      {"aes128-ctr", "diffie-hellman-group14-sha1"},
  };
  constexpr int kChannels = 50;
  // Over 50 channels this is 15,000,000 bytes each way, about 28 times the 524288-byte rekey
  // threshold.
  constexpr std::size_t kBytesPerChannel = 300 * 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    // A key exchange every 512 KiB: dozens of them while the data flows.
    SshPeer peer({"-rekey", "524288", "-ciphers", c.cipher, "-kex", c.kex});
    ASSERT_NE(peer.Port(), 0) << "sshpeer did not start";
    asio::io_context io;
    RunBounded(
        io,
        [&]() -> asio::awaitable<void> {
          auto handshake = co_await Handshake(peer.Connect(io), Settings());
          EXPECT_TRUE(handshake.ok()) << handshake.error().Text();
          if (!handshake.ok()) co_return;
          std::shared_ptr<Connection> connection = *handshake;
          // Without these two checks a case could pass while running over another cipher or key
          // exchange.
          EXPECT_EQ(connection->NegotiatedAlgorithms().cipher_client_to_server, c.cipher);
          EXPECT_EQ(connection->NegotiatedAlgorithms().kex, c.kex);
          Spawn(io.get_executor(), RefuseGlobalRequests(connection));

          // A fixed seed gives the same bytes on each run, so a failure can be repeated.
          std::mt19937 random(7);
          // Sized up front because each EchoOnce holds a reference to its element, and growing the
          // vector would move the strings.
          std::vector<std::string> sent(kChannels);
          std::vector<std::unique_ptr<Pending<std::string>>> echoes;
          for (int i = 0; i < kChannels; ++i) {
            sent[i].resize(kBytesPerChannel);
            for (char& ch : sent[i]) ch = static_cast<char>(random());
            echoes.push_back(std::make_unique<Pending<std::string>>(io.get_executor(),
                                                                    EchoOnce(connection, sent[i])));
          }
          for (int i = 0; i < kChannels; ++i) {
            std::string back = co_await echoes[i]->Get();
            // Compared inside EXPECT_TRUE so that a mismatch prints the length, not two strings of
            // 300000 bytes.
            EXPECT_TRUE(back == sent[i]) << "channel " << i << ": " << back.size() << " bytes back";
          }
          connection->Close();
        }(),
        std::chrono::seconds(120));
  }
}

}  // namespace
}  // namespace dz::ssh
