#pragma once

// The state of one run, from its start to the process's exit, and the one
// table that decides what each event does to it. Signals, the supervisor's
// giving up, a failed start, a task that died and the steps of the shutdown
// all report here; the table answers what the caller does next (start the
// shutdown, leave without waiting, refuse a creation, restore, exit with a
// status), so every way a run ends is decided in one place and tested
// without processes.

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace dz::session {

enum class RunPhase {
  // Options checked, the machine readied; no session yet.
  kStarting,
  // The first session's creation is on its way.
  kCreating,
  // A session exists and the tunnel is being brought up.
  kConnecting,
  // The tunnel is up and the local endpoint served.
  kAttached,
  // The tunnel was lost; the supervisor waits or dials again.
  kReconnecting,
  // The shutdown runs: supervisor stopped, sessions deleted, context cancelled.
  kEnding,
  // The shutdown waits for a creation on its way, whose session it must delete.
  kWaitingForCreation,
  // What the run changed on the machine is being put back.
  kRestoring,
  kExited,
};

enum class RunEvent {
  // A creation request is about to be sent (the first session or a replacement).
  kCreationBegun,
  // That request has ended, with a session or without.
  kCreationEnded,
  // The tunnel is up and the endpoint attached.
  kAttached,
  // The tunnel was lost.
  kTunnelLost,
  // SIGINT, SIGTERM, SIGHUP, SIGQUIT or their Windows forms; the first and every later one.
  kEndRequested,
  // The supervisor gave up bringing the tunnel back.
  kGaveUp,
  // A task ended by an exception.
  kTaskFailed,
  // The run could not start; its error is reported by the caller.
  kStartFailed,
  // The shutdown has deleted the sessions and cancelled the run's context.
  kSessionsClosed,
  // The kind's Restore succeeded, or failed.
  kRestored,
  kRestoreFailed,
};

// Exit statuses of a run.
inline constexpr int kRunEndedStatus = 0;
inline constexpr int kRunFailedStatus = 1;
inline constexpr int kStartFailedStatus = 2;

// Where a run stands: its phase, the creations on their way and the status it
// will exit with once it ends.
struct RunSnapshot {
  RunPhase phase = RunPhase::kStarting;
  int creations = 0;
  int status = kRunEndedStatus;

  bool operator==(const RunSnapshot&) const = default;
};

// What one event does: the state after it and what the caller does now, in
// the order of the fields.
struct RunStep {
  RunSnapshot next;
  // The creation asked for must not be sent: the run is ending.
  bool refuse_creation = false;
  // Start the one shutdown: "Terminating mobile bridge.", supervisor stopped,
  // creations stopped (one on its way waited for), sessions deleted, context cancelled.
  bool shut_down = false;
  // Leave without waiting for the creation: say so, cancel the run's context.
  bool leave = false;
  // Put back what the run changed (the kind's Restore).
  bool restore = false;
  // End the process with next.status.
  bool exit = false;

  bool operator==(const RunStep&) const = default;
};

// The transition table. Pure: the same snapshot and event give the same step.
RunStep NextRunStep(const RunSnapshot& now, RunEvent event);

std::string_view RunPhaseName(RunPhase phase);
std::string_view RunEventName(RunEvent event);

// The run's state under one lock; any thread reports to it.
class RunState {
 public:
  // Called under the lock for every transition that changes the snapshot, in
  // order; must neither block nor report to this object.
  using Observer =
      std::function<void(const RunSnapshot& before, RunEvent event, const RunSnapshot& after)>;

  RunStep Report(RunEvent event);
  RunSnapshot Snapshot() const;
  // True from the first request to end (or give up) on.
  bool Ending() const;
  void Subscribe(Observer observer);

 private:
  mutable std::mutex mutex_;
  RunSnapshot now_;
  std::vector<Observer> observers_;
};

}  // namespace dz::session
