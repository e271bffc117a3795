#include "session/run_state.h"

#include <algorithm>

namespace dz::session {
namespace {

// Before the shutdown: the run may still create sessions, and any request to
// end it starts the shutdown.
bool IsRunning(RunPhase phase) {
  switch (phase) {
    case RunPhase::kStarting:
    case RunPhase::kCreating:
    case RunPhase::kConnecting:
    case RunPhase::kAttached:
    case RunPhase::kReconnecting:
      return true;
    default:
      return false;
  }
}

bool IsShuttingDown(RunPhase phase) {
  return phase == RunPhase::kEnding || phase == RunPhase::kWaitingForCreation;
}

// The phase of a shutdown that starts now: a creation on its way is waited for.
RunPhase EndingPhase(int creations) {
  return creations > 0 ? RunPhase::kWaitingForCreation : RunPhase::kEnding;
}

RunStep ShutDown(RunSnapshot next, int status) {
  next.phase = EndingPhase(next.creations);
  next.status = status;
  return RunStep{.next = next, .shut_down = true};
}

}  // namespace

RunStep NextRunStep(const RunSnapshot& now, RunEvent event) {
  RunSnapshot next = now;
  const RunStep unchanged{.next = now};
  switch (event) {
    case RunEvent::kCreationBegun:
      // A session created once the shutdown has begun could be missed by its deletion.
      if (!IsRunning(now.phase)) return RunStep{.next = now, .refuse_creation = true};
      ++next.creations;
      if (now.phase == RunPhase::kStarting) next.phase = RunPhase::kCreating;
      return RunStep{.next = next};

    case RunEvent::kCreationEnded:
      next.creations = std::max(0, now.creations - 1);
      if (now.phase == RunPhase::kCreating) next.phase = RunPhase::kConnecting;
      if (now.phase == RunPhase::kWaitingForCreation && next.creations == 0) {
        next.phase = RunPhase::kEnding;
      }
      return RunStep{.next = next};

    case RunEvent::kAttached:
      if (!IsRunning(now.phase)) return unchanged;
      next.phase = RunPhase::kAttached;
      return RunStep{.next = next};

    case RunEvent::kTunnelLost:
      if (now.phase != RunPhase::kAttached) return unchanged;
      next.phase = RunPhase::kReconnecting;
      return RunStep{.next = next};

    case RunEvent::kEndRequested:
      if (IsRunning(now.phase)) return ShutDown(next, kRunEndedStatus);
      // A later request while the shutdown waits for a creation (from the
      // moment the first request found one on its way, before the shutdown
      // thread says so too) leaves at once; the session being created may be
      // left on the service. At any other time the shutdown is bounded and
      // the request is swallowed.
      if (now.phase == RunPhase::kWaitingForCreation) {
        next.phase = RunPhase::kRestoring;
        next.status = kRunEndedStatus;
        return RunStep{.next = next, .leave = true, .restore = true};
      }
      return unchanged;

    case RunEvent::kGaveUp:
    case RunEvent::kTaskFailed:
      if (IsRunning(now.phase)) return ShutDown(next, kRunFailedStatus);
      return unchanged;

    case RunEvent::kStartFailed:
      // Once the shutdown runs, it ends the process.
      if (!IsRunning(now.phase)) return unchanged;
      next.phase = RunPhase::kRestoring;
      next.status = kStartFailedStatus;
      return RunStep{.next = next, .restore = true};

    case RunEvent::kSessionsClosed:
      // After leaving without waiting the process is ending already.
      if (!IsShuttingDown(now.phase)) return unchanged;
      next.phase = RunPhase::kRestoring;
      return RunStep{.next = next, .restore = true};

    case RunEvent::kRestored:
    case RunEvent::kRestoreFailed:
      if (now.phase != RunPhase::kRestoring) return unchanged;
      next.phase = RunPhase::kExited;
      // A failed start keeps its own status; any other end whose restore
      // fails is a failure.
      if (event == RunEvent::kRestoreFailed && now.status != kStartFailedStatus) {
        next.status = kRunFailedStatus;
      }
      return RunStep{.next = next, .exit = true};
  }
  return unchanged;
}

std::string_view RunPhaseName(RunPhase phase) {
  switch (phase) {
    case RunPhase::kStarting:
      return "starting";
    case RunPhase::kCreating:
      return "creating";
    case RunPhase::kConnecting:
      return "connecting";
    case RunPhase::kAttached:
      return "attached";
    case RunPhase::kReconnecting:
      return "reconnecting";
    case RunPhase::kEnding:
      return "ending";
    case RunPhase::kWaitingForCreation:
      return "waiting for creation";
    case RunPhase::kRestoring:
      return "restoring";
    case RunPhase::kExited:
      return "exited";
  }
  return "unknown";
}

std::string_view RunEventName(RunEvent event) {
  switch (event) {
    case RunEvent::kCreationBegun:
      return "creation begun";
    case RunEvent::kCreationEnded:
      return "creation ended";
    case RunEvent::kAttached:
      return "attached";
    case RunEvent::kTunnelLost:
      return "tunnel lost";
    case RunEvent::kEndRequested:
      return "end requested";
    case RunEvent::kGaveUp:
      return "gave up";
    case RunEvent::kTaskFailed:
      return "task failed";
    case RunEvent::kStartFailed:
      return "start failed";
    case RunEvent::kSessionsClosed:
      return "sessions closed";
    case RunEvent::kRestored:
      return "restored";
    case RunEvent::kRestoreFailed:
      return "restore failed";
  }
  return "unknown";
}

RunStep RunState::Report(RunEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  const RunSnapshot before = now_;
  RunStep step = NextRunStep(before, event);
  now_ = step.next;
  if (now_ != before) {
    for (const Observer& observer : observers_) observer(before, event, now_);
  }
  return step;
}

RunSnapshot RunState::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

bool RunState::Ending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !IsRunning(now_.phase);
}

void RunState::Subscribe(Observer observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.push_back(std::move(observer));
}

}  // namespace dz::session
