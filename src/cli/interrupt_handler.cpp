#include "cli/interrupt_handler.h"

#include <atomic>

#include "base/logger.h"
#include "base/tasks.h"
#include "cli/termination_signals.h"

namespace dz::cli {
namespace {

namespace asio = boost::asio;

// Set by the first shutdown; an interrupt and a supervisor giving up may race.
std::atomic<bool> shutdown_started{false};

// The shutdown: it waits on the network (the DELETE request), so it runs on a
// thread of its own, never on the event loop.
void Shutdown(std::shared_ptr<session::BridgingClient> client, int status) {
  stdlog::Println("Terminating mobile bridge.");
  (void)client->Close();
  if (Status restored = client->BridgingConfig.Kind->Restore(); !restored) {
    stdlog::Fatal(restored.error());
  }
  ExitProcess(status);
}

}  // namespace

void ShutDownRun(std::shared_ptr<session::BridgingClient> client, int status) {
  if (shutdown_started.exchange(true)) return;
  SpawnThread([client, status] { Shutdown(client, status); });
}

void SetupSigIntHandler(const asio::any_io_executor& executor,
                        std::shared_ptr<session::BridgingClient> client) {
  WatchTerminationSignals(executor, [client = std::move(client)] { ShutDownRun(client, 0); });
}

}  // namespace dz::cli
