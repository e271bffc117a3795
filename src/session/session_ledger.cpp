#include "session/session_ledger.h"

#include <algorithm>

namespace dz::session {

bool SessionLedger::BeginCreation() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ending_) return false;
  ++creating_;
  return true;
}

void SessionLedger::EndCreation(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --creating_;
    if (!id.empty()) {
      current_ = id;
      undeleted_.push_back(id);
    }
  }
  settled_.notify_all();
}

std::string SessionLedger::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

bool SessionLedger::Ending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ending_;
}

bool SessionLedger::BeginDeletion(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = std::find(undeleted_.begin(), undeleted_.end(), id);
  if (at == undeleted_.end()) return false;
  undeleted_.erase(at);
  ++deleting_;
  return true;
}

void SessionLedger::EndDeletion() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --deleting_;
  }
  settled_.notify_all();
}

bool SessionLedger::StopCreations() {
  std::lock_guard<std::mutex> lock(mutex_);
  ending_ = true;
  return creating_ > 0;
}

std::vector<std::string> SessionLedger::EndRun(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  ending_ = true;
  // A creation that ends after the limit still adds its id, which BeginDeletion can then claim.
  settled_.wait_for(lock, limit, [this] { return creating_ == 0 && deleting_ == 0; });
  std::vector<std::string> left;
  left.swap(undeleted_);
  // The caller takes over these deletions: three ids raise the count by 3, to be undone by three
  // EndDeletion calls.
  deleting_ += static_cast<int>(left.size());
  return left;
}

}  // namespace dz::session
