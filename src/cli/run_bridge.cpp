#include "cli/run_bridge.h"

namespace dz::cli {

Status RunBridge(std::shared_ptr<session::BridgingClient>, bool) {
  return Error("the bridging run is not available in this build yet");
}

}  // namespace dz::cli
