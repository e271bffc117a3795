#include "session/connection_slot.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dz::session {

void ConnectionSlot::Set(std::shared_ptr<ssh::Connection> connection) {
  current_ = std::move(connection);
  std::vector<std::shared_ptr<asio::steady_timer>> waiters;
  waiters.swap(waiters_);
  for (auto& waiter : waiters) waiter->cancel();
}

asio::awaitable<std::shared_ptr<ssh::Connection>> ConnectionSlot::Next(
    std::chrono::milliseconds limit) {
  if (current_ || limit <= std::chrono::milliseconds(0)) co_return current_;
  auto waiter = std::make_shared<asio::steady_timer>(executor_, limit);
  waiters_.push_back(waiter);
  co_await waiter->async_wait(asio::as_tuple(asio::use_awaitable));
  // After a time-out the waiter is still listed; Set has removed it otherwise.
  std::erase(waiters_, waiter);
  co_return current_;
}

}  // namespace dz::session
