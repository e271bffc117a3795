#pragma once

// The largest of the samples taken within a window of some key (a round count,
// a time), exactly: samples that can never be the largest again are dropped as
// they come, so the filter holds few of them whatever the rate.

#include <deque>
#include <optional>

namespace dz::ssh {

template <typename Value, typename Key, typename Span>
class WindowedMax {
 public:
  // Samples older than `window` (by key) no longer count.
  explicit WindowedMax(Span window) : window_(window) {}

  void Update(Value value, Key at) {
    Expire(at);
    while (!samples_.empty() && !(value < samples_.back().value)) samples_.pop_back();
    samples_.push_back({value, at});
  }

  // The largest sample taken within the window before `now`, if any.
  std::optional<Value> Best(Key now) {
    Expire(now);
    if (samples_.empty()) return std::nullopt;
    return samples_.front().value;
  }

  void Reset() { samples_.clear(); }

 private:
  struct Sample {
    Value value;
    Key at;
  };

  void Expire(Key now) {
    while (!samples_.empty() && now - samples_.front().at > window_) samples_.pop_front();
  }

  Span window_;
  std::deque<Sample> samples_;
};

}  // namespace dz::ssh
