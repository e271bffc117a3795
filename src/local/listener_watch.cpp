#include "local/listener_watch.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace dz::local {

void LoopSignal::Raise() {
  raised_ = true;
  raised_event_.Notify();
}

asio::awaitable<void> LoopSignal::Wait() {
  while (!raised_) co_await raised_event_.Wait();
}

asio::awaitable<bool> ContextEndsFirst(std::shared_ptr<RunContext> ctx,
                                       std::shared_ptr<LoopSignal> loop_ended) {
  using namespace asio::experimental::awaitable_operators;
  // The || operator cancels whichever wait loses; index 0 stands for the context's.
  auto first = co_await (ctx->Wait() || loop_ended->Wait());
  co_return first.index() == 0;
}

}  // namespace dz::local
