// The run's transition table: every way a run ends, decided without processes.

#include "session/run_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace dz::session {
namespace {

using P = RunPhase;
using E = RunEvent;

RunSnapshot At(RunPhase phase, int creations = 0, int status = kRunEndedStatus) {
  return RunSnapshot{.phase = phase, .creations = creations, .status = status};
}

std::string Describe(const RunSnapshot& s) {
  return std::string(RunPhaseName(s.phase)) + "/" + std::to_string(s.creations) + "/" +
         std::to_string(s.status);
}

std::string Describe(const RunStep& step) {
  std::string text = Describe(step.next);
  if (step.refuse_creation) text += " refuse";
  if (step.shut_down) text += " shut-down";
  if (step.leave) text += " leave";
  if (step.restore) text += " restore";
  if (step.exit) text += " exit";
  return text;
}

struct Row {
  RunSnapshot now;
  RunEvent event;
  RunStep step;
};

void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const RunStep step = NextRunStep(row.now, row.event);
    EXPECT_EQ(step, row.step) << Describe(row.now) << " + " << RunEventName(row.event) << ": got "
                              << Describe(step) << ", want " << Describe(row.step);
  }
}

TEST(RunState, FirstRequestToEndStartsOneShutdownInEveryPhase) {
  ExpectRows({
      {At(P::kStarting), E::kEndRequested, {.next = At(P::kEnding), .shut_down = true}},
      // The first creation on its way: the shutdown waits for it.
      {At(P::kCreating, 1),
       E::kEndRequested,
       {.next = At(P::kWaitingForCreation, 1), .shut_down = true}},
      {At(P::kConnecting), E::kEndRequested, {.next = At(P::kEnding), .shut_down = true}},
      {At(P::kAttached), E::kEndRequested, {.next = At(P::kEnding), .shut_down = true}},
      {At(P::kReconnecting), E::kEndRequested, {.next = At(P::kEnding), .shut_down = true}},
      // A replacement being created while the tunnel is down is waited for as well.
      {At(P::kReconnecting, 1),
       E::kEndRequested,
       {.next = At(P::kWaitingForCreation, 1), .shut_down = true}},
  });
}

TEST(RunState, LaterRequestsLeaveOnlyWhileACreationIsAwaited) {
  ExpectRows({
      // During the held creation: leave without waiting, status 0.
      {At(P::kWaitingForCreation, 1),
       E::kEndRequested,
       {.next = At(P::kRestoring, 1), .leave = true, .restore = true}},
      // At any other time the bounded shutdown goes on.
      {At(P::kEnding), E::kEndRequested, {.next = At(P::kEnding)}},
      {At(P::kEnding, 0, kRunFailedStatus),
       E::kEndRequested,
       {.next = At(P::kEnding, 0, kRunFailedStatus)}},
      {At(P::kRestoring), E::kEndRequested, {.next = At(P::kRestoring)}},
      {At(P::kExited), E::kEndRequested, {.next = At(P::kExited)}},
  });
}

// The second signal may come before the shutdown thread has stopped the
// creations and said that it waits: the creation is on its way all the same,
// so it must leave, not be swallowed.
TEST(RunState, SecondRequestBeforeTheShutdownThreadWaitsStillLeaves) {
  RunState run;
  run.Report(E::kCreationBegun);
  EXPECT_TRUE(run.Report(E::kEndRequested).shut_down);
  // Nothing from the shutdown thread yet.
  const RunStep second = run.Report(E::kEndRequested);
  EXPECT_TRUE(second.leave);
  EXPECT_TRUE(second.restore);
  EXPECT_EQ(second.next.status, kRunEndedStatus);

  // Once the creation has ended there is nothing to leave early for.
  RunState ended;
  ended.Report(E::kCreationBegun);
  ended.Report(E::kEndRequested);
  ended.Report(E::kCreationEnded);
  EXPECT_EQ(ended.Snapshot().phase, P::kEnding);
  EXPECT_FALSE(ended.Report(E::kEndRequested).leave);
}

TEST(RunState, NoCreationStartsOnceTheShutdownHasBegun) {
  ExpectRows({
      {At(P::kStarting), E::kCreationBegun, {.next = At(P::kCreating, 1)}},
      {At(P::kReconnecting), E::kCreationBegun, {.next = At(P::kReconnecting, 1)}},
      {At(P::kEnding), E::kCreationBegun, {.next = At(P::kEnding), .refuse_creation = true}},
      {At(P::kWaitingForCreation, 1),
       E::kCreationBegun,
       {.next = At(P::kWaitingForCreation, 1), .refuse_creation = true}},
      {At(P::kRestoring), E::kCreationBegun, {.next = At(P::kRestoring), .refuse_creation = true}},
      {At(P::kCreating, 1), E::kCreationEnded, {.next = At(P::kConnecting)}},
      {At(P::kWaitingForCreation, 1), E::kCreationEnded, {.next = At(P::kEnding)}},
      {At(P::kWaitingForCreation, 2), E::kCreationEnded, {.next = At(P::kWaitingForCreation, 1)}},
  });
}

