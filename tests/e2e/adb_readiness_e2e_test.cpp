// The ADB client against the real adb server and the simulated device: what
// the server answers to a connect request, how the state of our serial moves
// to "device" (or stays "unauthorized" when the device refuses the key), and
// that a disconnect drops exactly our serial. The server runs on a port of the
// test's own, in the foreground, and ends with the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <thread>

#include "base/logger.h"
#include "bridge_fixture.h"
#include "local/adb_client.h"
#include "local/adb_device_watch.h"
#include "support/build_paths.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kAdbPath = "/usr/bin/adb";
constexpr auto kStartTimeout = 30s;

int FreeLoopbackPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

// Runs `body` on a loop of its own, bounded.
template <typename T>
T RunBounded(asio::awaitable<T> body, std::chrono::seconds limit = 40s) {
  asio::io_context io;
  std::optional<T> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(body)); },
      asio::detached);
  io.run_for(limit);
  EXPECT_TRUE(result) << "did not finish in time";
  return result ? std::move(*result) : T(Error("did not finish in time"));
}

class AdbReadiness : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_FOR_WINDOWS_PROGRAM("the ADB client is tested by the Linux build");
    char dir[] = "/tmp/adb_readiness.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    server_port_ = FreeLoopbackPort();
    auto server =
        Process::Start({.program = kAdbPath,
                        .args = {"-P", std::to_string(server_port_), "nodaemon", "server"},
                        .setenv = {{"HOME", home_}, {"TMPDIR", home_}},
                        .out = Capture::kDiscard});
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
    auto client = local::NewAdbClient(kAdbPath, local::Platform::kPosix, server_port_);
    ASSERT_TRUE(client);
    client_.emplace(std::move(*client));
    for (const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      if (State("127.0.0.1:1").presence != local::AdbDeviceState::Presence::kNoServer) return;
    }
    FAIL() << "the adb server did not come up: " << server_->Stderr();
  }

  void TearDown() override {
    if (server_) server_->Signal(SIGTERM), server_->Wait(kStartTimeout);
    for (auto& device : devices_) device->Signal(SIGTERM), device->Wait(kStartTimeout);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // Starts the simulated device and returns its serial.
  std::string StartDevice(std::vector<std::string> flags) {
    flags.insert(flags.end(), {"-listen", "127.0.0.1:0"});
    auto device = Process::Start({.program = TestGoProgram("fakeadbd"), .args = flags});
    EXPECT_TRUE(device);
    if (!device) return "";
    devices_.push_back(std::move(*device));
    const auto line = devices_.back()->ReadStdoutLine(kStartTimeout);
    EXPECT_TRUE(line && line->starts_with("PORT "));
    return line ? line->substr(5) : "";
  }

  Status Connect(const std::string& port) {
    return RunBounded(client_->Connect("127.0.0.1", std::stoi(port)));
  }
  local::AdbDeviceState State(const std::string& serial) {
    auto state = RunBounded(client_->DeviceState(serial));
    EXPECT_TRUE(state) << state.error().Text();
    return state ? *state : local::AdbDeviceState{};
  }

  // Watches `serial` with the given patience for at most `limit`; returns the
  // watch's result and fills `states` and `log`.
  Status Watch(const std::string& serial, std::chrono::milliseconds patience,
               std::chrono::seconds limit, std::vector<std::string>& states, std::string& log) {
    asio::io_context io;
    auto ctx = RunContext::Create(io.get_executor());
    auto logger = std::make_shared<Logger>("client");
    logger->Info = true;
    testing::internal::CaptureStderr();
    asio::steady_timer limit_timer(io, limit);
    limit_timer.async_wait([&](error_code ec) {
      if (!ec) ctx->Cancel();
    });
    std::optional<Status> result;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          result = co_await local::WaitForAdbDevice(
              *client_, serial, ctx, logger,
              [&](const local::AdbDeviceState& s) { states.push_back(s.Describe()); }, patience);
          limit_timer.cancel();
        },
        asio::detached);
    io.run_for(limit + 5s);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result) << "the watch did not end";
    return result ? *result : Status(Error("the watch did not end"));
  }

  std::string home_;
  int server_port_ = 0;
  std::unique_ptr<Process> server_;
  std::vector<std::unique_ptr<Process>> devices_;
  std::optional<local::AdbClient> client_;
};

TEST_F(AdbReadiness, DeviceBecomesReadyAndIsDisconnectedAlone) {
  const std::string port = StartDevice({});
  const std::string serial = "127.0.0.1:" + port;
  ASSERT_TRUE(Connect(port));
  // Asked again while connected, the server says so, and that is success too.
  EXPECT_TRUE(Connect(port));

  std::vector<std::string> states;
  std::string log;
  EXPECT_TRUE(Watch(serial, 15s, 30s, states, log));
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), "device");
  EXPECT_THAT(log, ::testing::Not(HasSubstr("not ready")));

  // Another network device, which the disconnect must leave alone.
  const std::string other = StartDevice({});
  ASSERT_TRUE(Connect(other));

  ASSERT_TRUE(RunBounded(client_->Disconnect("127.0.0.1", std::stoi(port))));
  EXPECT_EQ(State(serial).presence, local::AdbDeviceState::Presence::kNotListed);
  EXPECT_EQ(State("127.0.0.1:" + other).presence, local::AdbDeviceState::Presence::kListed);
}

TEST_F(AdbReadiness, RefusedKeyIsReportedAndNeverReady) {
  const std::string port = StartDevice({"-refuse-keys"});
  const std::string serial = "127.0.0.1:" + port;
  // The server waits for the device's answer to its keys, says so, and
  // forgets the device.
  const Status connected = Connect(port);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().Text(),
            "adb did not connect " + serial + ": failed to authenticate to " + serial);
  EXPECT_EQ(connected.error().Kind(), ErrorKind::kRefused);

  std::vector<std::string> states;
  std::string log;
  const Status watched = Watch(serial, 1s, 3s, states, log);
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error().Kind(), ErrorKind::kCancelled);
  EXPECT_EQ(states, std::vector<std::string>{"not listed"});
  EXPECT_THAT(log, HasSubstr("client: Device " + serial +
                             " not ready after 1s: not listed; "
                             "still waiting"));
}

TEST_F(AdbReadiness, ConnectToNothingIsAnErrorWithTheServersText) {
  const std::string port = std::to_string(FreeLoopbackPort());
  const Status connected = Connect(port);
  ASSERT_FALSE(connected);
  EXPECT_THAT(connected.error().Text(),
              HasSubstr("adb did not connect 127.0.0.1:" + port + ": failed to connect to"));
}

}  // namespace
}  // namespace dz::test
