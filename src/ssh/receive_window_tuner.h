#pragma once

// How much of a channel's receive window to keep granted.
//
// The server sends whatever we grant, and what it has sent and we have not
// read waits in its socket, in the hops between and at the bottleneck: every
// reply on another channel waits behind it. So the grant follows what the path
// delivers: the rate at which the program reads the channel, times the base
// round trip plus a small allowance for a queue (2 ms, a tenth of the round
// trip on a long path, half of one of the server's packets on a slow one, or
// three times the answers' jitter on one whose round trips scatter). It starts
// small and doubles while the answers to the connection's timed requests come
// back with no queue in front of them and the window is used (the window, not
// the path, holds the rate); a queue longer than the allowance cuts it back to
// what the path delivered, after which it grows only gently. Without
// round-trip samples it only grows, to the most the channel may grant.
//
// Pure arithmetic: the caller passes the clock and the round trips in.

#include <cstddef>
#include <cstdint>

#include "ssh/flow_clock.h"
#include "ssh/round_trip_record.h"
#include "ssh/windowed_max.h"

namespace dz::ssh {

class ReceiveWindowTuner {
 public:
  // `max_packet`: the largest data message the server may send on the channel.
  ReceiveWindowTuner(std::uint32_t max_window, std::uint32_t max_packet);

  // The program read `bytes` of the channel.
  void OnConsumed(std::size_t bytes, RoundTrips rtt, FlowTime now);

  // The grant to keep: what the server may still send plus what waits unread.
  std::uint32_t Window() const { return window_; }

  // The window adjustment to send now, given what the server may still send
  // and what is received but unread; zero while the gap is under an eighth of
  // the window (or 64 KiB), so that adjustments stay few.
  std::uint32_t AdjustmentNow(std::uint64_t server_may_send, std::uint64_t unread) const;

 private:
  // The queue allowed at the bottleneck, as time, at `rate` bytes per second
  // over a path of round trips `rtt`.
  FlowDuration Allowance(double rate, RoundTrips rtt) const;

  const std::uint32_t max_window_;
  const std::uint32_t max_packet_;
  std::uint32_t window_;
  FlowTime interval_start_{};
  std::uint64_t interval_bytes_ = 0;
  std::uint64_t intervals_ = 0;
  WindowedMax<double, std::uint64_t, std::uint64_t> rate_;  // bytes per second
  int quiet_intervals_ = 0;  // in a row, with no queue in front of the answers
  bool filled_ = false;      // a queue has shown: the window has found the path's rate
};

}  // namespace dz::ssh
