#include "base/event.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>

#include "local/loop_test_util.h"

namespace dz {
namespace {

using namespace std::chrono_literals;
using testing::RunOnLoop;

// Lets every handler that is ready run.
asio::awaitable<void> Drain(asio::io_context& io) {
  for (int i = 0; i < 3; ++i) co_await asio::post(io, asio::use_awaitable);
}

TEST(EventTest, NotifyResumesEveryCurrentWaiterThroughTheLoop) {
  asio::io_context io;
  Event event(io.get_executor());
  int woken = 0;
  auto waiter = [&]() -> asio::awaitable<void> {
    co_await event.Wait();
    ++woken;
  };
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    asio::co_spawn(io, waiter(), asio::detached);
    asio::co_spawn(io, waiter(), asio::detached);
    co_await Drain(io);
    EXPECT_EQ(woken, 0);

    event.Notify();
    EXPECT_EQ(woken, 0) << "a waiter ran inside Notify";
    co_await Drain(io);
    EXPECT_EQ(woken, 2);

    // A wake-up is not stored: a wait that starts afterwards waits for the next.
    asio::co_spawn(io, waiter(), asio::detached);
    co_await Drain(io);
    EXPECT_EQ(woken, 2);
    event.Notify();
    co_await Drain(io);
    EXPECT_EQ(woken, 3);
  }());
}

TEST(EventTest, AWaitEndsWhenCancelled) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  Event event(io.get_executor());
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    // The losing side of || is cancelled; a wait that ignored it would hang here.
    asio::steady_timer timer(io, 10ms);
    auto first = co_await (event.Wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    EXPECT_EQ(first.index(), 1u);
  }());
}

// What a waiting task holds: the event it waits on, through its owner.
struct Owner {
  explicit Owner(const asio::any_io_executor& executor) : changed(executor) {}
  Event changed;
};

TEST(EventTest, TheLoopsEndFreesAWaiterThatHoldsItsEventsOwner) {
  std::weak_ptr<Owner> watched;
  {
    asio::io_context io;
    auto owner = std::make_shared<Owner>(io.get_executor());
    watched = owner;
    asio::co_spawn(
        io,
        [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
          co_await o->changed.Wait();
        }(std::move(owner)),
        asio::detached);
    io.poll();
    ASSERT_FALSE(watched.expired()) << "the waiter holds the owner";
  }
  EXPECT_TRUE(watched.expired()) << "the wait outlived its loop and kept its owner";
}

}  // namespace
}  // namespace dz
