#include "ssh/round_trip_record.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace dz::ssh {
namespace {

// Each answer moves the jitter a sixteenth of the way to its own difference,
// as RTP's interarrival jitter does (RFC 3550): one odd answer moves it little.
constexpr double kJitterGain = 1.0 / 16;
// A difference counts for at most four times the jitter so far, or 1 ms: a
// queue that comes at once, a channel's first window say, is no jitter, and
// taken for it would let the windows keep that queue.
constexpr double kJitterClip = 4;
constexpr double kJitterClipFloor =
    std::chrono::duration_cast<FlowDuration>(std::chrono::milliseconds(1)).count();

}  // namespace

void RoundTripRecord::OnAnswer(FlowDuration rtt) {
  if (previous_ > FlowDuration::zero()) {
    const double difference = std::min(std::abs(static_cast<double>((rtt - previous_).count())),
                                       std::max(kJitterClip * jitter_, kJitterClipFloor));
    jitter_ += (difference - jitter_) * kJitterGain;
  }
  previous_ = rtt;
  recent_[next_++ % recent_.size()] = rtt;
}

RoundTrips RoundTripRecord::Measured(FlowDuration min) const {
  FlowDuration latest{};
  for (FlowDuration rtt : recent_) {
    if (rtt > FlowDuration::zero() && (latest == FlowDuration::zero() || rtt < latest)) {
      latest = rtt;
    }
  }
  return {min, latest, FlowDuration(static_cast<FlowDuration::rep>(std::lround(jitter_)))};
}

}  // namespace dz::ssh
