#pragma once

// The wake-up signal between coroutines of one event loop: a timer that never
// expires, whose cancellation is the wake-up. Notify resumes every current
// waiter through the loop (never inline, so a notifier is never re-entered by
// a waiter). A waiter is a condition variable's: it re-checks its condition
// after every wake-up, because a wake-up says only that something changed.
//
// Being a timer's, a wait belongs to the event loop: it honours per-operation
// cancellation (a time limit, the losing side of `||`), and the loop's
// shutdown destroys it, so a waiting coroutine that holds the object the
// event lives in does not keep it alive past the loop. Destroying the event
// resumes its waiters with nothing to re-check: whoever waits keeps the event
// alive. All calls happen on the loop thread; a signal raised from another
// thread posts its Notify to the loop (RunContext).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <tuple>

namespace dz {

namespace asio = boost::asio;

class Event {
 public:
  explicit Event(const asio::any_io_executor& executor)
      : timer_(executor, asio::steady_timer::time_point::max()) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Suspends until the next Notify, or until the wait is cancelled; the error
  // says nothing the caller needs.
  asio::awaitable<std::tuple<boost::system::error_code>> Wait() {
    return timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  // Resumes every current waiter; a waiter that starts waiting afterwards
  // waits for the next Notify.
  void Notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

}  // namespace dz
