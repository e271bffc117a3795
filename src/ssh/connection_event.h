#pragma once

// A wake-up signal between coroutines of one event loop, cheaper than a timer:
// waiters park their completion handler here and Notify resumes them through
// the loop (never inline, so a notifier is never re-entered by the waiter).

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

namespace dz::ssh {

namespace asio = boost::asio;

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Suspends until the next Notify. Callers re-check their condition in a loop.
  asio::awaitable<void> Wait() {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          asio::any_io_executor executor = asio::get_associated_executor(handler);
          waiters_.push_back(Waiter{std::move(executor), std::move(handler)});
        },
        asio::use_awaitable);
  }

  // Resumes every current waiter.
  void Notify() {
    if (waiters_.empty()) return;
    std::vector<Waiter> waiters;
    waiters.swap(waiters_);
    for (Waiter& waiter : waiters) {
      asio::post(waiter.executor,
                 [handler = std::move(waiter.handler)]() mutable { std::move(handler)(); });
    }
  }

 private:
  struct Waiter {
    asio::any_io_executor executor;
    asio::any_completion_handler<void()> handler;
  };
  std::vector<Waiter> waiters_;
};

}  // namespace dz::ssh
