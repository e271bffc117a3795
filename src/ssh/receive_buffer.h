#pragma once

// The data a channel has received and its reader has not taken yet.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "ssh/wire.h"

namespace dz::ssh {

// Large payloads stay in the packets they arrived in, without a copy; smaller
// ones, and what follows them until their chunk is full, are copied one after
// another into shared chunks. So the memory held stays close to the bytes
// held, whatever sizes the server's messages have.
class ReceiveBuffer {
 public:
  // Keeps packet[begin, end).
  void Append(Bytes packet, std::size_t begin);
  // Moves up to out.size() bytes into `out`, oldest first; returns how many.
  std::size_t Take(std::span<std::uint8_t> out);
  bool Empty() const { return chunks_.empty(); }
  void Clear() { chunks_.clear(); }
  // The memory the buffer holds: the chunks' allocations and their records.
  std::size_t HeldBytes() const;

 private:
  struct Chunk {
    Bytes bytes;
    std::size_t begin;  // bytes[begin, end) are unread
  };
  void Copy(const std::uint8_t* data, std::size_t n);

  std::deque<Chunk> chunks_;
};

}  // namespace dz::ssh
