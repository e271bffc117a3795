#pragma once

// The sessions one run creates on the service, kept so that each is deleted
// exactly once and none is created once the run ends. Safe from any thread:
// the main thread creates the first session, a helper thread a replacement,
// and the shutdown thread deletes what is left.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace dz::session {

class SessionLedger {
 public:
  // Claims the start of a creation request; false once the run is ending, when
  // none may start.
  bool BeginCreation();
  // The creation begun has ended: `id` (empty when it failed) becomes the
  // current session and one to delete.
  void EndCreation(const std::string& id);

  // The session in use: the one created last.
  std::string Current() const;
  // True once EndRun has been called.
  bool Ending() const;

  // Claims the deletion of `id`; false when it is no session of this run or
  // its deletion was claimed before. A claim is ended by EndDeletion.
  bool BeginDeletion(const std::string& id);
  void EndDeletion();

  // The run is ending: no creation may start from now on. True when one is
  // still on its way, whose session EndRun would wait for.
  bool StopCreations();
  // Stops creations. Waits, up to `limit`, for the creations and deletions on
  // their way to end, then claims and returns every session not yet deleted,
  // oldest first.
  std::vector<std::string> EndRun(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  bool ending_ = false;
  int creating_ = 0;
  int deleting_ = 0;
  std::string current_;
  std::vector<std::string> undeleted_;
};

}  // namespace dz::session
