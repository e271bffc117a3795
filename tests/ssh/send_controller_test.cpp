#include "ssh/send_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ssh/windowed_max.h"

namespace dz::ssh {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr FlowTime kStart = FlowTime{} + std::chrono::hours(1);
constexpr FlowDuration kStep = std::chrono::microseconds(50);

// A path with one bottleneck, stepped on a virtual clock: data queues in front
// of it and leaves at its rate; a timed request leaves once everything before it
// has, and its answer reaches the sender a round trip (plus jitter, never out of
// order) later. The sender always has data and sends whenever the controller
// lets it, as the connection's writer does, within the channels' window: the
// server reads data, and returns its window, as it leaves the bottleneck.
struct UploadPath {
  std::function<double(FlowTime)> rate;  // bytes per second at a time
  std::function<FlowDuration(FlowTime)> rtt;
  FlowDuration jitter{};  // answers come up to this much earlier or later
  // Whether the writer has data at a time; while it has none it waits idle.
  std::function<bool(FlowTime)> writing = [](FlowTime) { return true; };
  double window = std::numeric_limits<double>::infinity();

  SendController controller{kStart};
  FlowTime now = kStart;
  struct Item {
    double bytes;  // zero for a timed request
  };
  std::deque<Item> bottleneck;
  double queued = 0;    // bytes in the bottleneck
  double leftover = 0;  // of the rate's budget, within one step
  std::deque<FlowProbe> asked;
  std::deque<FlowTime> answers;  // arrival time of the answers under way
  FlowTime last_answer = kStart;
  std::uint64_t jitter_seed = 1;

  // Measured over the current window of time (see Measure).
  double passed = 0;
  double max_queue_seconds = 0;
  std::vector<double> queue_samples;

  void Ask() {
    asked.push_back(controller.OnProbeSent(now, 0));
    bottleneck.push_back({0});
  }

  void Step() {
    now += kStep;
    while (!answers.empty() && answers.front() <= now) {
      controller.OnProbeAnswered(asked.front(), now, 0);
      asked.pop_front();
      answers.pop_front();
    }
    double budget = rate(now) * Seconds(kStep) + leftover;
    leftover = 0;
    while (!bottleneck.empty()) {
      Item& item = bottleneck.front();
      if (item.bytes == 0) {
        jitter_seed = jitter_seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double unit = static_cast<double>(jitter_seed >> 11) / 9007199254740992.0;
        const auto shift = std::chrono::duration_cast<FlowDuration>(jitter * (2 * unit - 1));
        last_answer = std::max(last_answer, now + rtt(now) + shift);
        answers.push_back(last_answer);
        bottleneck.pop_front();
        continue;
      }
      if (budget <= 0) break;
      const double taken = std::min(budget, item.bytes);
      item.bytes -= taken;
      budget -= taken;
      queued -= taken;
      passed += taken;
      if (item.bytes > 0) break;
      bottleneck.pop_front();
    }
    if (bottleneck.empty()) leftover = 0;
    for (;;) {
      const std::size_t size = controller.PacketSize();
      if (!writing(now) || queued + static_cast<double>(size) > window) {
        controller.OnIdle();
        if (controller.ProbeDue(WriterWait::kIdle)) Ask();
        break;
      }
      const bool unbound = now >= controller.UnboundFrom();
      if (!unbound && !controller.InFlightAllows()) {
        if (controller.ProbeDue(WriterWait::kInFlight)) Ask();
        break;
      }
      if (!unbound && now < controller.NextSendAt()) break;
      bottleneck.push_back({static_cast<double>(size)});
      queued += static_cast<double>(size);
      controller.OnDataSent(size, now);
      if (controller.ProbeDue(WriterWait::kNone)) Ask();
    }
    const double queue_seconds = queued / std::max(rate(now), 1.0);
    max_queue_seconds = std::max(max_queue_seconds, queue_seconds);
    queue_samples.push_back(queue_seconds);
  }

  void RunFor(FlowDuration d) {
    for (const FlowTime end = now + d; now < end;) Step();
  }

