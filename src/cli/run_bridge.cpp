/*
 * Wires a bridging client to the process around it and then runs it on the process's event loop.
 * Device readiness arrives through a process-wide sink, tunnel trouble through the client's Turns
 * callbacks, and phase changes through a subscription to its State; all of them end in one shared
 * ReadinessSignals. These hooks are in place before Prepare and Run. The ready timeout, a failed
 * task and the give-up function all feed run events back through ReportRunEvent.
 */
#include "cli/run_bridge.h"

#include <boost/asio/post.hpp>
#include <mutex>

#include "base/duration_text.h"
#include "base/event_loop.h"
#include "base/format.h"
#include "base/logger.h"
#include "base/tasks.h"
#include "cli/interrupt_handler.h"
#include "cli/open_file_limit.h"
#include "cli/readiness_signals.h"
#include "cli/ready_timeout.h"
#include "cli/runtime_stats.h"
#include "local/device_readiness.h"
#include "local/netstat_probe.h"

namespace dz::cli {
namespace {

using session::RunEvent;
using session::RunPhase;

// Groups the phases that count as the end, so that a move within the group, such as kEnding to
// kRestoring, is not reported as a second ending.
bool Ended(RunPhase phase) {
  return phase == RunPhase::kEnding || phase == RunPhase::kWaitingForCreation ||
         phase == RunPhase::kRestoring || phase == RunPhase::kExited;
}

// Hangs the readiness signals on the run: the run's state machine tells its
// turns, the endpoint whether the device is usable.
void SignalReadiness(const std::shared_ptr<session::BridgingClient>& client,
                     const ReadinessSettings& settings, const asio::any_io_executor& executor) {
  ReadinessSignals::Outputs outputs{.notifier = ServiceNotifier::FromEnvironment()};
  if (!settings.readyFile.empty()) outputs.ready_file = ReadyFile(settings.readyFile);
  if (settings.json) outputs.json = std::make_shared<JsonEventWriter>(WriteStandardOutputLine);
  auto signals = std::make_shared<ReadinessSignals>(std::move(outputs), client->Client->Logger);
  // Standard output holds the events alone.
  if (settings.json) {
    // Netstat notices become output events, since plain text would break a reader that parses the
    // stream as JSON.
    local::SetNetstatNoticeSink([signals](const std::string& text) { signals->Output(text); });
  }

  // What the device was last seen as, for the line of a ready timeout.
  auto last_state = std::make_shared<std::string>("no answer yet");
  // Shared ownership, because the timeout and the readiness sink both use the state after this
  // function has returned.
  auto state_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<ReadyTimeout> timeout;
  if (settings.readyTimeout > std::chrono::nanoseconds(0)) {
    // The cast drops fractions: 1,500,000 ns becomes 1 ms. A positive value under 1 ms becomes 0
    // but still sets a limit, as the test above is on nanoseconds.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(settings.readyTimeout);
    timeout = std::make_shared<ReadyTimeout>(
        executor, limit,
        [weak = std::weak_ptr<session::BridgingClient>(client), limit, last_state, state_mutex] {
          auto c = weak.lock();
          if (!c) return;
          std::string state;
          {
            // Copied out so that the lock is not held while logging and reporting.
            std::lock_guard<std::mutex> lock(*state_mutex);
            state = *last_state;
          }
          const std::string cause = Sprintf("the device was not ready within %s (last seen: %s)",
                                            FormatDuration(limit), state);
          c->Client->Infof("Giving up: %s", cause);
          // The cause is told first, because kGaveUp carries none and may itself start the ending.
          // The callback is looked up at expiry, as it is assigned only further down.
          if (c->Turns->giving_up) c->Turns->giving_up(Error(cause));
          ReportRunEvent(c, RunEvent::kGaveUp);
        });
    // Start must be called on the loop, and this function may run outside it, so the call is
    // posted.
    asio::post(executor, [timeout] { timeout->Start(); });
  }
  local::SetDeviceReadinessSink(
      {.ready =
           [signals, timeout](const std::string& device, const std::string& line) {
             // The limit is lifted before the outputs are written, so a slow file write cannot let
             // it expire meanwhile.
             if (timeout) timeout->Ready();
             signals->DeviceReady(device, line);
           },
       .not_ready =
           [signals, last_state, state_mutex](const std::string& state) {
             {
               std::lock_guard<std::mutex> lock(*state_mutex);
               *last_state = state;
             }
             signals->DeviceNotReady(state);
           }});

  client->Turns->tunnel_lost = [signals](const Error& cause) { signals->TunnelDown(cause.Text()); };
  client->Turns->reconnecting = [signals](std::chrono::milliseconds wait, std::int64_t attempt) {
    signals->Reconnecting(wait, attempt);
  };
  client->Turns->giving_up = [signals](const Error& cause) { signals->GivingUp(cause.Text()); };
  client->State->Subscribe([signals](const session::RunSnapshot& before, RunEvent event,
                                     const session::RunSnapshot& after) {
    // The event alone does not prove a session exists; only the step from kCreating to kConnecting
    // counts as created.
    if (event == RunEvent::kCreationEnded && before.phase == RunPhase::kCreating &&
        after.phase == RunPhase::kConnecting) {
      signals->SessionCreated();
    }
    if (event == RunEvent::kAttached && after.phase == RunPhase::kAttached) signals->TunnelUp();
    // Tested before the exit below, so a change straight from kAttached to kExited would report
    // ending first and then exited.
    if (!Ended(before.phase) && Ended(after.phase)) signals->Ending();
    if (after.phase == RunPhase::kExited && before.phase != RunPhase::kExited) {
      signals->Exited(after.status);
    }
  });
}

}  // namespace

Status RunBridge(std::shared_ptr<session::BridgingClient> client,
                 const ReadinessSettings& readiness) {
  // Comes before the run opens connections, as each local one takes a descriptor.
  RaiseOpenFileLimit();
  EventLoop& loop = ProcessEventLoop();
  RuntimeStats(loop.Executor());
  SignalReadiness(client, readiness, loop.Executor());
  // Signals are caught before the machine is changed, so none can leave it changed.
  SetupSigIntHandler(loop.Executor(), client);
  // A task that ends by an exception ends the run as a give-up does (sessions
  // deleted, the machine put back, status 1) instead of vanishing.
  SetTaskFailureHandler(
      [weak = std::weak_ptr<session::BridgingClient>(client)](std::string_view what) {
        stdlog::Printf("error: a task ended by an exception: %s", std::string(what));
        if (auto c = weak.lock()) ReportRunEvent(c, session::RunEvent::kTaskFailed);
      });
  // Fatal ends the process, so Run is never reached with a failed Prepare.
  if (Status prepared = client->BridgingConfig.Kind->Prepare(); !prepared) {
    stdlog::Fatal(prepared.error().Text());
  }
  // Weak: the client keeps the logic that keeps this function.
  auto give_up = [weak = std::weak_ptr<session::BridgingClient>(client)] {
    if (auto c = weak.lock()) ReportRunEvent(c, session::RunEvent::kGaveUp);
  };
  return client->Run(loop.Executor(), give_up);
}

}  // namespace dz::cli
