/*
 * Drives a TCPProxy with real loopback sockets on the local side and scripted in-memory channels
 * on the SSH side. Most tests start the proxy inside a coroutine on the fixture's loop, dial its
 * port as a local tool would, and play the remote device through the fake channel. The captured
 * log is read only after the loop has ended, because reading it ends the capture.
 */
#include "local/tcp_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/tasks.h"
#include "local/proxy_test_fixture.h"

namespace dz::local {
namespace {

using asio::ip::tcp;
using dz::testing::ReadToEnd;
using dz::testing::RunOnLoop;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A port nobody listens on right now.
std::uint16_t FreePort(asio::io_context& io) {
  // Port 0 lets the system choose a number; the probe closes on return, which frees that number
  // for the proxy to bind.
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// Failures here use EXPECT because the return inside ASSERT does not compile in a coroutine; the
// socket is handed back even if the connect failed.
asio::awaitable<tcp::socket> Dial(std::uint16_t port,
                                  asio::ip::address host = asio::ip::address_v4::loopback()) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [ec] =
      co_await socket.async_connect(tcp::endpoint(host, port), asio::as_tuple(asio::use_awaitable));
  EXPECT_FALSE(ec) << ec.message();
  co_return socket;
}

asio::awaitable<void> Send(tcp::socket& socket, const std::string& data) {
  auto [ec, n] =
      co_await asio::async_write(socket, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
  EXPECT_FALSE(ec) << ec.message();
}

class TCPProxyTest : public testing::ProxyTest {
 protected:
  // The provider keeps a reference to the fixture's ssh member, so a test can change what the
  // proxy gets by assigning to ssh. The index 0 gives the proxy Id 1, hence "proxy#1" in the log.
  std::shared_ptr<TCPProxy> MakeProxy(std::string host = "127.0.0.1") {
    return NewTCPProxy(parent, dz::testing::ProviderOf(ssh), 0,
                       Remote{std::move(host), std::to_string(port), "", false});
  }

  std::string Prefix() const override {
    return "client: bridginglogic: proxy#1:127.0.0.1:" + std::to_string(port) + "=>127.0.0.1:";
  }

  // Base class members are constructed first, so io is ready when this initializer uses it.
  std::uint16_t port = FreePort(io);
};

TEST(Remote, TextForms) {
  const struct {
    Remote remote;
    std::string local, remote_address, text;
  } cases[] = {
      {{"127.0.0.1", "12345", "", false},
       "127.0.0.1:12345",
       "127.0.0.1:",
       "127.0.0.1:12345=>127.0.0.1:"},
      {{"127.0.0.1", "12345", "", true},
       "127.0.0.1:12345",
       "127.0.0.1:",
       "R:127.0.0.1:12345=>127.0.0.1:"},
      {{"localhost", "1", "22", false}, "localhost:1", "127.0.0.1:22", "localhost:1=>127.0.0.1:22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.remote.Local(), c.local);
    EXPECT_EQ(c.remote.RemoteAddress(), c.remote_address);
    EXPECT_EQ(c.remote.String(), c.text);
  }
}

TEST_F(TCPProxyTest, CarriesEachConnectionOverItsOwnChannel) {
  auto proxy = MakeProxy();
  EXPECT_EQ(proxy->Id(), 1);
  // The coroutine reaches its captures through the lambda object. That temporary lives until this
  // whole statement ends, and RunOnLoop blocks until then, so the references stay valid.
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(proxy->Start(ctx));
    for (std::size_t i = 1; i <= 3; ++i) {
      tcp::socket tool = co_await Dial(port);
      co_await Send(tool, "ping");
      // The fake records the call and adds the channel without suspending in between, so once this
      // wait returns channels.at(i - 1) exists.
      co_await fake->WaitOpenCalls(i);
      auto& channel = *fake->channels.at(i - 1);
      co_await channel.data.WaitWritten(4);
      EXPECT_EQ(channel.data.written(), "ping");
      channel.data.Feed("pong!");
      // The stream hands out buffered bytes before it reports the end, so the tool still receives
      // all of "pong!".
      channel.data.FeedEof();
      EXPECT_EQ(co_await ReadToEnd(tool), "pong!");
    }
    ctx->Cancel();
  }());
  for (const auto& call : fake->open_calls) {
    EXPECT_EQ(call.type, "revivod-eduziri");
    EXPECT_EQ(call.window, 2097152u);
    EXPECT_EQ(call.max_packet, 32768u);
  }
  const auto log = Log();
  // 4B is "ping" going out, 5B is "pong!" coming back.
  EXPECT_THAT(ConnLines(log, 1), ElementsAre("Open", "About to get new channel", "Got new channel",
                                             "Close (sent 4B received 5B)"));
  EXPECT_THAT(log, ::testing::Contains(Prefix() + ": conn#3: Open"));
  EXPECT_THAT(log, ::testing::Contains(Prefix() + ": Listening"));
}

TEST_F(TCPProxyTest, ClosesTheLocalConnectionWhenThereIsNoTunnel) {
  // The provider now yields a null connection on each call, while fake stays alive to show that no
  // channel was asked for.
  ssh = nullptr;
  auto proxy = MakeProxy();
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(proxy->Start(ctx));
    for (int i = 0; i < 2; ++i) {  // and it keeps accepting
      tcp::socket tool = co_await Dial(port);
      EXPECT_EQ(co_await ReadToEnd(tool), "");
    }
    ctx->Cancel();
  }());
  const auto log = Log();
  EXPECT_THAT(log, ::testing::Contains(Prefix() + ": conn#2: No remote connection"));
  EXPECT_TRUE(fake->open_calls.empty());
}

