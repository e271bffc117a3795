#pragma once

// The order in which channels with data to send get the connection's writer:
// round-robin by channel number, one packet per turn, starting after the channel
// served last. A channel with a little to send so waits for at most one packet
// of each other channel, however much they have queued.

#include <cstdint>
#include <optional>
#include <set>

namespace dz::ssh {

class ChannelTurns {
 public:
  // Asks for a turn for `channel`; asking again before the turn comes does nothing.
  void Request(std::uint32_t channel) { waiting_.insert(channel); }
  // Gives up a turn asked for and not yet taken.
  void Cancel(std::uint32_t channel) { waiting_.erase(channel); }
  bool Empty() const { return waiting_.empty(); }
  // Takes the next turn: the first waiting channel after the one served last,
  // wrapping round; nothing when no channel waits. A channel that wants more
  // asks again and then comes after every channel waiting now.
  std::optional<std::uint32_t> Next();

 private:
  std::set<std::uint32_t> waiting_;
  std::optional<std::uint32_t> last_;
};

}  // namespace dz::ssh
