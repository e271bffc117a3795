#pragma once

// How fast and how far ahead the connection's writer may send channel data.
//
// The queue that delays an interactive byte is wherever the bulk data waits on
// the way to the server: a bottleneck's buffer, a proxy's socket, the server's
// own receive queue. Below us every TCP-terminating hop acknowledges what it
// buffers, so only the server can say what it has taken. The writer therefore
// follows its data with timed global requests, which the server answers in
// order once it has read everything before them. Their answers give the base
// round trip (the smallest seen lately) and the rate at which data gets
// through (the largest lately), and this controller keeps the bytes not yet
// answered for near rate x base round trip, paces sends at about that rate and
// now and then looks for more bandwidth (a while faster) and for a lower round
// trip (a while quiet, with almost nothing in flight), in the manner of BBR.
// Here a "probe" is always a timed request; the phases are named for what the
// writer does in them.
//
// Pure arithmetic: the caller passes the clock in every call.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ssh/delivery_fit.h"
#include "ssh/flow_clock.h"
#include "ssh/windowed_max.h"

namespace dz::ssh {

// A timed request on its way: what had been sent and answered when it left.
struct FlowProbe {
  std::uint64_t sent = 0;  // data bytes sent before it
  FlowTime sent_at;
  std::uint64_t delivered = 0;  // data bytes answered for when it left
  FlowTime delivered_at;        // when that answer came
  FlowTime delivered_sent_at;   // when the request that answered for them left
  bool app_limited = false;     // the writer had run out of data since
  std::uint64_t received = 0;   // channel data bytes received before it left
  std::uint64_t stretch = 0;    // of the sending, at one gain within one round
};

enum class SendPhase {
  kStartup,  // doubling each round until the rate stops growing
  kDrain,    // slower, until what startup queued has gone through
  kCycling,  // at the rate found, with a short faster and slower phase each cycle
  kQuiet,    // almost nothing in flight, so that a request sees the base round trip
};

// Why the writer is about to wait, for ProbeDue.
enum class WriterWait {
  kNone,      // it is not waiting: it goes on sending
  kIdle,      // no channel has anything it may send
  kInFlight,  // the in-flight bound holds it
};

class SendController {
 public:
  explicit SendController(FlowTime now);

  // `bytes` of channel data handed to the transport.
  void OnDataSent(std::size_t bytes, FlowTime now);
  // The writer has nothing to send. Unless the path is full anyway, rate
  // samples until what is in flight now has been answered for show what the
  // program offered, not what the path takes.
  void OnIdle();
  // Whether a timed request should follow the data sent so far.
  bool ProbeDue(WriterWait wait) const;
  // A timed request is handed to the transport; the caller keeps the record
  // until its answer. `received`, here and below: the bytes of channel data
  // received so far, which the answer may wait behind.
  FlowProbe OnProbeSent(FlowTime now, std::uint64_t received);
  // The answer to `probe` arrived (answers come in the order sent).
  void OnProbeAnswered(const FlowProbe& probe, FlowTime now, std::uint64_t received);

  // Whether one more data packet may go now, as far as the bytes in flight go.
  bool InFlightAllows() const { return InFlight() < InFlightBound(); }
  // From when the writer sends as the channels' windows allow, neither paced
  // nor bounded: a server that has left the first timed request unanswered
  // for 3 s may answer none, and the bound would then hold the data for good.
  // A server that has answered once answers every request in turn, so a
  // silence after that is a stalled path or a long queue, which more data
  // would only lengthen. max before the first request and after the first answer.
  FlowTime UnboundFrom() const;
  // The earliest time pacing lets the next data packet go.
  FlowTime NextSendAt() const { return next_send_at_; }

  std::uint64_t InFlight() const { return sent_ - delivered_; }
  std::uint64_t InFlightBound() const;
  // Bytes per second; zero until the first sample.
  double Bandwidth() const { return bandwidth_; }
  // Zero until the first answer.
  FlowDuration MinRtt() const { return min_rtt_; }
  // The base round trip went unseen too long and is being looked for anew:
  // until an answer comes that waited behind no data either way, or a while
  // passes without one, the receive windows are to stay as they are, so that
  // what the server sends drains too.
  bool MinRttStale() const { return min_rtt_stale_; }
  // When looking for it anew gives up, if no such answer came by then; the
  // caller tells the controller with OnMinRttSearchDue at that time.
  FlowTime MinRttSearchEnds() const;
  void OnMinRttSearchDue(FlowTime now);
  SendPhase Phase() const { return phase_; }
  double PacingRate() const { return pacing_gain_ * bandwidth_; }
  // The largest data packet worth sending now: a few milliseconds of the rate.
  std::size_t PacketSize() const;

