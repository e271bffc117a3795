#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "base/event.h"
#include "base/run_context.h"

namespace dz::local {

// A signal raised once, on the loop thread, and awaited there.
class LoopSignal {
 public:
  explicit LoopSignal(const asio::any_io_executor& executor) : raised_event_(executor) {}
  // Wakes every waiter; later calls do nothing.
  void Raise();
  // Returns once Raise has been called.
  asio::awaitable<void> Wait();

 private:
  bool raised_ = false;
  Event raised_event_;
};

// Waits for whichever comes first: the end of `ctx` or `loop_ended`.
// Returns true when `ctx` ended first.
asio::awaitable<bool> ContextEndsFirst(std::shared_ptr<RunContext> ctx,
                                       std::shared_ptr<LoopSignal> loop_ended);

}  // namespace dz::local
