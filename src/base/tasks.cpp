#include "base/tasks.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <mutex>
#include <string>

#include "base/logger.h"

namespace dz {
namespace {

std::atomic<std::int64_t> live_tasks{1};  // the main thread

// The scope lives in this coroutine's frame, so the count rises when the body first runs, not at
// Spawn, and falls even if the task throws.
asio::awaitable<void> Counted(asio::awaitable<void> task) {
  TaskScope scope;
  co_await std::move(task);
}

struct FailureHandler {
  std::mutex mutex;
  std::function<void(std::string_view)> handler;
};

FailureHandler& ProcessFailureHandler() {
  static FailureHandler failure_handler;
  return failure_handler;
}

void DefaultTaskFailure(std::string_view what) {
  stdlog::Printf("error: a task ended by an exception: %s", std::string(what));
  ExitProcess(2);
}

std::string ExceptionText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void ReportTaskFailure(const std::exception_ptr& failure) {
  const std::string what = ExceptionText(failure);
  std::function<void(std::string_view)> handler;
  {
    FailureHandler& f = ProcessFailureHandler();
    std::lock_guard<std::mutex> lock(f.mutex);
    handler = f.handler;
  }
  if (handler) {
    handler(what);
  } else {
    DefaultTaskFailure(what);
  }
}

}  // namespace

std::int64_t LiveTasks() { return live_tasks.load(std::memory_order_relaxed); }

TaskScope::TaskScope() { live_tasks.fetch_add(1, std::memory_order_relaxed); }
TaskScope::~TaskScope() { live_tasks.fetch_sub(1, std::memory_order_relaxed); }

void Spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, Counted(std::move(task)), [](const std::exception_ptr& failure) {
    if (failure) ReportTaskFailure(failure);
  });
}

void SetTaskFailureHandler(std::function<void(std::string_view what)> handler) {
  FailureHandler& f = ProcessFailureHandler();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.handler = std::move(handler);
}

void SpawnThread(std::function<void()> body) {
  std::thread([body = std::move(body)] {
    TaskScope scope;
    try {
      body();
    } catch (...) {
      ReportTaskFailure(std::current_exception());
    }
  }).detach();
}

}  // namespace dz
