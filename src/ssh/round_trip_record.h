#pragma once

// What the connection's timed requests have shown of the path's round trips,
// for the receive windows.
//
// Pure arithmetic: the caller passes each answer's round trip in.

#include <array>
#include <cstddef>

#include "ssh/flow_clock.h"

namespace dz::ssh {

// The connection's round trips as its timed requests measured them; zero
// when none was answered yet.
struct RoundTrips {
  FlowDuration min{};  // the base round trip
  FlowDuration
      latest{};  // the smallest of the last few answers', with the queue they waited behind
  // How much one answer's round trip differs from the one before, on average:
  // the path's jitter, which a standing queue, changing slowly, adds little to.
  FlowDuration jitter{};
};

class RoundTripRecord {
 public:
  void OnAnswer(FlowDuration rtt);

  // `min`: the base round trip, which the send controller keeps.
  RoundTrips Measured(FlowDuration min) const;

 private:
  std::array<FlowDuration, 3> recent_{};
  std::size_t next_ = 0;
  FlowDuration previous_{};
  double jitter_ = 0;  // in the clock's ticks
};

}  // namespace dz::ssh
