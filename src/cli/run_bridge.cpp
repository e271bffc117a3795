#include "cli/run_bridge.h"

#include "base/event_loop.h"
#include "base/logger.h"
#include "cli/interrupt_handler.h"
#include "cli/open_file_limit.h"
#include "cli/runtime_stats.h"

namespace dz::cli {

Status RunBridge(std::shared_ptr<session::BridgingClient> client) {
  RaiseOpenFileLimit();
  EventLoop& loop = ProcessEventLoop();
  RuntimeStats(loop.Executor());
  // Signals are caught before the machine is changed, so none can leave it changed.
  SetupSigIntHandler(loop.Executor(), client);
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
