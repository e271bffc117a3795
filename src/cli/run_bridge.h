#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "session/bridging_client.h"

namespace dz::cli {

// What the programs that wait on a run asked for (--ready-file, --json,
// --ready-timeout); NOTIFY_SOCKET is read from the environment.
struct ReadinessSettings {
  std::string readyFile;
  bool json = false;
  // 0: no limit.
  std::chrono::nanoseconds readyTimeout{0};
};

// Everything of a bridging run after the client is built and the pid file
// written: statistics task, interrupt handler, the readiness signals, the
// device kind's Prepare, and the run itself. Returns only when the run cannot
// start, with that error.
Status RunBridge(std::shared_ptr<session::BridgingClient> client,
                 const ReadinessSettings& readiness = {});

}  // namespace dz::cli
