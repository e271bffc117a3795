#pragma once

// What a proxy's accept loop does when accepting fails: a listener that the
// watcher closed ends the loop; anything else (descriptors used up, memory,
// a connection aborted before it was taken) passes, so the loop pauses and
// accepts again instead of leaving the endpoint dead for the rest of the run.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

#include "base/logger.h"

namespace dz::local {

// Pause before accepting again, so a listener out of descriptors does not spin.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// True when the failure means the listener itself is gone.
bool ListenerClosed(const boost::system::error_code& ec);

// One burst of failures: the first one is logged ("Accept error: <text>"), the
// rest of the burst quietly.
class AcceptFailures {
 public:
  // Logs the failure if it starts a burst, then waits kAcceptRetryPause.
  boost::asio::awaitable<void> Failed(const Logger& logger, const boost::system::error_code& ec);
  // An accepted connection ends the burst.
  void Accepted() { in_burst_ = false; }

 private:
  bool in_burst_ = false;
};

}  // namespace dz::local
