/*
 * Builds a one-shot signal from an atomic flag and a timer that never expires by itself: Cancel
 * sets the flag, then cancels the timer on the executor to wake the waiters.
 */
#include "base/run_context.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dz {

RunContext::RunContext(const asio::any_io_executor& executor)
    : executor_(executor), timer_(executor, asio::steady_timer::time_point::max()) {}

void RunContext::Cancel() {
  if (done_.exchange(true, std::memory_order_acq_rel)) return;
  // The timer belongs to the loop thread: cancel it there.
  asio::post(executor_, [self = shared_from_this()] { self->timer_.cancel(); });
}

asio::awaitable<void> RunContext::Wait() {
  // The flag is tested before each wait, since a Wait begun after the timer was cancelled would
  // otherwise never wake.
  while (!Done()) {
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace dz
