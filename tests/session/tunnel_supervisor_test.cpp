// The supervisor's loop with scripted attempts: waits, counts, give-up and
// the connection it hands to the local proxies.

#include "session/tunnel_supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>

#include "base/event.h"
#include "base/tasks.h"
#include "local/fake_ssh.h"
#include "local/loop_test_util.h"

namespace dz::session {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

constexpr char kPrefix[] = "client: bridginglogic: ";

// A connection that stays up until the test drops it.
class Link : public dz::testing::FakeConnection {
 public:
  explicit Link(const asio::any_io_executor& ex) : FakeConnection(ex), dropped_(ex) {}
  void Drop(std::string cause) {
    ended = true;
    cause_ = std::move(cause);
    dropped_.Notify();
  }
  asio::awaitable<Error> Wait() override {
    while (cause_.empty()) co_await dropped_.Wait();
    co_return Error(cause_);
  }

 private:
  std::string cause_;
  Event dropped_;
};

asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

class TunnelSupervisorTest : public ::testing::Test {
 protected:
  TunnelSupervisorTest() {
    logger->Info = true;
    settings.first_wait = 10ms;
    settings.max_wait = 40ms;
    settings.jitter = 0;
    ::testing::internal::CaptureStderr();
  }

  // A supervisor whose attempts take the scripted outcomes in order; one that
  // runs out of script fails with "down".
  std::shared_ptr<TunnelSupervisor> Make() {
    TunnelSupervisor::Steps steps;
    steps.dial = [this]() -> asio::awaitable<TunnelDial> {
      ++dials;
      if (script.empty()) co_return TunnelDial{nullptr, Error("down")};
      TunnelDial next = std::move(script.front());
      script.pop_front();
      co_return next;
    };
    steps.attach = [this]() -> asio::awaitable<void> {
      ++attaches;
      co_return;
    };
    steps.give_up = [this] { ++give_ups; };
    return std::make_shared<TunnelSupervisor>(logger, settings, std::move(steps),
                                              io.get_executor());
  }

  // The supervisor's lines, without the prefix; ends the capture.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const std::string& l :
         dz::testing::LogMessages(::testing::internal::GetCapturedStderr())) {
      if (l.starts_with(kPrefix)) lines.push_back(l.substr(sizeof kPrefix - 1));
    }
    return lines;
  }

  TunnelDial Up() {
    return TunnelDial{std::make_shared<dz::testing::FakeConnection>(io.get_executor()), Error()};
  }
  static TunnelDial Down() { return TunnelDial{nullptr, Error("down")}; }

  asio::io_context io;
  std::shared_ptr<Logger> logger = Logger::NewLogger("client: bridginglogic");
  ReconnectSettings settings;
  std::deque<TunnelDial> script;
  int dials = 0;
  int attaches = 0;
  int give_ups = 0;
};

// Waits double up to the cap and start again after a success; failures in a
// row are counted from the last loss, and the allowed number ends the run. A
// link that ends as soon as it is up waits like a failed attempt.
TEST_F(TunnelSupervisorTest, WaitsDoubleToTheCapAndTheRunEndsWhenTheAttemptsAreUsedUp) {
  settings.max_failures = 3;
  script = {Up(), Down(), Down(), Up()};  // each connection ends at once with "EOF"
  auto supervisor = Make();
  dz::testing::RunOnLoop(io, supervisor->Run());
  EXPECT_THAT(Lines(), ElementsAre("Tunnel disconnected: EOF",          //
                                   "Reconnecting in 10ms (attempt 1)",  //
                                   "Reconnecting in 20ms (attempt 2)",  //
                                   "Reconnecting in 40ms (attempt 3)",  //
                                   "Tunnel reconnected",                //
                                   "Tunnel disconnected: EOF",          //
                                   "Reconnecting in 10ms (attempt 1)",  //
                                   "Reconnecting in 20ms (attempt 2)",  //
                                   "Reconnecting in 40ms (attempt 3)",  //
                                   "Giving up after 3 attempts: down"));
  EXPECT_EQ(dials, 7);
  EXPECT_EQ(attaches, 2);
  EXPECT_EQ(give_ups, 1);
}

