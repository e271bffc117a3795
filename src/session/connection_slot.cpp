#include "session/connection_slot.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dz::session {

void ConnectionSlot::Set(std::shared_ptr<ssh::Connection> connection) {
  current_ = std::move(connection);
  std::vector<std::shared_ptr<asio::steady_timer>> waiters;
  waiters.swap(waiters_);
  full_logged_ = false;
  for (auto& waiter : waiters) waiter->cancel();
}

asio::awaitable<std::shared_ptr<ssh::Connection>> ConnectionSlot::Next(
    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A connection set while this caller waited may have ended before it ran
  // again: then it waits on for the next one, within the same limit.
  while (!Live()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return nullptr;
    if (waiters_.size() >= kMaxWaitingConnections) {
      if (!full_logged_) logger_->Infof(kTooManyWaitingText, kMaxWaitingConnections);
      full_logged_ = true;
      co_return nullptr;
    }
    auto waiter = std::make_shared<asio::steady_timer>(executor_, deadline);
    waiters_.push_back(waiter);
    co_await waiter->async_wait(asio::as_tuple(asio::use_awaitable));
    // After a time-out the waiter is still listed; Set has removed it otherwise.
    if (std::erase(waiters_, waiter) > 0) full_logged_ = false;
  }
  co_return current_;
}

}  // namespace dz::session
