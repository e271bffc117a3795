#include "base/event_loop.h"

#include "base/tasks.h"

namespace dz {

// One thread runs the loop: the concurrency hint lets Asio drop its internal locking.
EventLoop::EventLoop() : context_(1), keep_running_(asio::make_work_guard(context_)) {}

void EventLoop::StartThread() {
  SpawnThread([this] { context_.run(); });
}

EventLoop& ProcessEventLoop() {
  static EventLoop* loop = [] {
    // Never destroyed: the process ends without waiting for its tasks.
    auto* l = new EventLoop();
    l->StartThread();
    return l;
  }();
  return *loop;
}

}  // namespace dz
