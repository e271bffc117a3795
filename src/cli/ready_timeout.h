#pragma once

// The limit of --ready-timeout: a run whose device is not ready within it of
// the start ends as a give-up does. Once the device has been ready, the limit
// is gone for good; later reconnects are the supervisor's business.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace dz::cli {

namespace asio = boost::asio;

class ReadyTimeout : public std::enable_shared_from_this<ReadyTimeout> {
 public:
  // `expired` runs on the loop, once, when the limit passes first; it must
  // not block.
  ReadyTimeout(const asio::any_io_executor& executor, std::chrono::milliseconds limit,
               std::function<void()> expired)
      : timer_(executor), limit_(limit), expired_(std::move(expired)) {}

  // Starts counting; call on the loop.
  void Start();
  // The device is ready: `expired` never runs. Safe from any thread.
  void Ready();

 private:
  asio::steady_timer timer_;
  std::chrono::milliseconds limit_;
  std::function<void()> expired_;
  std::atomic<bool> ready_{false};
};

}  // namespace dz::cli
