#pragma once

// When the tunnel is brought back after it ended: how long to wait before each
// attempt and how many failed attempts in a row end the run. The first attempt
// after the loss of a settled link goes at once; the waits start after it.

#include <chrono>
#include <cstdint>

#include "base/run_defaults.h"

namespace dz::session {

struct ReconnectSettings {
  // Wait after the first failed attempt; it doubles after each further failure.
  std::chrono::milliseconds first_wait = defaults::kFirstReconnectWait;
  // The random pause, up to this, before the attempt that follows a loss.
  std::chrono::milliseconds immediate_spread = defaults::kImmediateReconnectSpread;
  // A lost link that had been up at least this long is retried at once; a
  // shorter one waits as a failed attempt would.
  std::chrono::milliseconds settled_link = defaults::kSettledLink;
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
  // The pause before the attempt right after a loss: up to immediate_spread.
  std::chrono::milliseconds Immediate() const;
  // Back to first_wait, after a success.
  void Reset() { doublings_ = 0; }

 private:
  const ReconnectSettings& settings_;
  int doublings_ = 0;
};

}  // namespace dz::session