  // Runs for `d` and returns the share of the line used, the queue's median
  // and largest delay and the rate found, on average, over that time.
  struct Figures {
    double line_share;
    double median_queue_ms;
    double max_queue_ms;
    double mean_bandwidth;
  };
  Figures Measure(FlowDuration d) {
    passed = 0;
    max_queue_seconds = 0;
    queue_samples.clear();
    double line = 0;
    double bandwidth = 0;
    for (const FlowTime end = now + d; now < end;) {
      line += rate(now) * Seconds(kStep);
      Step();
      bandwidth += controller.Bandwidth();
    }
    std::sort(queue_samples.begin(), queue_samples.end());
    return {passed / line, queue_samples[queue_samples.size() / 2] * 1000, max_queue_seconds * 1000,
            bandwidth / static_cast<double>(queue_samples.size())};
  }
};

std::function<double(FlowTime)> Rate(double mbit) {
  return [mbit](FlowTime) { return mbit * 1e6 / 8; };
}
std::function<FlowDuration(FlowTime)> Rtt(FlowDuration rtt) {
  return [rtt](FlowTime) { return rtt; };
}

TEST(WindowedMax, KeepsTheLargestSampleWithinItsWindow) {
  WindowedMax<int, int, int> filter(10);
  EXPECT_FALSE(filter.Best(0));
  filter.Update(5, 0);
  filter.Update(3, 4);
  EXPECT_EQ(filter.Best(9), 5);
  EXPECT_EQ(filter.Best(11), 3);  // the 5 has aged out, the smaller later one stays
  filter.Update(7, 12);
  filter.Update(6, 13);
  EXPECT_EQ(filter.Best(13), 7);
  EXPECT_EQ(filter.Best(23), 6);
  EXPECT_FALSE(filter.Best(24));
  filter.Update(1, 30);
  filter.Reset();
  EXPECT_FALSE(filter.Best(30));
}

// The cases the controller must handle, each a path and the figures it must
// reach there once started. Unbounded bottleneck queues: whatever queues is
// the controller's doing.
TEST(SendController, FillsThePathWithAShortQueue) {
  struct Case {
    std::string name;
    double mbit;
    FlowDuration rtt;
    FlowDuration jitter;
    double min_line_share;
    double max_median_queue_ms;
    double max_queue_ms;
  };
  const std::vector<Case> cases = {
      {"20 Mbit/s, 40 ms", 20, milliseconds(40), {}, 0.93, 4, 25},
      {"200 Mbit/s, 40 ms", 200, milliseconds(40), {}, 0.95, 4.5, 18},
      {"2000 Mbit/s, 0.2 ms", 2000, std::chrono::microseconds(200), {}, 0.95, 1, 2},
      {"20 Mbit/s, 40 ms, 10 ms of jitter", 20, milliseconds(40), milliseconds(10), 0.93, 10, 35},
  };
  for (const Case& c : cases) {
    UploadPath path{Rate(c.mbit), Rtt(c.rtt), c.jitter};
    path.RunFor(seconds(3));
    EXPECT_NEAR(path.controller.Bandwidth(), c.mbit * 1e6 / 8, c.mbit * 1e6 / 8 * 0.15) << c.name;
    EXPECT_GE(path.controller.MinRtt(), c.rtt - c.jitter) << c.name;
    EXPECT_LE(path.controller.MinRtt(), c.rtt + milliseconds(5)) << c.name;
    const UploadPath::Figures f = path.Measure(seconds(8));
    EXPECT_GE(f.line_share, c.min_line_share) << c.name;
    EXPECT_LE(f.median_queue_ms, c.max_median_queue_ms) << c.name;
    EXPECT_LE(f.max_queue_ms, c.max_queue_ms) << c.name;
  }
}

// Answers come a little early or late, the later ones in bunches behind the
// earlier: the rate found stays near the line's, where the largest rate taken
// between two answers would read it 2-3 % faster, and pacing at that builds a
// queue round after round.
TEST(SendController, DoesNotReadBunchedAnswersAsSpeed) {
  const double line = 200e6 / 8;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    UploadPath path{Rate(200), Rtt(milliseconds(40)), milliseconds(1)};
    path.jitter_seed = seed;
    // The program hands over its data a little at a time, and each time the
    // writer runs dry a request follows: some thirty answers a round.
    path.writing = [](FlowTime t) {
      return (t - kStart) % milliseconds(1) < std::chrono::microseconds(900);
    };
    path.RunFor(seconds(3));
    const UploadPath::Figures f = path.Measure(seconds(5));
    EXPECT_LE(f.mean_bandwidth, line * 1.02) << "seed " << seed;
    EXPECT_GE(f.mean_bandwidth, line * 0.98) << "seed " << seed;
  }
}

