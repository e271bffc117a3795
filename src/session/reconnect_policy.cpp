#include "session/reconnect_policy.h"

#include <algorithm>

#include "base/random.h"

namespace dz::session {
namespace {

// Enough doublings to pass any cap; more would overflow.
constexpr int kMaxDoublings = 30;
constexpr std::int64_t kJitterSteps = 1000;

}  // namespace

std::chrono::milliseconds Backoff::Next() {
  const std::chrono::milliseconds doubled = settings_.first_wait * (std::int64_t{1} << doublings_);
  const std::chrono::milliseconds base = std::min(doubled, settings_.max_wait);
  doublings_ = std::min(doublings_ + 1, kMaxDoublings);
  // With the default settings the tenth call doubles to 512 s, is capped at 300 s and returns
  // between about 240 s and 300 s.
  const double cut = settings_.jitter * static_cast<double>(RandomInt(0, kJitterSteps)) /
                     static_cast<double>(kJitterSteps);
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(static_cast<double>(base.count()) * (1.0 - cut)));
}

std::chrono::milliseconds Backoff::Immediate() const {
  return std::chrono::milliseconds(RandomInt(0, settings_.immediate_spread.count()));
}

}  // namespace dz::session
