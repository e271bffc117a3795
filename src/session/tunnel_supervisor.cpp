#include "session/tunnel_supervisor.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "base/duration_text.h"

namespace dz::session {

TunnelSupervisor::TunnelSupervisor(std::shared_ptr<Logger> logger, ReconnectSettings settings,
                                   Steps steps, const asio::any_io_executor& executor)
    : logger_(std::move(logger)),
      settings_(settings),
      steps_(std::move(steps)),
      executor_(executor),
      slot_(std::make_shared<ConnectionSlot>(executor, logger_)),
      wait_timer_(executor) {}

void TunnelSupervisor::Stop() {
  if (stopped_.exchange(true)) return;
  // The timer belongs to the loop thread: cancel it there.
  asio::post(executor_, [self = shared_from_this()] { self->wait_timer_.cancel(); });
}

local::GetSSHConn TunnelSupervisor::Provider() {
  // Captures the slot and not the supervisor, so a provider kept by a proxy does not keep the
  // supervisor alive.
  return [slot = slot_, wait = settings_.local_wait] { return slot->Next(wait); };
}

asio::awaitable<void> TunnelSupervisor::Sleep(std::chrono::milliseconds wait) {
  // A stop made earlier is seen here; a later one posts its cancel to the loop, where it finds the
  // wait pending.
  if (stopped_) co_return;
  wait_timer_.expires_after(wait);
  co_await wait_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<Error> TunnelSupervisor::Serve(std::shared_ptr<ssh::Connection> connection) {
  // The slot is filled before the attach step, which may already ask the provider for a
  // connection.
  slot_->Set(connection);
  co_await steps_.attach();
  Error cause = co_await connection->Wait();
  // Emptied before the close, so that new requests wait for the next connection.
  slot_->Clear();
  connection->Close();
  co_return cause;
}

namespace {

// The steps may hold the supervisor's owner; letting go of them when the loop
// ends, on every path, breaks that cycle.
struct ReleaseSteps {
  TunnelSupervisor::Steps& steps;
  ~ReleaseSteps() { steps = {}; }
};

}  // namespace

asio::awaitable<void> TunnelSupervisor::Run() {
  auto self = shared_from_this();
  ReleaseSteps release{steps_};
  Backoff backoff(settings_);
  bool was_up = false;
  // Failed attempts in a row since the tunnel was last up.
  std::int64_t failures = 0;
  Error last_cause;
  for (;;) {
    // Set when the link that just ended had settled: the next attempt goes at once.
    bool settled_loss = false;
    TunnelDial dial = co_await steps_.dial();
    if (stopped_) {
      if (dial.connection) dial.connection->Close();
      co_return;
    }
    if (dial.connection) {
      if (was_up) logger_->Infof("Tunnel reconnected");
      was_up = true;
      failures = 0;
      backoff.Reset();
      const auto up_since = std::chrono::steady_clock::now();
      last_cause = co_await Serve(dial.connection);
      if (stopped_) co_return;
      settled_loss = std::chrono::steady_clock::now() - up_since >= settings_.settled_link;
      logger_->Infof("Tunnel disconnected: %s", last_cause);
      if (steps_.lost) steps_.lost(last_cause);
    } else if (dial.cause.Kind() == ErrorKind::kRefused) {
      logger_->Infof("Giving up: %s", dial.cause);
      if (steps_.giving_up) steps_.giving_up(dial.cause);
      steps_.give_up();
      co_return;
    } else {
      last_cause = dial.cause;
      ++failures;
    }
    if (settings_.max_failures >= 0 && failures >= settings_.max_failures) {
      logger_->Infof("Giving up after %d attempts: %s", failures, last_cause);
      if (steps_.giving_up) steps_.giving_up(last_cause);
      steps_.give_up();
      co_return;
    }
    const std::chrono::milliseconds wait = settled_loss ? backoff.Immediate() : backoff.Next();
    logger_->Infof("Reconnecting in %s (attempt %d)", FormatDuration(wait), failures + 1);
    if (steps_.reconnecting) steps_.reconnecting(wait, failures + 1);
    co_await Sleep(wait);
    if (stopped_) co_return;
  }
}

}  // namespace dz::session