// The loss of a link that had settled is retried at once; the waits begin
// with the first failure of that attempt.
TEST_F(TunnelSupervisorTest, SettledLinkIsRetriedAtOnceThenTheWaitsBegin) {
  settings.settled_link = 30ms;
  settings.immediate_spread = 0ms;
  settings.max_failures = 3;
  auto link = std::make_shared<Link>(io.get_executor());
  script = {TunnelDial{link, Error()}, Down(), Up()};
  auto supervisor = Make();
  dz::testing::RunOnLoop(io, [&]() -> asio::awaitable<void> {
    asio::steady_timer drop(io, 50ms);  // the link is up longer than settled_link
    drop.async_wait([&](auto) { link->Drop("EOF"); });
    co_await supervisor->Run();
  }());
  EXPECT_THAT(Lines(), ElementsAre("Tunnel disconnected: EOF",          //
                                   "Reconnecting in 0s (attempt 1)",    //
                                   "Reconnecting in 10ms (attempt 2)",  //
                                   "Tunnel reconnected",                //
                                   "Tunnel disconnected: EOF",          //
                                   "Reconnecting in 10ms (attempt 1)",  //
                                   "Reconnecting in 20ms (attempt 2)",  //
                                   "Reconnecting in 40ms (attempt 3)",  //
                                   "Giving up after 3 attempts: down"));
  EXPECT_EQ(dials, 6);
}

TEST_F(TunnelSupervisorTest, RefusalIsNotRetried) {
  script = {TunnelDial{nullptr, Error("ssh: handshake failed: no", ErrorKind::kRefused)}};
  auto supervisor = Make();
  dz::testing::RunOnLoop(io, supervisor->Run());
  EXPECT_THAT(Lines(), ElementsAre("Giving up: ssh: handshake failed: no"));
  EXPECT_EQ(dials, 1);
  EXPECT_EQ(give_ups, 1);
}

// Stop ends a wait at once, and no attempt follows.
TEST_F(TunnelSupervisorTest, StopEndsAWaitWithoutAnotherAttempt) {
  settings.first_wait = 60s;
  settings.max_wait = 60s;
  script = {Up()};
  auto supervisor = Make();
  dz::testing::RunOnLoop(io, [&]() -> asio::awaitable<void> {
    asio::steady_timer stop(io, 50ms);
    stop.async_wait([&](auto) { supervisor->Stop(); });
    co_await supervisor->Run();
  }());
  EXPECT_THAT(Lines(), Contains("Reconnecting in 1m0s (attempt 1)"));
  EXPECT_EQ(dials, 1);
  EXPECT_EQ(give_ups, 0);
}

// A local connection made while the tunnel is down waits for the next one, or
// gets none when the local wait passes first.
TEST_F(TunnelSupervisorTest, LocalConnectionsWaitForTheNextTunnel) {
  settings.first_wait = 50ms;
  settings.local_wait = 5s;
  auto first = std::make_shared<Link>(io.get_executor());
  auto second = std::make_shared<Link>(io.get_executor());
  script = {TunnelDial{first, Error()}, TunnelDial{second, Error()}};
  auto supervisor = Make();
  dz::testing::RunOnLoop(io, [&]() -> asio::awaitable<void> {
    Spawn(io.get_executor(), supervisor->Run());
    local::GetSSHConn provider = supervisor->Provider();
    std::shared_ptr<ssh::Connection> now = co_await provider();
    EXPECT_EQ(now, first);
    first->Drop("EOF");
    co_await Sleep(5ms);  // the supervisor has seen the end and waits
    now = co_await provider();
    EXPECT_EQ(now, second);
    supervisor->Stop();
    second->Drop("EOF");
  }());
  EXPECT_EQ(dials, 2);

  // Without a next tunnel the wait is bounded.
  settings.local_wait = 30ms;
  settings.first_wait = 60s;
  settings.max_wait = 60s;
  auto third = std::make_shared<Link>(io.get_executor());
  script = {TunnelDial{third, Error()}};
  auto waiting = Make();
  io.restart();
  dz::testing::RunOnLoop(io, [&]() -> asio::awaitable<void> {
    Spawn(io.get_executor(), waiting->Run());
    local::GetSSHConn provider = waiting->Provider();
    std::shared_ptr<ssh::Connection> now = co_await provider();
    EXPECT_EQ(now, third);
    third->Drop("EOF");
    co_await Sleep(5ms);
    now = co_await provider();
    EXPECT_EQ(now, nullptr);
    waiting->Stop();
  }());
}

TEST(Backoff, JitterOnlyShortensTheWaitByUpToItsShare) {
  ReconnectSettings settings;
  settings.first_wait = 1000ms;
  settings.max_wait = 1000ms;
  Backoff backoff(settings);
  for (int i = 0; i < 200; ++i) {
    const auto wait = backoff.Next();
    EXPECT_GE(wait, 800ms);
    EXPECT_LE(wait, 1000ms);
  }
  settings.immediate_spread = 50ms;
  for (int i = 0; i < 200; ++i) {
    const auto pause = backoff.Immediate();
    EXPECT_GE(pause, 0ms);
    EXPECT_LE(pause, 50ms);
  }
}

}  // namespace
}  // namespace dz::session
