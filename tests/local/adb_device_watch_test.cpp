/*
 * Checks WaitForAdbDevice against a scripted ADB server on a loopback port. For each case the
 * event loop runs three coroutines: the server giving out its answers, a timer that cancels the
 * run, and the wait under test, whose callback collects the states. Once the loop has ended, the
 * result, the states and the captured log lines are compared.
 */
#include "local/adb_device_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "base/tasks.h"
#include "local/fake_adb_server.h"
#include "local/loop_test_util.h"

namespace dz::local {
namespace {

using asio::ip::tcp;
using ::testing::ElementsAre;

// A server that answers the state requests in turn with `answers`, the last
// one for good.
asio::awaitable<void> AnswerInTurn(tcp::acceptor& server, std::vector<std::string> answers) {
  // `answers` must not be empty, since its size less one would wrap around. With four answers,
  // requests 0 to 3 get their own and request 4 gets number 3 again.
  for (std::size_t i = 0;; ++i) {
    std::string request;
    co_await testing::ServeOnce(server, answers[std::min(i, answers.size() - 1)], true, request);
    // ServeOnce also returns when the accept fails, so a closed acceptor has to be noticed here
    // for the loop to end.
    if (!server.is_open()) co_return;
  }
}

// The length goes in front as four hex digits: "unauthorized" has 12 characters and gives
// OKAY000cunauthorized.
std::string Okay(std::string_view state) {
  char length[5];
  std::snprintf(length, sizeof length, "%04zx", state.size());
  return "OKAY" + std::string(length) + std::string(state);
}

TEST(AdbDeviceWatch, FollowsTheStateUntilDeviceAndSaysWhatHoldsItUp) {
  const struct {
    std::vector<std::string> answers;
    std::chrono::milliseconds patience;
    bool ready;
    std::vector<std::string> states;
    std::vector<std::string> lines;
  } cases[] = {
      {{"FAIL0009not found", Okay("offline"), Okay("offline"), Okay("device")},
       std::chrono::milliseconds(5000),
       true,
       {"not listed", "offline", "device"},
       {}},
      // Still unauthorized after the patience: both lines, once each.
      {{Okay("unauthorized")},
       std::chrono::milliseconds(500),
       false,
       {"unauthorized"},
       {"client: Device 127.0.0.1:4242 is unauthorized: it refused this computer's adb key. "
        "Accept the debugging prompt on the device, or give adb the key the device trusts "
        "(ADB_VENDOR_KEYS)",
        "client: Device 127.0.0.1:4242 not ready after 500ms: unauthorized; still waiting"}},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    tcp::acceptor server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto ctx = RunContext::Create(io.get_executor());
    auto logger = Logger::NewLogger("client");
    logger->Info = true;
    std::vector<std::string> states;
    Status watched = Status();
    ::testing::internal::CaptureStderr();
    auto serve = [&]() -> asio::awaitable<void> { co_await AnswerInTurn(server, c.answers); };
    auto stop_later = [&]() -> asio::awaitable<void> {
      // Longer than the 500 ms patience of the second case, so its "still waiting" line is due
      // before the cancel ends the wait.
      asio::steady_timer timer(io, std::chrono::milliseconds(1500));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      ctx->Cancel();
    };
    testing::RunOnLoop(io, [&]() -> asio::awaitable<void> {
      Spawn(io.get_executor(), serve());
      Spawn(io.get_executor(), stop_later());
      watched = co_await WaitForAdbDevice(
          AdbClient("/nonexistent/adb", server.local_endpoint().port()), "127.0.0.1:4242", ctx,
          logger, [&](const AdbDeviceState& s) { states.push_back(s.Describe()); }, c.patience);
      server.close();
    }());
    const auto log = testing::LogMessages(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(watched.ok(), c.ready);
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(log, c.lines);
  }
}

}  // namespace
}  // namespace dz::local
