#pragma once

// The tunnel's current SSH connection, as the local proxies see it: they ask
// for "the connection now" and, while the tunnel is down, wait a bounded time
// for the next one. Loop thread only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "ssh/client.h"

namespace dz::session {

namespace asio = boost::asio;

class ConnectionSlot {
 public:
  explicit ConnectionSlot(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Makes `connection` the current one and wakes every waiter.
  void Set(std::shared_ptr<ssh::Connection> connection);
  // The tunnel is down: later callers wait.
  void Clear() { current_.reset(); }

  // The current connection; while there is none, waits up to `limit` for the
  // next one. Null when none came in time.
  asio::awaitable<std::shared_ptr<ssh::Connection>> Next(std::chrono::milliseconds limit);

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<ssh::Connection> current_;
  // One timer per waiting caller; cancelled by Set.
  std::vector<std::shared_ptr<asio::steady_timer>> waiters_;
};

}  // namespace dz::session