TEST_F(TCPProxyTest, ReportsARefusedChannelAndClosesTheConnection) {
  fake->refusal = "ssh: rejected: administratively prohibited (no device)";
  auto proxy = MakeProxy();
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(proxy->Start(ctx));
    tcp::socket tool = co_await Dial(port);
    EXPECT_EQ(co_await ReadToEnd(tool), "");
    ctx->Cancel();
  }());
  const auto log = Log();
  const std::string conn = Prefix() + ": conn#1: ";
  // "Got new channel" is logged for a refused open as well; the error must be the very next line.
  // The two ASSERTs keep got + 1 from being read past the end of the log.
  auto got = std::find(log.begin(), log.end(), conn + "Got new channel");
  ASSERT_NE(got, log.end());
  ASSERT_NE(got + 1, log.end());
  EXPECT_EQ(*(got + 1),
            conn + "Stream error: ssh: rejected: administratively prohibited (no device)");
}

TEST_F(TCPProxyTest, RefusesChannelRequestsThatWantAnAnswer) {
  auto proxy = MakeProxy();
  std::vector<bool> replies;
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(proxy->Start(ctx));
    tcp::socket tool = co_await Dial(port);
    co_await fake->WaitOpenCalls(1);
    auto& channel = *fake->channels.at(0);
    // Both requests carry a callback that records its answer, but only the second wants one. A
    // result of exactly one false therefore shows that the first went unanswered and the second
    // was refused.
    channel.PushRequest({"exit-status", false, {}, [&](bool ok) { replies.push_back(ok); }});
    channel.PushRequest({"keepalive@example", true, {}, [&](bool ok) { replies.push_back(ok); }});
    channel.data.Feed("x");  // the pipe reaches the tool only after the requests were served
    char byte;
    co_await asio::async_read(tool, asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    channel.data.FeedEof();
    co_await ReadToEnd(tool);
    ctx->Cancel();
  }());
  EXPECT_EQ(replies, std::vector<bool>{false});
}

TEST_F(TCPProxyTest, CancellingStopsAcceptingButLetsOpenConnectionsRun) {
  auto proxy = MakeProxy();
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(proxy->Start(ctx));
    tcp::socket tool = co_await Dial(port);
    // Waiting for the channel makes sure this connection was accepted before the cancel; otherwise
    // closing the listener could drop it.
    co_await fake->WaitOpenCalls(1);
    ctx->Cancel();

    // New connections are refused once the watcher has closed the listener (one
    // made just before may still be accepted, or reset by the closing).
    asio::steady_timer pause(co_await asio::this_coro::executor);
    error_code refused;
    // At most 200 tries with 10 ms pauses, about 2 seconds of waiting, which fits well within the
    // loop's 20 second limit. The pauses also let the proxy's own coroutines run.
    for (int attempt = 0; attempt < 200 && refused != asio::error::connection_refused; ++attempt) {
      tcp::socket late(co_await asio::this_coro::executor);
      std::tie(refused) =
          co_await late.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                      asio::as_tuple(asio::use_awaitable));
      pause.expires_after(std::chrono::milliseconds(10));
      if (refused != asio::error::connection_refused)
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    EXPECT_EQ(refused, asio::error::connection_refused);

    // The established connection still carries data both ways.
    auto& channel = *fake->channels.at(0);
    co_await Send(tool, "still here");
    // "still here" is 10 bytes, so this returns once the whole text has arrived.
    co_await channel.data.WaitWritten(10);
    EXPECT_EQ(channel.data.written(), "still here");
    channel.data.Feed("yes");
    channel.data.FeedEof();
    EXPECT_EQ(co_await ReadToEnd(tool), "yes");
  }());
  const auto log = Log();
  EXPECT_THAT(log, ::testing::Contains(Prefix() + ": Listennet Closed due to done context"));
  EXPECT_THAT(log, ::testing::Contains(Prefix() + ": TunnelProxy listener has closed"));
}

TEST_F(TCPProxyTest, StartOnATakenPortFailsWithThePrefix) {
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), port));
  auto proxy = MakeProxy();
  // Start reports a bind failure directly in its Status, so this test needs no running loop.
  Status started = proxy->Start(ctx);
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().Text(), StartsWith(Prefix() + ": "));
  // The added prefix must not hide the cause: the error still has to be recognised as an address
  // in use.
  EXPECT_TRUE(IsAddressInUse(started.error()));
  EXPECT_THAT(Log(), ::testing::Not(::testing::Contains(Prefix() + ": Listening")));
}

TEST_F(TCPProxyTest, LocalhostMeansTheIPv4LoopbackOnly) {
  auto proxy = MakeProxy("localhost");
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(proxy->Start(ctx));
    tcp::socket v6(co_await asio::this_coro::executor);
    // Connects by hand because Dial would count the expected failure as an error. Any error code
    // will do, so a machine without IPv6 passes too.
    auto [v6_error] = co_await v6.async_connect(
        tcp::endpoint(asio::ip::address_v6::loopback(), port), asio::as_tuple(asio::use_awaitable));
    EXPECT_TRUE(v6_error);
    tcp::socket v4 = co_await Dial(port);
    EXPECT_TRUE(v4.is_open());
    ctx->Cancel();
  }());
}

}  // namespace
}  // namespace dz::local
