#pragma once

// Every coroutine and thread of the program is started through these helpers so
// that the statistics dump can tell how many are alive.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

namespace dz {

namespace asio = boost::asio;

// Tasks started and not yet ended, the main thread included.
std::int64_t LiveTasks();

// Counts one live task for its lifetime.
class TaskScope {
 public:
  TaskScope();
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
};

// Starts `task` on `executor` as a detached coroutine. A task that ends by an
// exception (a failed allocation, a throwing library call) is reported to the
// task failure handler with the exception's text.
void Spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);

// Replaces the process-wide task failure handler; an empty one restores the
// default, which logs an error line and ends the process with status 2. The
// handler runs on the failed task's thread; this is safe to call from any thread.
void SetTaskFailureHandler(std::function<void(std::string_view what)> handler);

// Starts `body` on a new detached thread; an exception that ends it goes to the
// task failure handler as a coroutine's does.
void SpawnThread(std::function<void()> body);

}  // namespace dz
