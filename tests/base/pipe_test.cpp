#include "base/pipe.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "base/tasks.h"
#include "local/loop_test_util.h"
#include "local/memory_stream.h"

namespace dz {
namespace {

using testing::MemoryStream;
using testing::RunOnLoop;

class PipeTest : public ::testing::Test {
 protected:
  asio::io_context io;
  MemoryStream local{io.get_executor()};
  MemoryStream remote{io.get_executor()};
  std::int64_t sent = -1;
  std::int64_t received = -1;

  asio::awaitable<void> RunPipe() { std::tie(sent, received) = co_await Pipe(local, remote); }

  void ExpectEachClosedOnce() {
    EXPECT_EQ(local.close_calls(), 1);
    EXPECT_EQ(remote.close_calls(), 1);
  }
};

TEST_F(PipeTest, LocalClosingWithoutSendingEndsBothSides) {
  local.FeedEof();
  RunOnLoop(io, RunPipe());
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(received, 0);
  ExpectEachClosedOnce();
}

TEST_F(PipeTest, RemoteDataThenEndIsDeliveredAndCounted) {
  const std::string payload(1000, 'r');
  remote.Feed(payload);
  remote.FeedEof();
  RunOnLoop(io, RunPipe());
  EXPECT_EQ(received, 1000);
  EXPECT_EQ(local.written(), payload);
  EXPECT_EQ(sent, 0);
  ExpectEachClosedOnce();
}

TEST_F(PipeTest, BothDirectionsFlowAtOnce) {
  // The remote side answers only after the request arrived, which needs both
  // directions copying at the same time.
  // A named closure: the coroutine refers to its captures after Spawn returns.
  auto remote_peer = [&]() -> asio::awaitable<void> {
    local.Feed("request");
    co_await remote.WaitWritten(7);
    remote.Feed("answer!!");
    co_await local.WaitWritten(8);
    remote.FeedEof();
  };
  Spawn(io.get_executor(), remote_peer());
  RunOnLoop(io, RunPipe());
  EXPECT_EQ(remote.written(), "request");
  EXPECT_EQ(local.written(), "answer!!");
  EXPECT_EQ(sent, 7);
  EXPECT_EQ(received, 8);
  ExpectEachClosedOnce();
}

TEST_F(PipeTest, SentCountsOnlyWhatTheDestinationAccepted) {
  // The remote side gives up after 4000 bytes while the local side keeps sending.
  remote.LimitWrites(4000);
  local.Feed(std::string(3 * kPipeChunkBytes, 'l'));
  RunOnLoop(io, RunPipe());
  EXPECT_EQ(sent, 4000);
  EXPECT_EQ(remote.written().size(), 4000u);
  ExpectEachClosedOnce();
}

TEST_F(PipeTest, BothSidesEndingTogetherCloseEachStreamOnce) {
  local.Feed("a");
  local.FeedEof();
  remote.Feed("bc");
  remote.FeedEof();
  RunOnLoop(io, RunPipe());
  ExpectEachClosedOnce();
  // Whatever got through before the close is counted exactly.
  EXPECT_EQ(static_cast<std::size_t>(sent), remote.written().size());
  EXPECT_EQ(static_cast<std::size_t>(received), local.written().size());
}

}  // namespace
}  // namespace dz
