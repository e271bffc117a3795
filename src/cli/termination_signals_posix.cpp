/*
 * Turns four termination signals into callbacks through one detached coroutine on the executor.
 * The first signal to arrive, whichever it is, runs one callback, and later ones run the other
 * until a wait fails. The coroutine shares ownership of the signal set, which keeps it alive after
 * the starting function returns.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <memory>

#include "base/tasks.h"
#include "cli/termination_signals.h"

namespace dz::cli {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> HandleSignals(std::shared_ptr<asio::signal_set> signals,
                                    std::function<void()> first, std::function<void()> again) {
  auto [ec, number] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  first();
  // Keep the subscription so that further signals never end the process by
  // the system's default.
  for (;;) {
    // A signal delivered while first() runs is queued by the set and completes this wait at once.
    auto [failed, ignored] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
    if (failed) co_return;
    again();
  }
}

}  // namespace

void WatchTerminationSignals(const asio::any_io_executor& executor, std::function<void()> first,
                             std::function<void()> again) {
  auto signals = std::make_shared<asio::signal_set>(executor, SIGINT, SIGTERM, SIGHUP);
  signals->add(SIGQUIT);
  Spawn(executor, HandleSignals(signals, std::move(first), std::move(again)));
}

}  // namespace dz::cli
