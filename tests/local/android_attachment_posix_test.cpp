/*
 * Runs AndroidAttachment against fake ADB servers and a fake SSH connection, all on one event
 * loop. An attachment finds adb, starts a local proxy and asks the ADB server to connect to that
 * proxy's port; the tests read the port back from the recorded request. The fixture captures
 * standard error from its constructor on, so each test collects the log after its loop has ended.
 * The cases cover success, refusal, retry, a second attach, a missing adb and a chosen port.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/tasks.h"
#include "local/android_attachment.h"
#include "local/device_readiness.h"
#include "local/fake_adb_server.h"
#include "local/fake_ssh.h"
#include "local/loop_test_util.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace dz::local {
namespace {

using asio::ip::tcp;
using dz::testing::RunOnLoop;
using ::testing::Contains;
using ::testing::HasSubstr;

// Sets PATH for one test.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH")) {
    dz::testing::SetEnv("PATH", value);
  }
  ~ScopedPath() { dz::testing::SetEnv("PATH", old_); }

 private:
  // An owned copy, because the text getenv points to may change once PATH is set anew.
  std::string old_;
};

// The length 001b is 27, the characters after it. The port in the text is fixed while the proxy's
// is drawn, and the attachment is still expected to succeed.
constexpr const char* kConnected = "OKAY001bconnected to 127.0.0.1:4242";

class AndroidAttachmentTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the logger and the stub's path can be
  // used. The capture started here stays open until the test fetches it.
  AndroidAttachmentTest() {
    tunnel->Info = true;
    tunnel->Debug = true;
    std::ofstream(adb) << "#!/bin/sh\nexit 1\n";  // never run: the server is up
    ::chmod(adb.c_str(), 0755);
    ::testing::internal::CaptureStderr();
  }

  // The drawn port, from the connect request the fake server got.
  int PortOf(const std::string& request) {
    // The request starts with its four length digits, so the prefix is searched for and not
    // expected at the start. In "001bhost:connect:" and so on it is found at 4, and the digits
    // after it are the port.
    const std::string prefix = "host:connect:127.0.0.1:";
    EXPECT_THAT(request, HasSubstr(prefix));
    const auto at = request.find(prefix);
    // EXPECT_THAT does not leave the method, so a missing prefix must yield 0 here and not reach
    // stoi.
    return at == std::string::npos ? 0 : std::stoi(request.substr(at + prefix.size()));
  }

  // Runs the attachment against a fake ADB server answering `reply`, then
  // connects once to the proxy; returns the attachment's result.
  Status Attach(const std::string& reply, std::string& adb_path, int chosen_port = 0) {
    tcp::acceptor server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // ServeOnce takes a single connection and keeps a reference to `request`, which is a member
    // and so outlives the coroutine.
    Spawn(io.get_executor(), testing::ServeOnce(server, reply, true, request));
    Status result = Status();
    // No retry waits: a second connect request would find nobody to answer it. A `chosen_port` of
    // 0 leaves the port to the draw.
    AndroidAttachment attachment(tunnel, adb_path,
                                 {.adb_server_port = server.local_endpoint().port(),
                                  .port = chosen_port,
                                  .connect_retry_waits = {}});
    RunOnLoop(io, [&]() -> asio::awaitable<void> {
      result = co_await attachment.Attach(ctx, dz::testing::ProviderOf(ssh));
      adb_path = attachment.AdbPath();
      // `request` is complete by now, because the fake server stores it before it sends the reply
      // that Attach waits for.
      port = PortOf(request);
      // The proxy listens whatever the ADB server said.
      tcp::socket tool(co_await asio::this_coro::executor);
      auto [ec] = co_await tool.async_connect(
          tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)),
          asio::as_tuple(asio::use_awaitable));
      EXPECT_FALSE(ec) << ec.message();
      // The proxy asks for an SSH channel only for a connection it has taken up, so waiting for
      // that call keeps the cancel from ending the run too early.
      co_await fake->WaitOpenCalls(1);
      ctx->Cancel();
    }());
    log = dz::testing::LogMessages(::testing::internal::GetCapturedStderr());
    return result;
  }

  testing::TempDir dir;
  std::string adb = dir / "adb";
  // Declared before the context and the fake connection, which take its executor, so it is built
  // before them and destroyed after them.
  asio::io_context io;
  std::shared_ptr<Logger> tunnel = Logger::NewLogger("client: bridginglogic");
  std::shared_ptr<RunContext> ctx = RunContext::Create(io.get_executor());
  std::shared_ptr<dz::testing::FakeConnection> fake =
      std::make_shared<dz::testing::FakeConnection>(io.get_executor());
  // ProviderOf keeps a reference to the pointer it is given. Passing `fake` would convert it to a
  // temporary of the base type and leave that reference dangling, hence a member of the exact
  // type.
  std::shared_ptr<ssh::Connection> ssh = fake;
  std::string request;
  int port = 0;
  std::vector<std::string> log;
};

TEST_F(AndroidAttachmentTest, AsksTheAdbServerToConnectToTheProxy) {
  std::string adb_path = adb;
  Status result = Attach(kConnected, adb_path);
  EXPECT_TRUE(result) << result.error().Text();
  EXPECT_GE(port, kAdbProxyFirstPort);
  EXPECT_LE(port, kAdbProxyLastPort);
  // The request must carry its own length in hex: a four-digit port makes 27 characters and 001b,
  // a five-digit one 28 and 001c.
  const std::string text = "host:connect:127.0.0.1:" + std::to_string(port);
  char length[8];
  std::snprintf(length, sizeof length, "%04zx", text.size());
  EXPECT_EQ(request, length + text);
  // No port follows the remote address, so the expected log line has two colons in a row before
  // conn#1.
  const std::string proxy =
      Sprintf("client: bridginglogic: proxy#1:127.0.0.1:%d=>127.0.0.1:", port);
  EXPECT_THAT(log, Contains("client: bridginglogic: Starting Android Tunnel"));
  EXPECT_THAT(log, Contains("client: bridginglogic: Connecting adbClient"));
  EXPECT_THAT(log, Contains(proxy + ": conn#1: Open"));
}

// That the proxy stays is checked inside the Attach helper, which connects to it and waits for a
// channel after the refusal.
TEST_F(AndroidAttachmentTest, ARefusalFailsTheAttachmentButTheProxyStays) {
  std::string adb_path = adb;
  Status result = Attach("FAIL0004nope", adb_path);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().Text(), HasSubstr("nope"));
  EXPECT_THAT(log, Contains("client: bridginglogic: Unable to connect local ADB server with "
                            "corvane: " +
                            result.error().Text()));
}

TEST_F(AndroidAttachmentTest, LooksAdbUpOnThePathOnlyWhenNotGiven) {
  // Without netstat on PATH the probe says so on standard output and the run goes on.
  ScopedPath path(dir.path());
  // Left empty so that the attachment has to search PATH, where the only folder holds just the
  // stub adb.
  std::string adb_path;
  ::testing::internal::CaptureStdout();
  Status result = Attach(kConnected, adb_path);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result) << result.error().Text();
  EXPECT_EQ(adb_path, adb);
  EXPECT_THAT(out, ::testing::StartsWith(
                       "Error executing netstat command: exec: \"netstat\": executable file "
                       "not found in $PATH\n"));
}

TEST_F(AndroidAttachmentTest, FailsWithoutAdbOnThePath) {
  testing::TempDir empty;
  ScopedPath path(empty.path());
  std::string adb_path;
  Status result = Status();
  ::testing::internal::CaptureStdout();
  // No fake server is needed, as the expected error is that of the lookup. The Attach helper would
  // not do here, since it goes on to connect to a proxy.
  AndroidAttachment attachment(tunnel, adb_path, {.adb_server_port = 1});
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    result = co_await attachment.Attach(ctx, dz::testing::ProviderOf(ssh));
    ctx->Cancel();
  }());
  adb_path = attachment.AdbPath();
  ::testing::internal::GetCapturedStdout();
  log = dz::testing::LogMessages(::testing::internal::GetCapturedStderr());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "exec: \"adb\": executable file not found in $PATH");
  EXPECT_THAT(log, Contains("client: bridginglogic: adb not found in PATH, can't connect to "
                            "local adb server: " +
                            result.error().Text()));
  EXPECT_EQ(adb_path, "");
}

// A scripted ADB server for many requests: connect requests get `reply` and
// are recorded; state requests are answered "device".
asio::awaitable<void> ServeAdb(tcp::acceptor& server, std::string reply,
                               std::vector<std::string>& connects) {
  // Requests are served one at a time, and each socket closes at the end of its round. The loop
  // ends when the test closes the acceptor and the accept fails.
  for (;;) {
    std::string request;
    auto [ec, socket] = co_await server.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    char length[4];
    co_await asio::async_read(socket, asio::buffer(length), asio::as_tuple(asio::use_awaitable));
    std::string text(std::stoul(std::string(length, 4), nullptr, 16), '\0');
    co_await asio::async_read(socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    const bool connect = text.starts_with("host:connect:");
    // Recorded with the length digits in front, as ServeOnce does, so that PortOf can read it.
    if (connect) connects.push_back(std::string(length, 4) + text);
    std::string answer = connect ? reply : "OKAY0006device";
    co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  }
}

// After a reconnect the ADB server is asked again, for the same port, and no
// second proxy is started; each time the device is announced once ready.
TEST_F(AndroidAttachmentTest, AttachingAgainAsksTheAdbServerAgainForTheSamePort) {
  tcp::acceptor server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::vector<std::string> connects;
  std::vector<std::string> ready;
  // The sink refers to the local `ready`, so it has to be replaced before this test returns.
  SetDeviceReadinessSink(
      {.ready = [&](const std::string& device, const std::string&) { ready.push_back(device); }});
  AndroidAttachment attachment(tunnel, adb, {.adb_server_port = server.local_endpoint().port()});
  Status first = Status();
  Status second = Status();
  auto serve = [&]() -> asio::awaitable<void> { co_await ServeAdb(server, kConnected, connects); };
  // The sink is a plain callback that cannot be awaited, so the count is polled every 20 ms. If
  // the device never becomes ready, the time limit of RunOnLoop fails the test.
  auto until_ready = [&](std::size_t n) -> asio::awaitable<void> {
    asio::steady_timer tick(io);
    while (ready.size() < n) {
      tick.expires_after(std::chrono::milliseconds(20));
      co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  };
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    Spawn(io.get_executor(), serve());
    first = co_await attachment.Attach(ctx, dz::testing::ProviderOf(ssh));
    // The second attach starts only after the first announcement, so that the two are counted
    // separately.
    co_await until_ready(1);
    second = co_await attachment.Attach(ctx, dz::testing::ProviderOf(ssh));
    co_await until_ready(2);
    ctx->Cancel();
    server.close();
  }());
  SetDeviceReadinessSink({});
  log = dz::testing::LogMessages(::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(second) << second.error().Text();
  ASSERT_NE(attachment.Port(), 0);
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(PortOf(connects[0]), attachment.Port());
  // The port is part of the request, so equal requests mean that the port was kept.
  EXPECT_EQ(connects[1], connects[0]);
  const std::string serial = Sprintf("127.0.0.1:%d", attachment.Port());
  EXPECT_EQ(ready, (std::vector<std::string>{serial, serial}));
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "client: bridginglogic: Device ready: adb -s " + serial),
      2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "client: bridginglogic: Connecting adbClient"), 2);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.ends_with("Starting Proxy"); }),
            1);
}

// The ADB server accepts every connect request and says in its text how it
// went: one that could not connect yet is asked again after a pause.
TEST_F(AndroidAttachmentTest, AsksAgainWhileTheAdbServerCouldNotConnect) {
  tcp::acceptor server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::string second_request;
  // One wait allows one retry, which matches the two connections served below.
  AndroidAttachment attachment(tunnel, adb,
                               {.adb_server_port = server.local_endpoint().port(),
                                .connect_retry_waits = {std::chrono::milliseconds(10)}});
  Status result = Status();
  // A named closure: the coroutine refers to its captures after Spawn returns.
  auto serve_twice = [&]() -> asio::awaitable<void> {
    // The reply is OKAY although the connect failed, so only its text tells. The length 0028 is
    // 40: 26 characters up to the address and 14 for the address with its port.
    co_await testing::ServeOnce(server, "OKAY0028failed to authenticate to 127.0.0.1:4242", true,
                                request);
    co_await testing::ServeOnce(server, kConnected, true, second_request);
  };
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    Spawn(io.get_executor(), serve_twice());
    result = co_await attachment.Attach(ctx, dz::testing::ProviderOf(ssh));
    ctx->Cancel();
  }());
  log = dz::testing::LogMessages(::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(result) << result.error().Text();
  EXPECT_EQ(second_request, request);
  EXPECT_THAT(log, Contains(Sprintf("client: bridginglogic: Unable to connect local ADB server "
                                    "with corvane: adb did not connect 127.0.0.1:%d: failed to "
                                    "authenticate to 127.0.0.1:4242",
                                    attachment.Port())));
  // A failure to authenticate also brings the advice on the key, with the proxy's own port and not
  // the one in the reply.
  EXPECT_THAT(log, Contains(Sprintf("client: bridginglogic: Device 127.0.0.1:%d is unauthorized: "
                                    "it refused this computer's adb key. Accept the debugging "
                                    "prompt on the device, or give adb the key the device trusts "
                                    "(ADB_VENDOR_KEYS)",
                                    attachment.Port())));
}

TEST_F(AndroidAttachmentTest, AChosenPortInUseFailsWithoutADraw) {
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const int port = taken.local_endpoint().port();
  // Binding fails before the ADB server matters, so its port is only a filler.
  AndroidAttachment attachment(tunnel, adb, {.adb_server_port = 1, .port = port});
  Status result = Status();
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    result = co_await attachment.Attach(ctx, dz::testing::ProviderOf(ssh));
    ctx->Cancel();
  }());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Kind(), ErrorKind::kAddressInUse);
  // Still 0, so no other port was drawn in place of the taken one.
  EXPECT_EQ(attachment.Port(), 0);
}

TEST_F(AndroidAttachmentTest, ListensOnAFreeChosenPort) {
  // The system picks a free port, and the probe gives it up when the lambda returns. It may lie
  // outside the range of the draw, so the test compares it exactly.
  const int chosen = [] {
    asio::io_context probe_io;
    tcp::acceptor probe(probe_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return probe.local_endpoint().port();
  }();
  std::string adb_path = adb;
  Status result = Attach(kConnected, adb_path, chosen);
  EXPECT_TRUE(result) << result.error().Text();
  EXPECT_EQ(port, chosen);
}

}  // namespace
}  // namespace dz::local
