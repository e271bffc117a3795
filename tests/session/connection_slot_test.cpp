// The slot the local proxies take the tunnel's connection from: how many may
// wait for it, and that a connection that has ended is never handed out.

#include "session/connection_slot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/tasks.h"
#include "local/fake_ssh.h"
#include "local/loop_test_util.h"

namespace dz::session {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

class ConnectionSlotTest : public ::testing::Test {
 protected:
  ConnectionSlotTest() {
    logger->Info = true;
    ::testing::internal::CaptureStderr();
  }
  std::vector<std::string> Log() {
    return dz::testing::LogMessages(::testing::internal::GetCapturedStderr());
  }

  // Starts a caller of Next whose outcome lands in `got`.
  void StartCaller(std::shared_ptr<ssh::Connection>& got, bool& done,
                   std::chrono::milliseconds limit) {
    Spawn(io.get_executor(),
          [](ConnectionSlot& slot, std::shared_ptr<ssh::Connection>& got, bool& done,
             std::chrono::milliseconds limit) -> asio::awaitable<void> {
            got = co_await slot.Next(limit);
            done = true;
          }(slot, got, done, limit));
  }

  asio::io_context io;
  std::shared_ptr<Logger> logger = Logger::NewLogger("client: bridginglogic");
  ConnectionSlot slot{io.get_executor(), logger};
};

// Past the bound a caller gets nothing at once, with one log line for the
// whole burst; those that wait get the next connection.
TEST_F(ConnectionSlotTest, AtMostTheBoundWaitsAndTheRestAreRefusedAtOnce) {
  constexpr std::size_t kExtra = 5;
  std::vector<std::shared_ptr<ssh::Connection>> got(kMaxWaitingConnections + kExtra);
  std::vector<char> done(got.size(), 0);
  auto next = std::make_shared<dz::testing::FakeConnection>(io.get_executor());
  dz::testing::RunOnLoop(io, [&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < got.size(); ++i) {
      StartCaller(got[i], reinterpret_cast<bool&>(done[i]), 10s);
    }
    co_await Sleep(20ms);
    std::size_t refused = 0;
    for (std::size_t i = 0; i < got.size(); ++i) refused += done[i] != 0;
    EXPECT_EQ(refused, kExtra);
    slot.Set(next);
    co_await Sleep(20ms);
  }());
  std::size_t served = 0;
  for (std::size_t i = 0; i < got.size(); ++i) served += got[i] == next;
  EXPECT_EQ(served, kMaxWaitingConnections);
  EXPECT_THAT(Log(), ElementsAre("client: bridginglogic: Too many local connections wait for "
                                 "the tunnel (256): new ones are closed"));
}

// A connection that ended before a waiter ran is passed over: the waiter
// takes the next one, or nothing when its limit passes first.
TEST_F(ConnectionSlotTest, AConnectionThatHasEndedIsNeverHandedOut) {
  auto ended = std::make_shared<dz::testing::FakeConnection>(io.get_executor());
  ended->ended = true;
  auto live = std::make_shared<dz::testing::FakeConnection>(io.get_executor());
  std::shared_ptr<ssh::Connection> first, second;
  bool first_done = false, second_done = false;
  dz::testing::RunOnLoop(io, [&]() -> asio::awaitable<void> {
    slot.Set(ended);
    StartCaller(first, first_done, 10s);
    StartCaller(second, second_done, 50ms);
    co_await Sleep(100ms);
    EXPECT_FALSE(first_done);
    EXPECT_TRUE(second_done);
    slot.Set(live);
    co_await Sleep(10ms);
    EXPECT_TRUE(first_done);
  }());
  EXPECT_EQ(first, live);
  EXPECT_EQ(second, nullptr);
  Log();
}

}  // namespace
}  // namespace dz::session
