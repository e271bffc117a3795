#pragma once

// The tunnel's current SSH connection, as the local proxies see it: they ask
// for "the connection now" and, while the tunnel is down, wait a bounded time
// for the next one. Loop thread only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/logger.h"
#include "ssh/client.h"

namespace dz::session {

namespace asio = boost::asio;

// Local connections that may wait for the tunnel at once. Each holds a socket
// and, once the tunnel is back, opens a channel with a window of its own. A
// local tool seldom holds more than a few dozen connections, so 256 leaves
// room for any real burst, while a flood can neither pile up descriptors and
// memory nor bury the fresh connection under its channel opens.
inline constexpr std::size_t kMaxWaitingConnections = 256;

// Logged once per burst of local connections closed because too many wait.
inline constexpr char kTooManyWaitingText[] =
    "Too many local connections wait for the tunnel (%d): new ones are closed";

class ConnectionSlot {
 public:
  ConnectionSlot(asio::any_io_executor executor, std::shared_ptr<Logger> logger)
      : executor_(std::move(executor)), logger_(std::move(logger)) {}

  // Makes `connection` the current one and wakes every waiter.
  void Set(std::shared_ptr<ssh::Connection> connection);
  // The tunnel is down: later callers wait.
  void Clear() { current_.reset(); }

  // The current connection unless it has ended; otherwise waits up to `limit`
  // for the next one that has not. Null when none came in time, and at once
  // when kMaxWaitingConnections callers wait already.
  asio::awaitable<std::shared_ptr<ssh::Connection>> Next(std::chrono::milliseconds limit);

 private:
  bool Live() const { return current_ && !current_->Ended(); }

  asio::any_io_executor executor_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<ssh::Connection> current_;
  // One timer per waiting caller; cancelled by Set.
  std::vector<std::shared_ptr<asio::steady_timer>> waiters_;
  // A refusal for too many waiters was logged, and no waiter has left since.
  bool full_logged_ = false;
};

}  // namespace dz::session
