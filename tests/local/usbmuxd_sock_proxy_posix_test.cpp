#include "local/usbmuxd_sock_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "local/ios_attachment.h"
#include "local/proxy_test_fixture.h"
#include "support/temp_dir.h"

namespace dz::local {
namespace {

using stream_protocol = asio::local::stream_protocol;
using dz::testing::ReadToEnd;
using dz::testing::RunOnLoop;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::StartsWith;

asio::awaitable<stream_protocol::socket> Dial(const std::string& path) {
  stream_protocol::socket socket(co_await asio::this_coro::executor);
  auto [ec] = co_await socket.async_connect(stream_protocol::endpoint(path),
                                            asio::as_tuple(asio::use_awaitable));
  EXPECT_FALSE(ec) << ec.message();
  co_return socket;
}

class UsbmuxdSockProxyTest : public testing::ProxyTest {
 protected:
  std::shared_ptr<UsbmuxdSockProxy> MakeProxy() {
    return NewUsbmuxdSockProxy(parent, dz::testing::ProviderOf(ssh), 0, path);
  }
  std::string Prefix() const override { return "client: bridginglogic: proxy#1:" + path; }

  testing::TempDir dir;
  std::string path = dir / "usbmuxd";
};

TEST_F(UsbmuxdSockProxyTest, ServesToolsOnAnOpenSocketAndRemovesItWhenCancelled) {
  auto proxy = MakeProxy();
  EXPECT_EQ(proxy->Id(), 1);
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(proxy->Start(ctx));
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0777u);

    for (std::size_t i = 1; i <= 2; ++i) {
      auto tool = co_await Dial(path);
      co_await asio::async_write(tool, asio::buffer("hello", 5),
                                 asio::as_tuple(asio::use_awaitable));
      co_await fake->WaitOpenCalls(i);
      auto& channel = *fake->channels.at(i - 1);
      co_await channel.data.WaitWritten(5);
      channel.data.Feed("device");
      channel.data.FeedEof();
      EXPECT_EQ(co_await ReadToEnd(tool), "device");
    }
    ctx->Cancel();
  }());
  // The watcher closes the listener on the loop after the cancel.
  io.restart();
  io.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(proxy->ListenerDone().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(fake->open_calls.at(0).type, "revivod-eduziri");

  const auto log = Log();
  EXPECT_THAT(log, Contains(Prefix() + ": Opening usbmux socket"));
  EXPECT_THAT(log, Contains(Prefix() + ": Listening on " + path));
  EXPECT_THAT(log, Contains(Prefix() + ": Closed"));
  EXPECT_THAT(ConnLines(log, 1), ElementsAre("Open", "Close (sent 5B received 6B)"));
  EXPECT_THAT(ConnLines(log, 2), ElementsAre("Open", "Close (sent 5B received 6B)"));
}

TEST_F(UsbmuxdSockProxyTest, ClosesToolsWithoutTunnelOrChannel) {
  auto proxy = MakeProxy();
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(proxy->Start(ctx));
    ssh = nullptr;
    auto first = co_await Dial(path);
    EXPECT_EQ(co_await ReadToEnd(first), "");
    ssh = fake;
    fake->refusal = "ssh: rejected: connect failed (no device)";
    auto second = co_await Dial(path);
    EXPECT_EQ(co_await ReadToEnd(second), "");
    ctx->Cancel();
  }());
  const auto log = Log();
  EXPECT_THAT(ConnLines(log, 1), ElementsAre("Open", "No remote connection"));
  EXPECT_THAT(ConnLines(log, 2),
              ElementsAre("Open", "Stream error: ssh: rejected: connect failed (no device)"));
}

TEST_F(UsbmuxdSockProxyTest, StartFailsWhileThePathIsTaken) {
  std::ofstream(path) << "daemon";
  auto proxy = MakeProxy();
  Status started = proxy->Start(ctx);
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().Text(), StartsWith(Prefix() + ": "));
  EXPECT_THAT(Log(), Not(Contains(Prefix() + ": Listening on " + path)));
}

TEST_F(UsbmuxdSockProxyTest, ClosingNeverRemovesAFileThatReplacedTheSocket) {
  auto proxy = MakeProxy();
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(proxy->Start(ctx));
    // A restore that came first puts the daemon's socket back in place.
    const std::string restored = dir / "usbmuxd.orig";
    std::ofstream(restored) << "daemon";
    std::filesystem::rename(restored, path);
    ctx->Cancel();
    co_return;
  }());
  io.restart();
  io.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(proxy->ListenerDone().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(UsbmuxdSockProxyTest, ShutdownThreadCanWaitForTheListenerBeforeRestoring) {
  Logger tunnel_logger{"client: bridginglogic"};
  std::future<bool> waited;
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    Status attached = co_await AttachIOS(std::make_shared<Logger>(tunnel_logger), ctx,
                                         dz::testing::ProviderOf(ssh), path);
    EXPECT_TRUE(attached);
    EXPECT_TRUE(std::filesystem::exists(path));
    // As the interrupt handler does, off the loop: cancel, then wait.
    waited = std::async(std::launch::async, [this] {
      ctx->Cancel();
      return WaitUsbmuxdListenerClosed(std::chrono::seconds(5)) && !std::filesystem::exists(path);
    });
    // Keep the loop busy until the waiting thread is done.
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (waited.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      tick.expires_after(std::chrono::milliseconds(5));
      co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }());
  EXPECT_TRUE(waited.get());
}

}  // namespace
}  // namespace dz::local
