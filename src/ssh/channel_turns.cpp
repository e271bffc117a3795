/*
 * Finds the next channel by searching the ordered set from the number served last.
 */
#include "ssh/channel_turns.h"

namespace dz::ssh {

std::optional<std::uint32_t> ChannelTurns::Next() {
  if (waiting_.empty()) return std::nullopt;
  auto next = last_ ? waiting_.upper_bound(*last_) : waiting_.begin();
  // With 2 and 5 waiting and 5 served last, upper_bound finds nothing and 2 is next.
  if (next == waiting_.end()) next = waiting_.begin();
  last_ = *next;
  waiting_.erase(next);
  return last_;
}

}  // namespace dz::ssh
