#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "base/event.h"

namespace dz {

namespace asio = boost::asio;

// The run's cancellable context: one signal, raised once, that the tunnel and the
// proxies wait on. Cancel may be called from any thread; Wait runs on the loop.
// Always held by a shared_ptr (Create).
class RunContext : public std::enable_shared_from_this<RunContext> {
 public:
  explicit RunContext(const asio::any_io_executor& executor);

  static std::shared_ptr<RunContext> Create(const asio::any_io_executor& executor) {
    return std::make_shared<RunContext>(executor);
  }

  // Raises the signal; later calls do nothing.
  void Cancel();
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Returns once the context has been cancelled.
  asio::awaitable<void> Wait();

  const asio::any_io_executor& Executor() const { return executor_; }

 private:
  asio::any_io_executor executor_;
  Event cancelled_;
  std::atomic<bool> done_{false};
};

}  // namespace dz
