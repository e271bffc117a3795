#include "ssh/send_controller.h"

#include <algorithm>
#include <array>

namespace dz::ssh {
namespace {

using std::chrono::milliseconds;

// Startup doubles the rate each round: 2/ln 2, the smallest gain that does.
constexpr double kStartupGain = 2.885;
constexpr double kDrainGain = 1 / kStartupGain;
constexpr double kStartupBoundGain = 2.0;
// In-flight bound over rate x base round trip once the rate is known: room for
// the faster phase of a cycle and for answers that come in bunches.
constexpr double kKnownRateBoundGain = 1.5;
// One cycle of looking for more bandwidth: a round faster, a round slower to
// drain what that queued, six rounds at the rate found.
constexpr std::array<double, 8> kCycleGains{1.25, 0.75, 1, 1, 1, 1, 1, 1};
// Rounds over which the largest rate sample counts.
constexpr std::uint64_t kBandwidthRounds = 10;
// A stretch's rate is fitted through its answers once it has at least this
// many, over at least this share of the base round trip; a shorter one goes on
// into the next, as a line through few answers is no steadier than a rate
// between two.
constexpr std::size_t kMinFitAnswers = 4;
constexpr double kMinFitSpan = 0.5;
// Rounds with fewer answers than this have no stretch long enough; their rate
// samples are taken one by one, between two answers.
constexpr std::uint64_t kFitRoundAnswers = 2 * kMinFitAnswers;
// Rounds without 25 % more rate after which startup is over.
constexpr int kFullBandwidthRounds = 3;
constexpr double kFullBandwidthGrowth = 1.25;
// A base round trip not seen again for this long is looked for anew.
constexpr FlowDuration kMinRttLifetime = std::chrono::seconds(10);
// The quiet phase lasts this long, or a base round trip if that is longer,
// with at most this much in flight.
constexpr FlowDuration kQuietTime = milliseconds(200);
constexpr std::uint64_t kQuietInFlight = 4 * 1024;
// An answer waited behind no queue of ours when at most this much data was on
// its way either way: it may then set a base round trip higher than the last.
constexpr std::uint64_t kNothingInFlight = kQuietInFlight;
// Looking for the base round trip anew lasts at most this many of the last
// base round trips, or the quiet phase's time if that is longer: what the server may
// still send drains in about one, and a request sent after that is answered in
// another. Without such an answer by then, the last base round trip stays, for
// another lifetime.
constexpr int kStaleMinRttRoundTrips = 3;
// A whole round whose every answer came this much over the base round trip,
// while sending at the rate found, means a queue is standing: the path has
// slowed down.
constexpr FlowDuration kStandingQueueMin = milliseconds(15);
// A server that leaves its first timed request unanswered this long gives no
// measure of the path.
constexpr FlowDuration kFirstAnswerTimeout = std::chrono::seconds(3);
// Before the first rate sample.
constexpr std::uint64_t kInitialInFlight = 128 * 1024;
constexpr std::uint64_t kMinInFlight = 16 * 1024;
// Timed requests follow the data every quarter of rate x base round trip, at
// most one per millisecond of data; the bytes between them are the in-flight
// figure's lag, which the bound allows for.
constexpr std::uint64_t kMinProbeSpacing = 4 * 1024;
constexpr std::uint64_t kMaxProbeSpacing = 256 * 1024;
constexpr std::uint64_t kInitialProbeSpacing = 16 * 1024;
constexpr double kProbeSpacingSeconds = 0.001;
// A writer running dry asks for an answer once this much went unprobed, so
// that interactive writes do not each cost a request.
constexpr std::uint64_t kTailProbeBytes = 4 * 1024;
// Sending after a pause may catch up this much of the pacing schedule at once.
constexpr FlowDuration kMaxBurst = milliseconds(1);
// Data packets carry at most this long a stretch of the rate, so that on a slow
// path an interactive packet waits behind little.
constexpr double kPacketSeconds = 0.004;
constexpr std::size_t kMinPacket = 4 * 1024;
constexpr std::size_t kMaxPacket = 32 * 1024;

}  // namespace

SendController::SendController(FlowTime now)
    : delivered_at_(now),
      delivered_sent_at_(now),
      next_send_at_(now),
      bandwidth_filter_(kBandwidthRounds),
      min_rtt_at_(now),
      round_started_at_(now),
      cycle_start_(now) {
  SetGains();
}

void SendController::OnDataSent(std::size_t bytes, FlowTime now) {
  if (sent_ == delivered_) {
    // Nothing was in flight: a rate sample must not count the pause.
    delivered_at_ = now;
    delivered_sent_at_ = now;
  }
  sent_ += bytes;
  const double rate = PacingRate();
  if (rate > 0) {
    next_send_at_ = std::max(next_send_at_, now - kMaxBurst) +
                    std::chrono::duration_cast<FlowDuration>(
                        std::chrono::duration<double>(static_cast<double>(bytes) / rate));
  }
}

void SendController::OnIdle() {
  // A writer that runs dry for a moment with the path still full (between two
  // writes of the program, say) holds nothing back.
  const std::uint64_t full = bandwidth_ > 0 ? Bdp() : kInitialInFlight;
  if (InFlight() >= full) return;
  app_limited_ = std::max<std::uint64_t>(sent_, 1);
}

std::uint64_t SendController::ProbeSpacing() const {
  if (bandwidth_ <= 0 || min_rtt_ == FlowDuration::zero()) return kInitialProbeSpacing;
  const auto by_rate = static_cast<std::uint64_t>(bandwidth_ * kProbeSpacingSeconds);
  return std::clamp(std::max(Bdp() / 4, by_rate), kMinProbeSpacing, kMaxProbeSpacing);
}

bool SendController::ProbeDue(WriterWait wait) const {
  const std::uint64_t unprobed = sent_ - probed_;
  if (unprobed == 0) return false;
  if (unprobed >= ProbeSpacing()) return true;
  switch (wait) {
    case WriterWait::kNone:
      return false;
    case WriterWait::kIdle:
      return unprobed >= kTailProbeBytes;
    case WriterWait::kInFlight:
      return true;
  }
  return false;
}

FlowTime SendController::UnboundFrom() const {
  if (any_answer_ || first_probe_at_ == FlowTime::max()) return FlowTime::max();
  return first_probe_at_ + kFirstAnswerTimeout;
}

FlowProbe SendController::OnProbeSent(FlowTime now, std::uint64_t received) {
  probed_ = sent_;
  first_probe_at_ = std::min(first_probe_at_, now);
  return FlowProbe{
      sent_,    now,     delivered_, delivered_at_, delivered_sent_at_, app_limited_ != 0,
      received, stretch_};
}

void SendController::OnProbeAnswered(const FlowProbe& probe, FlowTime now, std::uint64_t received) {
  any_answer_ = true;
  if (probe.sent < delivered_) return;  // answers come in order; an older one tells nothing new
  const SendPhase phase = phase_;
  const double gain = pacing_gain_;
  TakeDelivery(probe, now);
  round_start_ = probe.delivered >= next_round_delivered_;
  if (round_start_) StartRound(probe, now);
  const FlowDuration rtt = now - probe.sent_at;
  AddToRound(probe, rtt);
  UpdateMinRtt(rtt, BehindNothing(probe, received), now);
  UpdateBandwidth(probe, now);
  UpdatePhase(now);
  SetGains();
  // A new round, phase or gain begins a new stretch of sending.
  if (round_start_ || phase_ != phase || pacing_gain_ != gain) ++stretch_;
}

void SendController::TakeDelivery(const FlowProbe& probe, FlowTime now) {
  delivered_ = probe.sent;
  delivered_at_ = now;
  delivered_sent_at_ = probe.sent_at;
  if (app_limited_ != 0 && delivered_ > app_limited_) app_limited_ = 0;
}

void SendController::StartRound(const FlowProbe& probe, FlowTime now) {
  next_round_delivered_ = delivered_;
  ++round_;
  if (const std::optional<double> rate = SlowerRate(probe, now)) FollowRateDown(*rate);
  last_round_answers_ = round_answers_;
  round_answers_ = 0;
  round_delivered_ = delivered_;
  round_started_at_ = now;
  round_min_rtt_ = FlowDuration::max();
  round_max_bandwidth_ = 0;
  round_app_limited_ = false;
}

std::optional<double> SendController::SlowerRate(const FlowProbe& probe, FlowTime now) const {
  // Only a round that sent all the time tells: a writer with little to send
  // finds its answers behind whatever else queues, the downloads' data say,
  // and a round that spans a pause of the writer's delivered less on average
  // than the path can.
  const bool writer_paused = round_app_limited_ || probe.app_limited || app_limited_ != 0;
  const double round_rate =
      now > round_started_at_
          ? static_cast<double>(delivered_ - round_delivered_) / Seconds(now - round_started_at_)
          : round_max_bandwidth_;
  // Draining goes on until the queue is gone, which it never is if even the
  // drain's pace is more than the path now takes.
  const bool slower =
      phase_ == SendPhase::kCycling || (phase_ == SendPhase::kDrain && round_rate < PacingRate());
  const bool queue_stood = round_min_rtt_ != FlowDuration::max() &&
                           round_min_rtt_ > min_rtt_ + std::max(min_rtt_ / 2, kStandingQueueMin);
  if (!slower || writer_paused || !queue_stood || round_max_bandwidth_ <= 0) return std::nullopt;
  // With a queue standing all round, its average is the path's rate now; its
  // largest sample may still span data that got through before the rate fell,
  // and a rate taken too high keeps the queue standing for as long as the
  // filter remembers it.
  return std::min(round_max_bandwidth_, round_rate);
}

void SendController::FollowRateDown(double rate) {
  // The rate found is no longer there: take the one the last round delivered
  // and let the queue drain before sending at it.
  bandwidth_filter_.Reset();
  bandwidth_filter_.Update(rate, round_);
  bandwidth_ = rate;
  phase_ = SendPhase::kDrain;
  // What the stretch under way has shown so far is from before.
  answered_ = Stretch{answered_.id};
}

void SendController::AddToRound(const FlowProbe& probe, FlowDuration rtt) {
  ++round_answers_;
  round_min_rtt_ = std::min(round_min_rtt_, rtt);
  round_app_limited_ = round_app_limited_ || probe.app_limited;
}

bool SendController::BehindNothing(const FlowProbe& probe, std::uint64_t received) {
  return probe.sent - probe.delivered <= kNothingInFlight &&
         received - probe.received <= kNothingInFlight;
}

void SendController::UpdatePhase(FlowTime now) {
  if (round_start_ && !filled_) CheckFullBandwidth();
  if (phase_ == SendPhase::kStartup && filled_) phase_ = SendPhase::kDrain;
  if (phase_ == SendPhase::kCycling) AdvanceCycle(now);
  if (phase_ == SendPhase::kDrain && InFlight() <= Bdp()) EnterCycling(now);
  UpdateQuiet(now);
}

void SendController::UpdateMinRtt(FlowDuration rtt, bool behind_nothing, FlowTime now) {
  if (min_rtt_ == FlowDuration::zero() || rtt <= min_rtt_) {
    TakeMinRtt(rtt, now);
    return;
  }
  if (!min_rtt_stale_ && now - min_rtt_at_ > kMinRttLifetime) {
    min_rtt_stale_ = true;
    min_rtt_stale_since_ = now;
  }
  if (!min_rtt_stale_) return;
  // Only an answer that waited behind nothing shows the base round trip: one
  // behind the data of a download, which the server keeps sending whatever
  // our writer does, would set it that much too high, and the windows, seeing
  // no queue, would then let the download's queue grow.
  if (behind_nothing) {
    TakeMinRtt(rtt, now);
  } else {
    OnMinRttSearchDue(now);
  }
}

FlowTime SendController::MinRttSearchEnds() const {
  return min_rtt_stale_since_ + std::max(kQuietTime, kStaleMinRttRoundTrips * min_rtt_);
}

void SendController::OnMinRttSearchDue(FlowTime now) {
  if (!min_rtt_stale_ || now < MinRttSearchEnds()) return;
  min_rtt_stale_ = false;
  min_rtt_at_ = now;
}

void SendController::TakeMinRtt(FlowDuration rtt, FlowTime now) {
  min_rtt_ = std::max(rtt, FlowDuration(1));
  min_rtt_at_ = now;
  min_rtt_stale_ = false;
}

void SendController::UpdateBandwidth(const FlowProbe& probe, FlowTime now) {
  if (probe.stretch != answered_.id) {
    if (EndStretch()) answered_ = Stretch{};
    answered_.id = probe.stretch;
  }
  if (answered_.answers.Count() == 0) {
    answered_.first_sent = probe.sent;
    answered_.first_sent_at = probe.sent_at;
  }
  answered_.answers.Add(Seconds(now.time_since_epoch()), static_cast<double>(probe.sent));
  answered_.last_sent = probe.sent;
  answered_.last_sent_at = probe.sent_at;
  answered_.app_limited = answered_.app_limited || probe.app_limited;

  const std::optional<double> rate = SampleRate(probe, now);
  if (!rate) return;
  round_max_bandwidth_ = std::max(round_max_bandwidth_, *rate);
  // Startup follows each answer: its rate doubles every round. Later the
  // stretches' fitted rates count, unless answers are too few for them: a
  // round with less than a few answers makes its stretches span several gains.
  if (filled_ && last_round_answers_ >= kFitRoundAnswers) return;
  if (probe.app_limited && *rate < bandwidth_) return;
  TakeBandwidth(*rate);
}

std::optional<double> SendController::SampleRate(const FlowProbe& probe, FlowTime now) const {
  if (probe.sent <= probe.delivered) return std::nullopt;
  // The slower of sending and answering the bytes between two requests: a
  // bunch of answers arriving at once must not look like a fast path.
  const FlowDuration interval =
      std::max(probe.sent_at - probe.delivered_sent_at, now - probe.delivered_at);
  if (interval < min_rtt_ || interval <= FlowDuration::zero()) return std::nullopt;
  return static_cast<double>(probe.sent - probe.delivered) / Seconds(interval);
}

bool SendController::EndStretch() {
  const Stretch& s = answered_;
  const std::optional<double> fitted = s.answers.Rate();
  if (!fitted || s.answers.Count() < kMinFitAnswers ||
      s.answers.Span() < Seconds(min_rtt_) * kMinFitSpan || s.last_sent_at <= s.first_sent_at) {
    return false;
  }
  // As between two requests: no faster than the stretch was sent.
  const double sending =
      static_cast<double>(s.last_sent - s.first_sent) / Seconds(s.last_sent_at - s.first_sent_at);
  const double rate = std::min(*fitted, sending);
  if (filled_ && rate > 0 && !(s.app_limited && rate < bandwidth_)) TakeBandwidth(rate);
  return true;
}

void SendController::TakeBandwidth(double rate) {
  bandwidth_filter_.Update(rate, round_);
  bandwidth_ = bandwidth_filter_.Best(round_).value_or(rate);
}

void SendController::CheckFullBandwidth() {
  if (app_limited_ != 0) return;
  if (bandwidth_ >= full_bandwidth_ * kFullBandwidthGrowth) {
    full_bandwidth_ = bandwidth_;
    rounds_without_growth_ = 0;
    return;
  }
  if (++rounds_without_growth_ >= kFullBandwidthRounds) filled_ = true;
}

void SendController::EnterCycling(FlowTime now) {
  phase_ = SendPhase::kCycling;
  // Start after the faster and slower phases: right after startup or a
  // drain, there is no more bandwidth to look for yet.
  cycle_index_ = 2;
  cycle_start_ = now;
}

void SendController::AdvanceCycle(FlowTime now) {
  const bool elapsed = now - cycle_start_ > min_rtt_;
  const double gain = kCycleGains[static_cast<std::size_t>(cycle_index_)];
  const bool drained = gain < 1 && InFlight() <= Bdp();
  if (!elapsed && !drained) return;
  cycle_index_ = (cycle_index_ + 1) % static_cast<int>(kCycleGains.size());
  cycle_start_ = now;
}

void SendController::UpdateQuiet(FlowTime now) {
  if (phase_ != SendPhase::kQuiet) {
    if (!min_rtt_stale_ || app_limited_ != 0) return;
    phase_ = SendPhase::kQuiet;
    quiet_ends_at_ = FlowTime{};
    return;
  }
  if (quiet_ends_at_ == FlowTime{}) {
    if (InFlight() > kQuietInFlight) return;
    quiet_ends_at_ = now + std::max(kQuietTime, min_rtt_);
    quiet_round_done_ = false;
    next_round_delivered_ = sent_;
    return;
  }
  if (round_start_) quiet_round_done_ = true;
  if (!quiet_round_done_ || now < quiet_ends_at_) return;
  min_rtt_at_ = now;
  if (filled_) {
    EnterCycling(now);
  } else {
    phase_ = SendPhase::kStartup;
  }
}

void SendController::SetGains() {
  switch (phase_) {
    case SendPhase::kStartup:
      pacing_gain_ = kStartupGain;
      bound_gain_ = kStartupBoundGain;
      break;
    case SendPhase::kDrain:
      pacing_gain_ = kDrainGain;
      bound_gain_ = kStartupBoundGain;
      break;
    case SendPhase::kCycling:
      pacing_gain_ = kCycleGains[static_cast<std::size_t>(cycle_index_)];
      bound_gain_ = kKnownRateBoundGain;
      break;
    case SendPhase::kQuiet:
      pacing_gain_ = 1;
      bound_gain_ = kKnownRateBoundGain;
      break;
  }
}

std::uint64_t SendController::Bdp() const {
  return static_cast<std::uint64_t>(bandwidth_ * Seconds(min_rtt_));
}

std::uint64_t SendController::InFlightBound() const {
  if (phase_ == SendPhase::kQuiet) return kQuietInFlight;
  if (bandwidth_ <= 0 || min_rtt_ == FlowDuration::zero()) return kInitialInFlight;
  const auto bound = static_cast<std::uint64_t>(bound_gain_ * static_cast<double>(Bdp())) +
                     ProbeSpacing() + PacketSize();
  return std::max(bound, kMinInFlight);
}

std::size_t SendController::PacketSize() const {
  if (bandwidth_ <= 0) return kMaxPacket;
  return std::clamp(static_cast<std::size_t>(bandwidth_ * kPacketSeconds), kMinPacket, kMaxPacket);
}

}  // namespace dz::ssh
