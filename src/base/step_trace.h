#pragma once

// Debug-level lines that time the steps of bringing the tunnel up, each with
// the time since the trace began: they show where a slow start or reconnect
// spends its round trips. Safe from any thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/logger.h"

namespace dz {

class StepTrace {
 public:
  // Begins now.
  explicit StepTrace(std::shared_ptr<Logger> logger);

  // Counts from now on, e.g. from the loss of the tunnel.
  void Restart();

  // Writes "Step <what> after <time since the beginning>" at debug level.
  void Step(std::string_view what) const;

 private:
  std::shared_ptr<Logger> logger_;
  std::atomic<std::chrono::steady_clock::rep> began_;
};

// Steps of a trace that may be absent: nothing happens for none.
inline void TraceStep(const StepTrace* trace, std::string_view what) {
  if (trace != nullptr) trace->Step(what);
}

}  // namespace dz
