/*
 * Keeps one atomic count of running tasks: Spawn and SpawnThread wrap their work in a TaskScope,
 * which adds one when built and takes it off when destroyed.
 */
#include "base/tasks.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dz {
namespace {

std::atomic<std::int64_t> live_tasks{1};  // the main thread

// The scope lives in this coroutine's frame, so the count rises when the body first runs, not at
// Spawn, and falls even if the task throws.
asio::awaitable<void> Counted(asio::awaitable<void> task) {
  TaskScope scope;
  co_await std::move(task);
}

}  // namespace

std::int64_t LiveTasks() { return live_tasks.load(std::memory_order_relaxed); }

TaskScope::TaskScope() { live_tasks.fetch_add(1, std::memory_order_relaxed); }
TaskScope::~TaskScope() { live_tasks.fetch_sub(1, std::memory_order_relaxed); }

void Spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, Counted(std::move(task)), asio::detached);
}

void SpawnThread(std::function<void()> body) {
  std::thread([body = std::move(body)] {
    TaskScope scope;
    body();
  }).detach();
}

}  // namespace dz