 private:
  // The steps of taking an answer.
  void TakeDelivery(const FlowProbe& probe, FlowTime now);
  // The answer is the first for data sent after the round under way began:
  // the round ends, and is judged for a standing queue.
  void StartRound(const FlowProbe& probe, FlowTime now);
  // The rate a round that just ended shows the path has slowed down to: every
  // answer in it came late, behind a queue that stood all round.
  std::optional<double> SlowerRate(const FlowProbe& probe, FlowTime now) const;
  void FollowRateDown(double rate);
  void AddToRound(const FlowProbe& probe, FlowDuration rtt);
  // Whether the answer waited behind almost no data either way.
  static bool BehindNothing(const FlowProbe& probe, std::uint64_t received);
  void UpdatePhase(FlowTime now);
  void UpdateBandwidth(const FlowProbe& probe, FlowTime now);
  std::optional<double> SampleRate(const FlowProbe& probe, FlowTime now) const;
  // Takes the rate of the stretch answered for, if it is long enough for one.
  bool EndStretch();
  void TakeBandwidth(double rate);
  void UpdateMinRtt(FlowDuration rtt, bool behind_nothing, FlowTime now);
  void TakeMinRtt(FlowDuration rtt, FlowTime now);
  void CheckFullBandwidth();
  void AdvanceCycle(FlowTime now);
  void UpdateQuiet(FlowTime now);
  void EnterCycling(FlowTime now);
  void SetGains();
  std::uint64_t Bdp() const;
  std::uint64_t ProbeSpacing() const;

  std::uint64_t sent_ = 0;
  std::uint64_t delivered_ = 0;
  FlowTime delivered_at_;
  FlowTime delivered_sent_at_;
  std::uint64_t probed_ = 0;  // sent_ when the last request left
  FlowTime first_probe_at_ = FlowTime::max();
  bool any_answer_ = false;
  std::uint64_t app_limited_ = 0;  // nonzero: sent_ when the writer ran dry
  FlowTime next_send_at_;

  std::uint64_t round_ = 0;
  std::uint64_t next_round_delivered_ = 0;
  bool round_start_ = false;
  WindowedMax<double, std::uint64_t, std::uint64_t> bandwidth_filter_;
  double bandwidth_ = 0;

  // Past startup, where answers come many to a round, the rate filter takes
  // one sample per stretch of sending (one gain, within one round): the rate
  // fitted through all its answers.
  std::uint64_t stretch_ = 0;  // the stretch being sent
  struct Stretch {
    std::uint64_t id = 0;
    DeliveryFit answers;
    std::uint64_t first_sent = 0;
    FlowTime first_sent_at;
    std::uint64_t last_sent = 0;
    FlowTime last_sent_at;
    bool app_limited = false;
  } answered_;  // the stretch being answered for

  FlowDuration min_rtt_{};
  FlowTime min_rtt_at_;
  bool min_rtt_stale_ = false;
  FlowTime min_rtt_stale_since_;
  // Of the round under way: when it started and what had been delivered then,
  // its smallest round trip, largest rate sample, answers and whether the
  // writer ran dry in it; and the last round's answers.
  std::uint64_t round_delivered_ = 0;
  FlowTime round_started_at_;
  FlowDuration round_min_rtt_ = FlowDuration::max();
  double round_max_bandwidth_ = 0;
  std::uint64_t round_answers_ = 0;
  std::uint64_t last_round_answers_ = 0;
  bool round_app_limited_ = false;

  SendPhase phase_ = SendPhase::kStartup;
  double pacing_gain_;
  double bound_gain_;
  double full_bandwidth_ = 0;
  int rounds_without_growth_ = 0;
  bool filled_ = false;
  int cycle_index_ = 0;
  FlowTime cycle_start_;
  FlowTime quiet_ends_at_{};
  bool quiet_round_done_ = false;
};

}  // namespace dz::ssh