TEST(SendController, FollowsTheRateDownWithinTwoSeconds) {
  // With jitter, the round in which the queue is found may have begun before
  // the rate fell; the rate taken from it must not be the old one, or the
  // queue stands for as long as the filter remembers it.
  struct Case {
    double mbit_before;
    FlowDuration jitter;
  };
  const std::vector<Case> cases = {
      {20, {}},
      {20, milliseconds(5)},
      {40, {}},
      {40, milliseconds(2)},
      {40, milliseconds(5)},
      {40, milliseconds(10)},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(static_cast<int>(c.mbit_before)) + " Mbit/s, " +
                             std::to_string(c.jitter / milliseconds(1)) + " ms of jitter";
    const FlowTime change = kStart + seconds(4);
    UploadPath path{[change, c](FlowTime t) { return (t < change ? c.mbit_before : 5) * 1e6 / 8; },
                    Rtt(milliseconds(40)), c.jitter};
    path.RunFor(seconds(4));
    // The queue the old rate leaves behind is gone within two seconds, for good.
    FlowTime last_long_queue = change;
    while (path.now < change + seconds(3)) {
      path.Step();
      if (path.queued / path.rate(path.now) > 0.05) last_long_queue = path.now;
    }
    EXPECT_LE(last_long_queue - change, seconds(2)) << name;
    const UploadPath::Figures after = path.Measure(seconds(6));
    EXPECT_LE(after.max_queue_ms, 50) << name;
    EXPECT_GE(after.line_share, 0.85) << name;
    EXPECT_NEAR(after.mean_bandwidth, 5e6 / 8, 5e6 / 8 * 0.15) << name;
  }
}

// A writer that pauses has not found a slower path: the round in which its
// data ended spans the pause, and however late its answers came, its average
// rate is not the path's.
TEST(SendController, KeepsTheRateFoundOverAPause) {
  const FlowTime pause = kStart + seconds(3);
  // The last answers before the pause wait behind a queue somewhere else.
  UploadPath path{Rate(20), [pause](FlowTime t) {
                    return t >= pause - milliseconds(50) && t < pause + milliseconds(300)
                               ? milliseconds(80)
                               : milliseconds(40);
                  }};
  path.writing = [pause](FlowTime t) { return t < pause || t >= pause + seconds(1); };
  path.RunFor(seconds(3));
  const double before = path.controller.Bandwidth();
  ASSERT_GT(before, 0.7 * 20e6 / 8);
  double least = before;
  for (const FlowTime end = pause + seconds(1) + milliseconds(500); path.now < end;) {
    path.Step();
    least = std::min(least, path.controller.Bandwidth());
  }
  EXPECT_GE(least, 0.9 * before);
}

// While the path stalls, nothing is answered. A server that has answered
// before will answer again: the writer waits for it rather than filling the
// channels' window, a queue that would hold back every later answer as long
// and so keep the writer filling it for the rest of the upload, interactive
// channels waiting behind.
TEST(SendController, LeavesNoStandingQueueAfterAStall) {
  const double line = 250e3;
  const FlowTime stall = kStart + seconds(4);
  const FlowTime resumed = stall + seconds(5);
  UploadPath path{[=](FlowTime t) { return t >= stall && t < resumed ? 0 : line; },
                  Rtt(milliseconds(40))};
  path.window = 2 * 1024 * 1024;
  path.RunFor(resumed - kStart);
  FlowTime last_long_queue = resumed;
  while (path.now < resumed + seconds(15)) {
    path.Step();
    if (path.queued / line > 1) last_long_queue = path.now;
  }
  EXPECT_LE(last_long_queue - resumed, seconds(10));
}

// A server that never answers gives no measure: after 3 s the writer sends
// as the window allows, or the bound would hold the data for good.
TEST(SendController, SendsAsTheWindowAllowsToAServerThatNeverAnswers) {
  UploadPath path{Rate(2), Rtt(std::chrono::hours(1))};
  path.window = 2 * 1024 * 1024;
  path.RunFor(milliseconds(2900));
  EXPECT_LE(path.controller.InFlight(), 160u * 1024);
  path.RunFor(milliseconds(200));
  EXPECT_GE(path.queued, path.window - 64 * 1024);
}

