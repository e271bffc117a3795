#include "cli/run_bridge.h"

#include "base/logger.h"
#include "cli/interrupt_handler.h"
#include "cli/runtime_stats.h"
#include "local/usbmux_paths.h"
#include "session/event_loop.h"

namespace dz::cli {

Status RunBridge(std::shared_ptr<session::BridgingClient> client, bool wantIOS) {
  EventLoop& loop = ProcessEventLoop();
  RuntimeStats(loop.Executor());
  if (wantIOS) {
    if (Status moved = local::BackupUsbmuxdPath(); !moved) stdlog::Fatal(moved.error().Text());
  }
  SetupSigIntHandler(loop.Executor(), client);
  return client->Run(loop.Executor());
}

}  // namespace dz::cli
