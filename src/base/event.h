#pragma once

// The wake-up signal between coroutines of one event loop. Waiters park their
// completion handler here; Notify resumes every current waiter through its
// executor (never inline, so a notifier is never re-entered by a waiter). A
// waiter is a condition variable's: it re-checks its condition after every
// wake-up, because a wake-up says only that something changed.
//
// A wait honours per-operation cancellation (a time limit, the losing side of
// `||`): a cancelled waiter is resumed as if notified, and the coroutine then
// sees its cancellation state, as it would after a cancelled timer.
//
// Destroying the event drops its waiters: their coroutines are destroyed and
// never resumed, so a waiter keeps the object that holds the event alive. All
// calls happen on the loop thread; a signal raised from another thread posts
// its Notify to the loop (RunContext).

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace dz {

namespace asio = boost::asio;

class Event {
 public:
  Event() : waiters_(std::make_shared<Waiters>()) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Suspends until the next Notify, or until the wait is cancelled.
  asio::awaitable<void> Wait() {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) { Park(std::move(handler)); }, asio::use_awaitable);
  }

  // Resumes every current waiter; a waiter that starts waiting afterwards
  // waits for the next Notify.
  void Notify() {
    if (waiters_->parked.empty()) return;
    std::vector<Waiter> woken;
    woken.swap(waiters_->parked);
    for (Waiter& waiter : woken) {
      // The cancellation handler refers to this wait; it must not outlive it.
      waiter.handler.get_cancellation_slot().clear();
      Resume(std::move(waiter));
    }
    // Nobody parked meanwhile (a resumption never runs inline): the next waits
    // reuse the memory.
    woken.clear();
    waiters_->parked.swap(woken);
  }

 private:
  struct Waiter {
    std::uint64_t id;
    asio::any_io_executor executor;
    asio::any_completion_handler<void()> handler;
  };
  // Shared with the cancellation handlers, which may run after the Event is gone.
  struct Waiters {
    std::vector<Waiter> parked;
    std::uint64_t next_id = 0;
  };

  static void Resume(Waiter waiter) {
    asio::post(waiter.executor,
               [handler = std::move(waiter.handler)]() mutable { std::move(handler)(); });
  }

  template <typename Handler>
  void Park(Handler handler) {
    asio::any_io_executor executor = asio::get_associated_executor(handler);
    const std::uint64_t id = waiters_->next_id++;
    waiters_->parked.push_back(Waiter{id, std::move(executor), std::move(handler)});
    // The type-erased handler has taken the handler's cancellation slot over:
    // ours goes on the slot it offers in turn.
    asio::cancellation_slot slot = waiters_->parked.back().handler.get_cancellation_slot();
    if (!slot.is_connected()) return;
    slot.assign([weak = std::weak_ptr<Waiters>(waiters_), id](asio::cancellation_type) {
      std::shared_ptr<Waiters> waiters = weak.lock();
      if (!waiters) return;
      std::vector<Waiter>& parked = waiters->parked;
      for (auto it = parked.begin(); it != parked.end(); ++it) {
        if (it->id != id) continue;
        Waiter waiter = std::move(*it);
        parked.erase(it);
        Resume(std::move(waiter));
        return;
      }
    });
  }

  std::shared_ptr<Waiters> waiters_;
};

}  // namespace dz
