#include "ssh/receive_window_tuner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace dz::ssh {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr FlowTime kStart = FlowTime{} + std::chrono::hours(1);
constexpr FlowDuration kStep = std::chrono::microseconds(50);
constexpr std::uint32_t kMaxWindow = 2097152;
constexpr std::uint32_t kServerPacket = 32768;

// A download through one bottleneck, stepped on a virtual clock: the server
// sends whatever the window lets it, in packets, into the bottleneck's queue;
// the program reads each byte as it arrives, half a round trip after it left
// the bottleneck, and the channel returns window as the tuner says, which the
// server sees half a round trip later. After each adjustment, as the
// connection does, a timed request goes up unless one is under way; the server
// answers it behind the data it has queued. With jitter, each packet's and
// each message's delay varies by up to that much either way, in order.
struct DownloadPath {
  double rate;  // bytes per second
  FlowDuration rtt;
  FlowDuration jitter{};

  ReceiveWindowTuner tuner{kMaxWindow, kServerPacket};
  FlowTime now = kStart;
  std::uint64_t server_may_send = kMaxWindow;  // as the server knows it
  std::uint64_t we_granted = kMaxWindow;       // as we know it
  std::uint64_t received = 0;
  struct Item {
    double bytes;  // zero for the answer to a timed request
    FlowDuration jitter;
  };
  std::deque<Item> bottleneck;
  double queued = 0;
  double credit = 0;
  struct Arrival {
    FlowTime at;
    double bytes;  // zero: an answer
    FlowTime asked_at;
  };
  std::deque<Arrival> arrivals;                                // at the program
  std::deque<std::pair<FlowTime, std::uint32_t>> adjustments;  // at the server
  std::deque<std::pair<FlowTime, FlowTime>> requests;          // at the server, asked at
  bool request_out = false;
  RoundTrips rtts;
  RoundTripRecord record;
  std::mt19937 random{1};
  FlowTime last_down{}, last_up{};

  FlowDuration Jitter() {
    if (jitter == FlowDuration::zero()) return {};
    std::uniform_real_distribution<double> share(-1, 1);
    return std::chrono::duration_cast<FlowDuration>(jitter * share(random));
  }
  FlowTime Down(FlowTime left, FlowDuration item_jitter) {
    last_down = std::max(last_down, left + rtt / 2 + item_jitter);
    return last_down;
  }
  FlowTime Up() {
    last_up = std::max(last_up, now + rtt / 2 + Jitter());
    return last_up;
  }

  double passed = 0;
  std::vector<double> queue_samples;

  void Step() {
    now += kStep;
    while (!adjustments.empty() && adjustments.front().first <= now) {
      server_may_send += adjustments.front().second;
      adjustments.pop_front();
    }
    while (!requests.empty() && requests.front().first <= now) {
      bottleneck.push_back({0, Jitter()});
      asked.push_back(requests.front().second);
      requests.pop_front();
    }
    while (server_may_send > 0 && queued < 8.0 * 1024 * 1024) {
      const auto n = static_cast<double>(std::min<std::uint64_t>(server_may_send, kServerPacket));
      bottleneck.push_back({n, Jitter()});
      queued += n;
      server_may_send -= static_cast<std::uint64_t>(n);
    }
    // Whole bytes leave the bottleneck; the fraction carries over.
    credit += rate * Seconds(kStep);
    double budget = std::floor(credit);
    credit -= budget;
    if (bottleneck.empty()) credit = 0;
    while (!bottleneck.empty()) {
      Item& item = bottleneck.front();
      if (item.bytes == 0) {
        arrivals.push_back({Down(now, item.jitter), 0, asked.front()});
        asked.pop_front();
        bottleneck.pop_front();
        continue;
      }
      if (budget <= 0) break;
      const double taken = std::min(budget, item.bytes);
      item.bytes -= taken;
      budget -= taken;
      queued -= taken;
      passed += taken;
      arrivals.push_back({Down(now, item.jitter), taken, {}});
      if (item.bytes > 0) break;
      bottleneck.pop_front();
    }
    while (!arrivals.empty() && arrivals.front().at <= now) {
      const Arrival a = arrivals.front();
      arrivals.pop_front();
      if (a.bytes == 0) {
        const FlowDuration sample = now - a.asked_at;
        record.OnAnswer(sample);
        rtts = record.Measured(std::min(rtts.min, sample));
        request_out = false;
        continue;
      }
      received += static_cast<std::uint64_t>(a.bytes);
      tuner.OnConsumed(static_cast<std::size_t>(a.bytes), rtts, now);
      const std::uint32_t add = tuner.AdjustmentNow(we_granted - received, 0);
      if (add > 0) {
        we_granted += add;
        adjustments.push_back({Up(), add});
        if (!request_out) {
          request_out = true;
          requests.push_back({Up(), now});
        }
      }
    }
    queue_samples.push_back(queued / rate);
  }
  std::deque<FlowTime> asked;

  struct Figures {
    double line_share;
    double median_queue_ms;
    double max_queue_ms;
  };
  Figures Measure(FlowDuration d) {
    passed = 0;
    queue_samples.clear();
    for (const FlowTime end = now + d; now < end;) Step();
    std::sort(queue_samples.begin(), queue_samples.end());
    return {passed / (rate * Seconds(d)), queue_samples[queue_samples.size() / 2] * 1000,
            queue_samples.back() * 1000};
  }
};

