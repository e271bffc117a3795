#pragma once

#include <memory>

#include "base/result.h"
#include "session/bridging_client.h"

namespace dz::cli {

// Everything of a bridging run after the client is built and the pid file
// written: statistics task, interrupt handler, the device kind's Prepare, and
// the run itself. Returns only when the run cannot start, with that error.
Status RunBridge(std::shared_ptr<session::BridgingClient> client);

}  // namespace dz::cli
