/*
 * A timer that never expires on its own serves as the wake-up here: raising the signal sets a flag
 * and cancels the timer, and a waiter checks the flag again after each wake.
 */
#include "local/listener_watch.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dz::local {

LoopSignal::LoopSignal(const asio::any_io_executor& executor)
    : timer_(executor, asio::steady_timer::time_point::max()) {}

void LoopSignal::Raise() {
  raised_ = true;
  timer_.cancel();
}

asio::awaitable<void> LoopSignal::Wait() {
  while (!raised_) {
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<bool> ContextEndsFirst(std::shared_ptr<RunContext> ctx,
                                       std::shared_ptr<LoopSignal> loop_ended) {
  using namespace asio::experimental::awaitable_operators;
  // The || operator cancels whichever wait loses; index 0 stands for the context's.
  auto first = co_await (ctx->Wait() || loop_ended->Wait());
  co_return first.index() == 0;
}

}  // namespace dz::local