TEST(ReceiveWindowTuner, GrantsAboutOneRoundTripOfThePath) {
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
      {"20 Mbit/s, 40 ms", 20, milliseconds(40), {}, 0.95, 15, 25},
      {"200 Mbit/s, 40 ms", 200, milliseconds(40), {}, 0.95, 6, 15},
      {"5 Mbit/s, 40 ms", 5, milliseconds(40), {}, 0.9, 55, 65},
      {"3000 Mbit/s, 0.2 ms", 3000, std::chrono::microseconds(200), {}, 0.95, 2.5, 3},
      // The base round trip is the lowest answer's, 10 ms under the average.
      {"20 Mbit/s, 40 ms, 5 ms of jitter each way", 20, milliseconds(40), milliseconds(5), 0.9, 25,
       50},
      {"200 Mbit/s, 40 ms, 5 ms of jitter each way", 200, milliseconds(40), milliseconds(5), 0.8,
       12, 30},
  };
  for (const Case& c : cases) {
    DownloadPath path{c.mbit * 1e6 / 8, c.rtt, c.jitter};
    // The connection's first timed request, before any data.
    path.rtts = {c.rtt, c.rtt};
    // The first 2 MiB go as the window on the wire allows; then the tuner's.
    const auto burst = std::chrono::duration_cast<FlowDuration>(
        std::chrono::duration<double>(kMaxWindow / path.rate));
    for (const FlowTime end = kStart + burst + seconds(2); path.now < end;) path.Step();
    const DownloadPath::Figures f = path.Measure(seconds(5));
    EXPECT_GE(f.line_share, c.min_line_share) << c.name;
    EXPECT_LE(f.median_queue_ms, c.max_median_queue_ms) << c.name;
    EXPECT_LE(f.max_queue_ms, c.max_queue_ms) << c.name;
    EXPECT_LT(path.tuner.Window(), kMaxWindow) << c.name;
  }
}

// Window grows only while it is used and nothing queues; without round trips
// known it grows to the most the channel grants, as before there was a tuner.
TEST(ReceiveWindowTuner, GrowsWhileTheWindowHoldsTheRate) {
  const RoundTrips no_queue{milliseconds(40), milliseconds(40)};
  const RoundTrips unknown{};
  struct Case {
    std::string name;
    RoundTrips rtts;
    double used_share;  // of the window, per round trip
    bool grows;
  };
  const std::vector<Case> cases = {
      {"used, no queue", no_queue, 1.0, true},
      {"half used, no queue", no_queue, 0.6, true},
      {"little used", no_queue, 0.2, false},
      {"used, round trips unknown", unknown, 1.0, true},
      {"used, queue over the allowance", {milliseconds(40), milliseconds(90)}, 0.6, false},
  };
  for (const Case& c : cases) {
    ReceiveWindowTuner tuner(kMaxWindow, kServerPacket);
    FlowTime now = kStart;
    const std::uint32_t before = tuner.Window();
    // Reads spread over a few measuring intervals (a round trip and the allowance).
    for (int i = 0; i < 100; ++i) {
      now += milliseconds(2);
      tuner.OnConsumed(static_cast<std::size_t>(tuner.Window() * c.used_share / 21), c.rtts, now);
    }
    if (c.grows) {
      EXPECT_GT(tuner.Window(), 2 * before) << c.name;
    } else {
      EXPECT_LE(tuner.Window(), before) << c.name;
    }
    EXPECT_LE(tuner.Window(), kMaxWindow) << c.name;
  }
}

TEST(ReceiveWindowTuner, AQueueCutsTheWindowToWhatThePathDelivers) {
  ReceiveWindowTuner tuner(kMaxWindow, kServerPacket);
  FlowTime now = kStart;
  const RoundTrips no_queue{milliseconds(40), milliseconds(40)};
  // Grows to the most while reads keep up with every window...
  for (int i = 0; i < 200; ++i) {
    now += milliseconds(2);
    tuner.OnConsumed(tuner.Window() / 21, no_queue, now);
  }
  EXPECT_EQ(tuner.Window(), kMaxWindow);
  // ...then the path delivers 2.5 MB/s and answers wait 100 ms behind a queue.
  const RoundTrips queued{milliseconds(40), milliseconds(140)};
  for (int i = 0; i < 200; ++i) {
    now += milliseconds(2);
    tuner.OnConsumed(5000, queued, now);
  }
  // 2.5 MB/s over the base round trip and the allowance, here the 6.5 ms half
  // of one of the server's packets takes at that rate: 116 kB.
  EXPECT_NEAR(tuner.Window(), 2.5e6 * 0.040 + kServerPacket / 2, 2.5e6 * 0.040 * 0.1);
}

TEST(ReceiveWindowTuner, ReturnsTheGapOnceItIsAnEighthOfTheWindow) {
  ReceiveWindowTuner tuner(kMaxWindow, kServerPacket);
  const std::uint32_t w = tuner.Window();
  struct Case {
    std::uint64_t server_may_send;
    std::uint64_t unread;
    std::uint32_t adjust;
  };
  const std::vector<Case> cases = {
      {kMaxWindow, 0, 0},     // the window on the wire is larger than the tuner's
      {w, 0, 0},              // nothing to return
      {w - w / 8 + 1, 0, 0},  // under an eighth
      {w - w / 8, 0, w / 8},  // an eighth
      {0, 0, w},              // all of it
      {w / 4, w / 2, w / 4},  // unread data counts as granted
      {0, w, 0},              // the program has not read any of it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tuner.AdjustmentNow(c.server_may_send, c.unread), c.adjust)
        << c.server_may_send << " " << c.unread;
  }
}

}  // namespace
}  // namespace dz::ssh
