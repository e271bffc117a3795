#include "ssh/round_trip_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace dz::ssh {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The jitter follows how much each answer differs from the one before, so a
// path whose answers scatter shows it, and a queue that builds or drains a
// little with each answer, or comes all at once, does not.
TEST(RoundTripRecord, JitterIsTheDifferenceFromOneAnswerToTheNext) {
  const std::vector<FlowDuration> scattered = {milliseconds(35), milliseconds(45), milliseconds(40),
                                               milliseconds(44), milliseconds(36)};
  struct Case {
    std::string name;
    std::vector<FlowDuration> cycle;  // repeated
    std::vector<FlowDuration> then;
    FlowDuration jitter_from;
    FlowDuration jitter_to;
  };
  const std::vector<Case> cases = {
      {"steady", {milliseconds(40)}, {}, FlowDuration::zero(), FlowDuration::zero()},
      {"scattered by ±5 ms", scattered, {}, milliseconds(5), milliseconds(8)},
      // A queue building 0.5 ms with each answer, then draining at once.
      {"a queue building and draining",
       {milliseconds(40), microseconds(40500), milliseconds(41), microseconds(41500),
        milliseconds(42), microseconds(42500), milliseconds(43), microseconds(43500),
        milliseconds(44), microseconds(44500)},
       {},
       microseconds(400),
       microseconds(1300)},
      // A channel's first window fills the path's buffer for a moment.
      {"scattered, then a queue of 800 ms at once",
       scattered,
       {milliseconds(840), milliseconds(830), milliseconds(40)},
       milliseconds(5),
       milliseconds(12)},
  };
  for (const Case& c : cases) {
    RoundTripRecord record;
    for (int i = 0; i < 40; ++i) {
      for (FlowDuration rtt : c.cycle) record.OnAnswer(rtt);
    }
    for (FlowDuration rtt : c.then) record.OnAnswer(rtt);
    const RoundTrips measured = record.Measured(milliseconds(30));
    EXPECT_GE(measured.jitter, c.jitter_from) << c.name;
    EXPECT_LE(measured.jitter, c.jitter_to) << c.name;
  }
}

TEST(RoundTripRecord, LatestIsTheSmallestOfTheLastThreeAnswers) {
  RoundTripRecord record;
  EXPECT_EQ(record.Measured(FlowDuration::zero()).latest, FlowDuration::zero());
  record.OnAnswer(milliseconds(50));
  EXPECT_EQ(record.Measured(milliseconds(40)).latest, milliseconds(50));
  for (auto rtt : {milliseconds(45), milliseconds(60), milliseconds(70), milliseconds(80)}) {
    record.OnAnswer(rtt);
  }
  const RoundTrips measured = record.Measured(milliseconds(40));
  EXPECT_EQ(measured.min, milliseconds(40));  // as the caller keeps it
  EXPECT_EQ(measured.latest, milliseconds(60));
}

}  // namespace
}  // namespace dz::ssh