TEST(SendController, FindsMoreRateWhenThePathSpeedsUp) {
  const FlowTime change = kStart + seconds(4);
  UploadPath path{[change](FlowTime t) { return (t < change ? 5 : 20) * 1e6 / 8; },
                  Rtt(milliseconds(40))};
  path.RunFor(seconds(6));
  const UploadPath::Figures after = path.Measure(seconds(4));
  EXPECT_GE(after.line_share, 0.9);
  EXPECT_LE(after.median_queue_ms, 8);
}

// A base round trip that grows is found once an answer comes with almost
// nothing in flight; one that shrinks, at once.
TEST(SendController, LooksForTheBaseRoundTripAgain) {
  const FlowTime longer = kStart + seconds(3);
  UploadPath path{
      Rate(20), [longer](FlowTime t) { return t < longer ? milliseconds(40) : milliseconds(70); }};
  path.RunFor(seconds(16));
  EXPECT_GE(path.controller.MinRtt(), milliseconds(70));
  EXPECT_LE(path.controller.MinRtt(), milliseconds(75));
  EXPECT_EQ(path.controller.Phase(), SendPhase::kCycling);
}

// Once the base round trip has gone unseen for 10 s, an answer that may have
// waited behind data, ours or the server's, does not replace it: the windows
// would take that queue for the path. The controller holds its own data back
// and asks for the windows to be held, until an answer behind nothing comes or
// the time for one has passed.
TEST(SendController, TakesAHigherBaseRoundTripOnlyFromAnAnswerBehindNothing) {
  struct Case {
    std::string name;
    bool answered;            // else only the search's time is checked
    std::uint64_t in_flight;  // of ours, when the request left
    std::uint64_t received;   // of the server's, while it was out
    FlowDuration after;
    FlowDuration min_rtt;
    bool stale;
  };
  const std::vector<Case> cases = {
      {"behind nothing", true, 0, 0, milliseconds(10), milliseconds(70), false},
      {"behind a download", true, 0, 64 * 1024, milliseconds(10), milliseconds(40), true},
      {"behind our data", true, 64 * 1024, 0, milliseconds(10), milliseconds(40), true},
      {"behind a download, too late", true, 0, 64 * 1024, milliseconds(300), milliseconds(40),
       false},
      {"no answer yet", false, 0, 0, milliseconds(100), milliseconds(40), true},
      {"no answer in time", false, 0, 0, milliseconds(300), milliseconds(40), false},
  };
  for (const Case& c : cases) {
    SendController controller(kStart);
    FlowTime now = kStart;
    std::uint64_t received = 0;
    auto answer = [&](std::uint64_t in_flight, std::uint64_t received_meanwhile, FlowDuration rtt) {
      controller.OnDataSent(in_flight, now);
      const FlowProbe probe = controller.OnProbeSent(now, received);
      received += received_meanwhile;
      now += rtt;
      controller.OnProbeAnswered(probe, now, received);
    };
    answer(0, 0, milliseconds(40));
    ASSERT_EQ(controller.MinRtt(), milliseconds(40)) << c.name;
    now += seconds(11);
    // The first answer after the lifetime waited behind a download: the
    // windows are held, and our own data too.
    answer(64 * 1024, 64 * 1024, milliseconds(70));
    EXPECT_TRUE(controller.MinRttStale()) << c.name;
    EXPECT_EQ(controller.MinRtt(), milliseconds(40)) << c.name;
    EXPECT_EQ(controller.Phase(), SendPhase::kQuiet) << c.name;
    EXPECT_EQ(controller.InFlightBound(), 4u * 1024) << c.name;

    now += c.after;
    if (c.answered) {
      answer(c.in_flight, c.received, milliseconds(70));
    } else {
      controller.OnMinRttSearchDue(now);
    }
    EXPECT_EQ(controller.MinRtt(), c.min_rtt) << c.name;
    EXPECT_EQ(controller.MinRttStale(), c.stale) << c.name;
  }
}

