#pragma once

// When the tunnel is brought back after it ended: how long to wait before each
// attempt and how many failed attempts in a row end the run.

#include <chrono>
#include <cstdint>

#include "base/run_defaults.h"

namespace dz::session {

struct ReconnectSettings {
  // Wait before the first attempt after a loss; it doubles after each failure.
  std::chrono::milliseconds first_wait = defaults::kFirstReconnectWait;
  // Cap of the doubled wait.
  std::chrono::milliseconds max_wait = defaults::kReconnectCap;
  // Each wait is shortened by a random part of up to this share.
  double jitter = defaults::kReconnectJitter;
  // Failed attempts in a row allowed before the run ends; -1 for no end.
  std::int64_t max_failures = defaults::kMaxRetryCount;
  // How long a local connection made while the tunnel is down waits for it.
  std::chrono::milliseconds local_wait = defaults::kLocalConnectionWait;
};

// The waits between attempts: first_wait, then doubling up to max_wait, each
// with its jitter.
class Backoff {
 public:
  explicit Backoff(const ReconnectSettings& settings) : settings_(settings) {}

  // The wait before the next attempt.
  std::chrono::milliseconds Next();
  // Back to first_wait, after a success.
  void Reset() { doublings_ = 0; }

 private:
  const ReconnectSettings& settings_;
  int doublings_ = 0;
};

}  // namespace dz::session
