#include "ssh/receive_window_tuner.h"

#include <algorithm>
#include <chrono>

namespace dz::ssh {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kInitialWindow = 128 * 1024;
// A floor, so that a window never closes for good.
constexpr std::uint32_t kMinWindow = 16 * 1024;
// The queue the grant may build at the bottleneck beyond one round trip of
// data, as time: what lets the rate hold through the gaps between adjustments.
// On a slow path, at least half of one of the server's packets: an answer may
// wait behind part of one, and that is no sign of a standing queue.
constexpr FlowDuration kQueueAllowance = milliseconds(2);
// On a long path, a tenth of its round trip: the answers' own times vary that
// much with the hosts' scheduling, and a window cut for that starves the path.
constexpr int kRttShareAllowed = 10;
// On a path whose round trips scatter, three times their jitter: the base
// round trip is the lowest of them, the data's round trip their spread above
// it, and an answer that merely came late is no sign of a queue.
constexpr int kJitterShare = 3;
// Until the first round trip is known, a measuring interval this long.
constexpr FlowDuration kUnknownRtt = milliseconds(20);
// The measuring interval is at least this long, so that it holds a few packets.
constexpr FlowDuration kMinInterval = milliseconds(1);
// A window used at least this much in an interval is what holds the rate when
// nothing queues.
constexpr double kUsedShare = 0.5;
// Intervals over which the largest rate counts.
constexpr std::uint64_t kRateIntervals = 4;
// The window is returned in steps of an eighth, at most 64 KiB: few
// adjustments, what the server may send never falls far under the window, and
// what it sends at once on an adjustment adds little to the bottleneck's queue.
constexpr std::uint32_t kAdjustFraction = 8;
constexpr std::uint32_t kMaxAdjustStep = 64 * 1024;
constexpr double kGentleGrowth = 1.0625;
constexpr int kQuietIntervalsToGrow = 2;

}  // namespace

ReceiveWindowTuner::ReceiveWindowTuner(std::uint32_t max_window, std::uint32_t max_packet)
    : max_window_(max_window),
      max_packet_(max_packet),
      window_(std::min(max_window, kInitialWindow)),
      rate_(kRateIntervals) {}

FlowDuration ReceiveWindowTuner::Allowance(double rate, RoundTrips rtt) const {
  FlowDuration allowance =
      std::max({kQueueAllowance, rtt.min / kRttShareAllowed, kJitterShare * rtt.jitter});
  if (rate <= 0) return allowance;
  const auto packet = std::chrono::duration_cast<FlowDuration>(
      std::chrono::duration<double>(static_cast<double>(max_packet_) / 2 / rate));
  return std::max(allowance, packet);
}

void ReceiveWindowTuner::OnConsumed(std::size_t bytes, RoundTrips rtt, FlowTime now) {
  if (interval_start_ == FlowTime{}) interval_start_ = now;
  interval_bytes_ += bytes;
  const bool known = rtt.min > FlowDuration::zero();
  const FlowDuration allowance = Allowance(rate_.Best(intervals_).value_or(0), rtt);
  const FlowDuration interval = std::max((known ? rtt.min : kUnknownRtt) + allowance, kMinInterval);
  const FlowDuration elapsed = now - interval_start_;
  if (elapsed < interval) return;

  const double rate = static_cast<double>(interval_bytes_) / Seconds(elapsed);
  rate_.Update(rate, intervals_);
  const double best = rate_.Best(intervals_).value_or(rate);
  ++intervals_;
  interval_start_ = now;
  interval_bytes_ = 0;
  if (known && rtt.latest > rtt.min + allowance) filled_ = true;

  double window = window_;
  const bool used = rate * Seconds(interval) >= kUsedShare * window_;
  const bool no_queue = !known || rtt.latest <= rtt.min + allowance / 2;
  quiet_intervals_ = no_queue ? quiet_intervals_ + 1 : 0;
  if (known && rtt.latest > rtt.min + allowance) {
    // A queue is standing, so the path is full: grant what it delivered lately
    // over a base round trip and the allowance.
    window = best * Seconds(rtt.min + Allowance(best, rtt));
  } else if (used && !filled_) {
    // Until a queue first shows, the path may take much more: double.
    window = 2.0 * window_;
  } else if (used && quiet_intervals_ >= kQuietIntervalsToGrow) {
    // After, the rate found is likely near: grow a little, and only once the
    // round trips have stayed short for a while, not in a lull between bursts.
    window = window_ * kGentleGrowth;
    quiet_intervals_ = 0;
  }
  window_ = static_cast<std::uint32_t>(
      std::clamp(window, static_cast<double>(std::min(kMinWindow, max_window_)),
                 static_cast<double>(max_window_)));
}

std::uint32_t ReceiveWindowTuner::AdjustmentNow(std::uint64_t server_may_send,
                                                std::uint64_t unread) const {
  const std::uint64_t granted = server_may_send + unread;
  if (granted >= window_) return 0;
  const std::uint64_t gap = window_ - granted;
  if (gap < std::min(window_ / kAdjustFraction, kMaxAdjustStep)) return 0;
  return static_cast<std::uint32_t>(gap);
}

}  // namespace dz::ssh
