#include "cli/interrupt_handler.h"

#include "base/logger.h"
#include "base/tasks.h"
#include "cli/termination_signals.h"

namespace dz::cli {
namespace {

using session::RunEvent;
using session::RunStep;

constexpr const char* kLeavingText =
    "Leaving without waiting: the session being created may be left on the service.";

// Puts back what the run changed and ends the process with the status the
// run's table gives, unless another thread ends it already.
void RestoreAndExit(const std::shared_ptr<session::BridgingClient>& client) {
  const Status restored = client->BridgingConfig.Kind->Restore();
  const RunStep step =
      client->State->Report(restored ? RunEvent::kRestored : RunEvent::kRestoreFailed);
  if (!step.exit) return;
  // The restore's error is the whole line.
  if (!restored) WriteLogLine(Sprint(restored.error()));
  ExitProcess(step.next.status);
}

// The shutdown: it waits on the network (the DELETE request), so it runs on a
// thread of its own, never on the event loop.
void Shutdown(const std::shared_ptr<session::BridgingClient>& client) {
  stdlog::Println("Terminating mobile bridge.");
  (void)client->Close();
  if (client->State->Report(RunEvent::kSessionsClosed).restore) RestoreAndExit(client);
}

// Does what the run's table says for one event.
void Perform(const std::shared_ptr<session::BridgingClient>& client, const RunStep& step) {
  if (step.shut_down) SpawnThread([client] { Shutdown(client); });
  if (step.leave) {
    // A replacement's creation may run beside a served endpoint: its listener closes.
    client->CancelRun();
    SpawnThread([client] {
      stdlog::Println(kLeavingText);
      RestoreAndExit(client);
    });
  }
}

}  // namespace

void ReportRunEvent(const std::shared_ptr<session::BridgingClient>& client, RunEvent event) {
  Perform(client, client->State->Report(event));
}

void SetupSigIntHandler(const boost::asio::any_io_executor& executor,
                        std::shared_ptr<session::BridgingClient> client) {
  const auto end_requested = [client] { ReportRunEvent(client, RunEvent::kEndRequested); };
  WatchTerminationSignals(executor, end_requested, end_requested);
}

}  // namespace dz::cli
