#pragma once

// The accept loop both local proxies share: it accepts until the run's context
// ends or the listener is gone, pausing after any other failure
// (local/accept_failures.h), and hands each connection to its own task. A
// watcher closes the listener when the context ends first: the listener is
// closed there and only there.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/logger.h"
#include "base/run_context.h"
#include "base/tasks.h"
#include "local/accept_failures.h"
#include "local/listener_watch.h"

namespace dz::local {

template <typename Protocol>
struct AcceptLoopSteps {
  // Serves one accepted connection; runs as a task of its own.
  std::function<asio::awaitable<void>(typename Protocol::socket)> serve;
  // Closes the listener, on the loop, when the run's context ends first.
  std::function<void()> close;
  // Called once the watcher is done, whichever ended first; may be empty.
  std::function<void()> watch_done;
  // Debug line when the loop ends with the run's context; empty for none.
  std::string ended_line;
};

// Everything is taken by reference to the caller's named values, which live
// until the loop ends: GCC 12 mishandles objects built for the parameters of a
// coroutine inside a co_await expression.
template <typename Protocol>
asio::awaitable<void> RunAcceptLoop(
    const std::shared_ptr<RunContext>& ctx,
    const std::shared_ptr<asio::basic_socket_acceptor<Protocol>>& listener, const Logger& logger,
    const AcceptLoopSteps<Protocol>& steps) {
  auto loop_ended = std::make_shared<LoopSignal>(ctx->Executor());
  // The watcher's arguments are shared pointers only: GCC 12 breaks a detached
  // coroutine's std::function parameters.
  auto watched = std::make_shared<const AcceptLoopSteps<Protocol>>(steps);
  Spawn(ctx->Executor(),
        [](std::shared_ptr<RunContext> ctx, std::shared_ptr<LoopSignal> loop_ended,
           std::shared_ptr<const AcceptLoopSteps<Protocol>> steps) -> asio::awaitable<void> {
          if (co_await ContextEndsFirst(ctx, loop_ended)) steps->close();
          if (steps->watch_done) steps->watch_done();
        }(ctx, loop_ended, watched));
  AcceptFailures failures;
  for (;;) {
    auto [ec, conn] = co_await listener->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec && !ctx->Done() && !ListenerClosed(ec)) {
      co_await failures.Failed(logger, ec);
      continue;
    }
    if (ec) {
      if (!ctx->Done()) {
        logger.Infof("Accept error: %s", ec.message());
      } else if (!steps.ended_line.empty()) {
        logger.Debugf("%s", steps.ended_line);
      }
      break;
    }
    failures.Accepted();
    Spawn(ctx->Executor(), steps.serve(std::move(conn)));
  }
  loop_ended->Raise();
}

}  // namespace dz::local