TEST(RunState, GiveUpAndTaskFailureEndTheRunWithStatusOne) {
  for (const RunEvent failure : {E::kGaveUp, E::kTaskFailed}) {
    ExpectRows({
        {At(P::kConnecting),
         failure,
         {.next = At(P::kEnding, 0, kRunFailedStatus), .shut_down = true}},
        {At(P::kReconnecting, 1),
         failure,
         {.next = At(P::kWaitingForCreation, 1, kRunFailedStatus), .shut_down = true}},
        // A shutdown under way keeps its status.
        {At(P::kEnding), failure, {.next = At(P::kEnding)}},
        {At(P::kRestoring), failure, {.next = At(P::kRestoring)}},
    });
  }
}

TEST(RunState, FailedStartRestoresAndEndsWithStatusTwo) {
  ExpectRows({
      {At(P::kConnecting),
       E::kStartFailed,
       {.next = At(P::kRestoring, 0, kStartFailedStatus), .restore = true}},
      {At(P::kStarting),
       E::kStartFailed,
       {.next = At(P::kRestoring, 0, kStartFailedStatus), .restore = true}},
      // Once the shutdown runs, it ends the process, not the failed start.
      {At(P::kEnding), E::kStartFailed, {.next = At(P::kEnding)}},
      // Its restore failing keeps status 2.
      {At(P::kRestoring, 0, kStartFailedStatus),
       E::kRestoreFailed,
       {.next = At(P::kExited, 0, kStartFailedStatus), .exit = true}},
  });
}

TEST(RunState, ShutdownRestoresThenExitsWithItsStatusOrOneWhenTheRestoreFails) {
  ExpectRows({
      {At(P::kEnding), E::kSessionsClosed, {.next = At(P::kRestoring), .restore = true}},
      // The creation's wait ran out.
      {At(P::kWaitingForCreation, 1),
       E::kSessionsClosed,
       {.next = At(P::kRestoring, 1), .restore = true}},
      // After leaving without waiting the shutdown thread finds the end claimed.
      {At(P::kRestoring), E::kSessionsClosed, {.next = At(P::kRestoring)}},
      {At(P::kRestoring), E::kRestored, {.next = At(P::kExited), .exit = true}},
      {At(P::kRestoring, 0, kRunFailedStatus),
       E::kRestored,
       {.next = At(P::kExited, 0, kRunFailedStatus), .exit = true}},
      {At(P::kRestoring),
       E::kRestoreFailed,
       {.next = At(P::kExited, 0, kRunFailedStatus), .exit = true}},
      // The process ends once.
      {At(P::kExited), E::kRestored, {.next = At(P::kExited)}},
  });
}

TEST(RunState, TunnelPhasesForObservers) {
  RunState run;
  std::vector<std::string> seen;
  run.Subscribe([&seen](const RunSnapshot& before, RunEvent event, const RunSnapshot& after) {
    seen.push_back(std::string(RunPhaseName(before.phase)) + " -" +
                   std::string(RunEventName(event)) + "-> " +
                   std::string(RunPhaseName(after.phase)));
  });
  for (const RunEvent event :
       {E::kCreationBegun, E::kCreationEnded, E::kAttached, E::kTunnelLost, E::kTunnelLost,
        E::kAttached, E::kEndRequested, E::kAttached, E::kSessionsClosed, E::kRestored}) {
    run.Report(event);
  }
  // Events that change nothing are not announced.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "starting -creation begun-> creating",
                      "creating -creation ended-> connecting",
                      "connecting -attached-> attached",
                      "attached -tunnel lost-> reconnecting",
                      "reconnecting -attached-> attached",
                      "attached -end requested-> ending",
                      "ending -sessions closed-> restoring",
                      "restoring -restored-> exited",
                  }));
}

// Signals from the loop, the supervisor's giving up and the shutdown thread
// report at once: exactly one shutdown starts and the process exits once.
TEST(RunState, RacingReportsStartOneShutdownAndOneExit) {
  RunState run;
  std::atomic<int> shut_downs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&run, &shut_downs, i] {
      const RunStep step = run.Report(i % 2 == 0 ? E::kEndRequested : E::kGaveUp);
      if (step.shut_down) ++shut_downs;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shut_downs.load(), 1);
  EXPECT_TRUE(run.Report(E::kSessionsClosed).restore);
  EXPECT_TRUE(run.Report(E::kRestored).exit);
  EXPECT_FALSE(run.Report(E::kRestored).exit);
}

}  // namespace
}  // namespace dz::session
