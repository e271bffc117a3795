#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>

#include "base/byte_size.h"
#include "base/logger.h"
#include "base/tasks.h"
#include "cli/heap_in_use.h"
#include "cli/runtime_stats.h"

namespace dz::cli {
namespace {

namespace asio = boost::asio;

constexpr auto kListenDelay = std::chrono::seconds(1);

// On Linux number 31 is SIGSYS; the dump answers the second user signal everywhere.
constexpr int kStatsSignal = SIGUSR2;

asio::awaitable<void> StatsTask() {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer delay(executor, kListenDelay);
  co_await delay.async_wait(asio::as_tuple(asio::use_awaitable));

  // The signal set holds a pending signal until the next wait: a burst collapses to one line.
  asio::signal_set signals(executor, kStatsSignal);
  for (;;) {
    auto [ec, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    std::int64_t tasks = LiveTasks();
    if (tasks < 1) tasks = 1;
    stdlog::Printf("recieved SIGUSR2, concurrent tasks: %d, heap in use: %s", tasks,
                   FormatByteSize(LiveHeapBytes()));
  }
}

}  // namespace

void RuntimeStats(const asio::any_io_executor& executor) { Spawn(executor, StatsTask()); }

}  // namespace dz::cli
