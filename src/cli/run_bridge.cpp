#include "cli/run_bridge.h"

#include "base/logger.h"
#include "cli/interrupt_handler.h"
#include "cli/runtime_stats.h"
#include "local/usbmux_run_backup.h"
#include "session/event_loop.h"

namespace dz::cli {

Status RunBridge(std::shared_ptr<session::BridgingClient> client, bool wantIOS) {
  EventLoop& loop = ProcessEventLoop();
  RuntimeStats(loop.Executor());
  // Signals are caught before the socket moves, so none can leave it moved.
  SetupSigIntHandler(loop.Executor(), client);
  if (wantIOS) {
    if (Status moved = local::ProcessUsbmuxdRunBackup().Backup(); !moved) {
      stdlog::Fatal(moved.error().Text());
    }
  }
  return client->Run(loop.Executor());
}

}  // namespace dz::cli
