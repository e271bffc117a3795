// Dead-link detection of the connection layer, with the test playing the server.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "connection_fake_transport.h"
#include "ssh/connection.h"
#include "ssh/messages.h"

namespace dz::ssh {
namespace {

using namespace std::chrono_literals;
using testing::FakeTransport;
using testing::FakeWire;
using testing::RunBounded;

// Short enough that the three silent intervals, 180 ms, pass well within RunBounded's default
// limit of 10 s.
constexpr auto kInterval = 60ms;

// The keepalive requests among the messages the client has written, taken off the wire.
int TakeProbes(FakeWire& wire) {
  int probes = 0;
  for (const Bytes& m : wire.from_client) {
    // Skips the type byte, so the reader starts at the request name, with the want-reply flag
    // after it.
    WireReader in(ByteView(m).subspan(1));
    auto name = in.Text();
    auto want_reply = in.Bool();
    if (m[0] == SSH_MSG_GLOBAL_REQUEST && name == "keepalive@openssh.com" && want_reply == true) {
      ++probes;
    }
  }
  // Drops the other messages too, so each call counts just the probes written since the one
  // before.
  wire.from_client.clear();
  return probes;
}

asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(Keepalive, SilentServerIsProbedTwiceAndDroppedAfterThreeIntervals) {
  asio::io_context io;
  auto wire = std::make_shared<FakeWire>(io.get_executor());
  // Silence counts from the connection's start.
  const auto start = std::chrono::steady_clock::now();
  auto connection =
      StartConnection(io.get_executor(), std::make_unique<FakeTransport>(wire), kInterval);
  RunBounded(io, [&]() -> asio::awaitable<void> {
    const Error cause = co_await connection->Wait();
    EXPECT_EQ(cause.Text(), "ssh: keepalive timeout");
    // Checks just the lower bound, 3 * 60 = 180 ms; a drop that never comes is caught by
    // RunBounded's limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * kInterval);
    // Nothing has taken messages off the wire until here, so this counts the probes of the
    // connection's whole life.
    EXPECT_EQ(TakeProbes(*wire), 2);
    EXPECT_TRUE(wire->closed);
  }());
}

// Any reply to a probe, failure included, and any other message count as life.
TEST(Keepalive, ServerThatAnswersOrTalksStaysConnected) {
  const struct {
    const char* name;
    bool answer_probes;
    bool expect_probes;
  } cases[] = {
      {"answers every probe with failure", true, true},
      {"sends its own messages all the time", false, false},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto wire = std::make_shared<FakeWire>(io.get_executor());
    auto connection =
        StartConnection(io.get_executor(), std::make_unique<FakeTransport>(wire), kInterval);
    int probes = 0;
    RunBounded(io, [&]() -> asio::awaitable<void> {
      // Twenty ticks of 30 ms last at least 600 ms, over three times the 180 ms of silence that
      // ends a connection.
      for (int tick = 0; tick < 20; ++tick) {
        // Half an interval, so the talking server speaks about every 30 ms and no 60 ms silence
        // builds up to cause a probe.
        co_await Sleep(kInterval / 2);
        if (c.answer_probes) {
          // TakeProbes runs once per tick, in the initializer; each probe it found gets one
          // failure reply and adds one to `probes`.
          for (int n = TakeProbes(*wire); n > 0; --n, ++probes) {
            wire->Send(Bytes{SSH_MSG_REQUEST_FAILURE});
          }
        } else {
          probes += TakeProbes(*wire);
          // Sent whether or not a probe was found, so it stands for plain traffic rather than an
          // answer.
          wire->Send(Bytes{SSH_MSG_REQUEST_SUCCESS});
        }
      }
    }());
    EXPECT_FALSE(wire->closed) << c.name;
    EXPECT_EQ(probes > 0, c.expect_probes) << c.name << ": " << probes << " probes";
    // Comes after the check of wire->closed, which must see only a close the client made on its
    // own.
    connection->Close();
  }
}

}  // namespace
}  // namespace dz::ssh
