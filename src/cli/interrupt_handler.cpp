#include "cli/interrupt_handler.h"

#include <atomic>

#include "base/logger.h"
#include "base/tasks.h"
#include "cli/termination_signals.h"

namespace dz::cli {
namespace {

namespace asio = boost::asio;

constexpr const char* kLeavingText =
    "Leaving without waiting: the session being created may be left on the service.";

// Set by the first shutdown; an interrupt and a supervisor giving up may race.
std::atomic<bool> shutdown_started{false};
// Set by whichever ends the process: the shutdown, or a second interrupt that
// does not wait for it. The machine is put back once.
std::atomic<bool> end_claimed{false};

// Puts back what the run changed and ends the process, unless another thread
// does so already.
void EndProcess(const std::shared_ptr<session::BridgingClient>& client, int status) {
  if (end_claimed.exchange(true)) return;
  if (Status restored = client->BridgingConfig.Kind->Restore(); !restored) {
    stdlog::Fatal(restored.error());
  }
  ExitProcess(status);
}

// The shutdown: it waits on the network (the DELETE request), so it runs on a
// thread of its own, never on the event loop.
void Shutdown(std::shared_ptr<session::BridgingClient> client, int status) {
  stdlog::Println("Terminating mobile bridge.");
  (void)client->Close();
  EndProcess(client, status);
}

// A later interrupt: while the shutdown waits for a session being created, it
// ends the run at once; otherwise it is swallowed, as the shutdown is bounded.
void LeaveWithoutWaiting(const std::shared_ptr<session::BridgingClient>& client) {
  if (!shutdown_started.load() || !client->LeaveWithoutWaiting()) return;
  SpawnThread([client] {
    stdlog::Println(kLeavingText);
    EndProcess(client, 0);
  });
}

}  // namespace

void ShutDownRun(std::shared_ptr<session::BridgingClient> client, int status) {
  if (shutdown_started.exchange(true)) return;
  SpawnThread([client, status] { Shutdown(client, status); });
}

void SetupSigIntHandler(const asio::any_io_executor& executor,
                        std::shared_ptr<session::BridgingClient> client) {
  WatchTerminationSignals(
      executor, [client] { ShutDownRun(client, 0); }, [client] { LeaveWithoutWaiting(client); });
}

}  // namespace dz::cli
