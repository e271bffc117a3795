#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace dz {

namespace asio = boost::asio;

// The one event loop of a run: every socket, the WebSocket, the SSH session and
// the proxies live on it, served by a single thread.
class EventLoop {
 public:
  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Starts the loop thread; it runs until the process ends.
  void StartThread();

  asio::any_io_executor Executor() { return context_.get_executor(); }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
};

// The process's event loop, started on first use.
EventLoop& ProcessEventLoop();

}  // namespace dz