TEST(SendController, StartsUpDrainsThenCyclesAtTheRateFound) {
  UploadPath path{Rate(200), Rtt(milliseconds(40))};
  std::vector<SendPhase> phases{path.controller.Phase()};
  while (path.now < kStart + seconds(2)) {
    path.Step();
    if (path.controller.Phase() != phases.back()) phases.push_back(path.controller.Phase());
  }
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases[0], SendPhase::kStartup);
  EXPECT_EQ(phases[1], SendPhase::kDrain);
  EXPECT_EQ(phases[2], SendPhase::kCycling);
  // The pacing rate cycles: a phase above the rate found, one below, the rest at it.
  std::vector<double> gains;
  for (const FlowTime end = path.now + seconds(1); path.now < end;) {
    path.Step();
    const double gain = path.controller.PacingRate() / path.controller.Bandwidth();
    if (gains.empty() || gain != gains.back()) gains.push_back(gain);
  }
  EXPECT_NE(std::find(gains.begin(), gains.end(), 1.25), gains.end());
  EXPECT_NE(std::find(gains.begin(), gains.end(), 0.75), gains.end());
  EXPECT_NE(std::find(gains.begin(), gains.end(), 1.0), gains.end());
  // Bytes in flight near rate x round trip: the in-flight bound is a backstop
  // a little over it, never the 2 MiB of a channel's window.
  const double bdp = 200e6 / 8 * 0.040;
  EXPECT_GE(path.controller.InFlightBound(), bdp);
  EXPECT_LE(path.controller.InFlightBound(), 2 * bdp);
}

TEST(SendController, TimedRequestsFollowTheDataAsTheWriterNeedsThem) {
  SendController c(kStart);
  EXPECT_FALSE(c.ProbeDue(WriterWait::kInFlight));  // nothing sent, nothing to ask about
  c.OnDataSent(1000, kStart);
  EXPECT_FALSE(c.ProbeDue(WriterWait::kNone));
  EXPECT_FALSE(c.ProbeDue(WriterWait::kIdle));  // a little interactive data waits for more
  EXPECT_TRUE(c.ProbeDue(WriterWait::kInFlight));
  c.OnDataSent(4000, kStart);
  EXPECT_TRUE(c.ProbeDue(WriterWait::kIdle));
  EXPECT_FALSE(c.ProbeDue(WriterWait::kNone));
  c.OnDataSent(16 * 1024, kStart);
  EXPECT_TRUE(c.ProbeDue(WriterWait::kNone));
  const FlowProbe probe = c.OnProbeSent(kStart, 0);
  EXPECT_FALSE(c.ProbeDue(WriterWait::kInFlight));
  EXPECT_EQ(c.InFlight(), 5000u + 16 * 1024);
  c.OnProbeAnswered(probe, kStart + milliseconds(30), 0);
  EXPECT_EQ(c.InFlight(), 0u);
  EXPECT_EQ(c.MinRtt(), milliseconds(30));
}

// Samples taken while the program had little to send show what it offered,
// and its answers may wait behind whatever else queues (a download's data on
// the way back): neither pulls the rate found down.
TEST(SendController, AWriterWithLittleToSendKeepsTheRateFound) {
  UploadPath path{Rate(20), Rtt(milliseconds(40))};
  path.RunFor(seconds(3));
  const double found = path.controller.Bandwidth();
  path.bottleneck.clear();
  path.queued = 0;
  // A small write every 20 ms, the writer idle between; answers 150 ms late.
  std::deque<std::pair<FlowTime, FlowProbe>> under_way;
  for (int i = 0; i < 300; ++i) {
    path.now += milliseconds(20);
    while (!path.answers.empty()) {
      path.controller.OnProbeAnswered(path.asked.front(), path.answers.front(), 0);
      path.asked.pop_front();
      path.answers.pop_front();
    }
    while (!under_way.empty() && under_way.front().first <= path.now) {
      path.controller.OnProbeAnswered(under_way.front().second, under_way.front().first, 0);
      under_way.pop_front();
    }
    path.controller.OnIdle();
    path.controller.OnDataSent(5000, path.now);
    under_way.emplace_back(path.now + milliseconds(150), path.controller.OnProbeSent(path.now, 0));
  }
  EXPECT_GE(path.controller.Bandwidth(), found * 0.9);
  EXPECT_GE(path.controller.PacketSize(), 8u * 1024);
}

}  // namespace
}  // namespace dz::ssh
