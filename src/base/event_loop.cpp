#include "base/event_loop.h"

#include "base/tasks.h"

namespace dz {

// One thread runs the loop. A concurrency hint of 1 lets Asio's scheduler queue
// what the loop thread posts on that thread's private queue and skip waking
// other threads; its locking stays, which the posts from other threads
// (RunContext::Cancel from the shutdown thread, RunOffLoop's results) need.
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
