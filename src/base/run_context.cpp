#include "base/run_context.h"

#include <boost/asio/post.hpp>

namespace dz {

RunContext::RunContext(const asio::any_io_executor& executor)
    : executor_(executor), cancelled_(executor) {}

void RunContext::Cancel() {
  if (done_.exchange(true, std::memory_order_acq_rel)) return;
  // The event belongs to the loop thread: notify it there.
  asio::post(executor_, [self = shared_from_this()] { self->cancelled_.Notify(); });
}

asio::awaitable<void> RunContext::Wait() {
  while (!Done()) co_await cancelled_.Wait();
}

}  // namespace dz
