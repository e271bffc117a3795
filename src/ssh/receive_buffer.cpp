#include "ssh/receive_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace dz::ssh {
namespace {

// A payload this large is worth its packet's own allocation.
constexpr std::size_t kKeepPacketBytes = 4096;
// Capacity of a chunk that smaller payloads are copied into.
constexpr std::size_t kCopyChunkBytes = 64 * 1024;

}  // namespace

void ReceiveBuffer::Append(Bytes packet, std::size_t begin) {
  const std::size_t n = packet.size() - begin;
  if (n == 0) return;
  // A chunk with room is filled before anything goes after it, so that only the
  // last chunk has unused capacity.
  const bool room_at_end =
      !chunks_.empty() && chunks_.back().bytes.size() < chunks_.back().bytes.capacity();
  if (n >= kKeepPacketBytes && !room_at_end) {
    chunks_.push_back(Chunk{std::move(packet), begin});
    return;
  }
  Copy(packet.data() + begin, n);
}

void ReceiveBuffer::Copy(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    if (chunks_.empty() || chunks_.back().bytes.size() == chunks_.back().bytes.capacity()) {
      chunks_.push_back(Chunk{Bytes(), 0});
      chunks_.back().bytes.reserve(kCopyChunkBytes);
    }
    Bytes& last = chunks_.back().bytes;
    // Within the capacity, so the chunk never moves or grows.
    const std::size_t step = std::min(n, last.capacity() - last.size());
    last.insert(last.end(), data, data + step);
    data += step;
    n -= step;
  }
}

std::size_t ReceiveBuffer::Take(std::span<std::uint8_t> out) {
  std::size_t copied = 0;
  while (copied < out.size() && !chunks_.empty()) {
    Chunk& chunk = chunks_.front();
    const std::size_t n = std::min(out.size() - copied, chunk.bytes.size() - chunk.begin);
    std::memcpy(out.data() + copied, chunk.bytes.data() + chunk.begin, n);
    copied += n;
    chunk.begin += n;
    if (chunk.begin == chunk.bytes.size()) chunks_.pop_front();
  }
  return copied;
}

std::size_t ReceiveBuffer::HeldBytes() const {
  std::size_t held = 0;
  for (const Chunk& chunk : chunks_) held += sizeof(Chunk) + chunk.bytes.capacity();
  return held;
}

}  // namespace dz::ssh
