#include "transport/websocket_frame.h"

#include <openssl/rand.h>

#include <cstring>

namespace dz {
namespace {

constexpr std::uint8_t kFinBit = 0x80;
constexpr std::uint8_t kMaskBit = 0x80;
constexpr std::uint8_t kLength16 = 126;
constexpr std::uint8_t kLength64 = 127;

bool AppendFrame(std::vector<std::uint8_t>& out, bool fin, std::uint8_t opcode,
                 const std::uint8_t* data, std::size_t size, MaskKeySource& keys) {
  const std::optional<std::array<std::uint8_t, 4>> key = keys.Next();
  if (!key) return false;
  out.push_back(static_cast<std::uint8_t>((fin ? kFinBit : 0) | opcode));
  if (size < kLength16) {
    out.push_back(static_cast<std::uint8_t>(kMaskBit | size));
  } else if (size <= 0xffff) {
    out.push_back(kMaskBit | kLength16);
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size));
  } else {
    out.push_back(kMaskBit | kLength64);
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> shift));
    }
  }
  out.insert(out.end(), key->begin(), key->end());
  const std::size_t at = out.size();
  out.resize(at + size);
  MaskCopy(out.data() + at, data, size, *key);
  return true;
}

}  // namespace

bool SystemRandomFill(std::uint8_t* data, std::size_t size) {
  return RAND_bytes(data, static_cast<int>(size)) == 1;
}

std::optional<std::array<std::uint8_t, 4>> MaskKeySource::Next() {
  if (used_ + 4 > pool_.size()) {
    if (!fill_(pool_.data(), pool_.size())) return std::nullopt;
    used_ = 0;
  }
  std::array<std::uint8_t, 4> key;
  std::memcpy(key.data(), pool_.data() + used_, key.size());
  used_ += key.size();
  return key;
}

void MaskCopy(std::uint8_t* dst, const std::uint8_t* src, std::size_t size,
              const std::array<std::uint8_t, 4>& key) {
  // The key is laid twice into eight bytes through memcpy, so the XOR matches byte by byte on
  // either endianness and needs no aligned buffers.
  std::uint64_t wide;
  std::memcpy(&wide, key.data(), 4);
  std::memcpy(reinterpret_cast<std::uint8_t*>(&wide) + 4, key.data(), 4);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, src + i, 8);
    word ^= wide;
    std::memcpy(dst + i, &word, 8);
  }
  // Here `i` is a multiple of 8, so the tail resumes at key[0].
  for (; i < size; ++i) dst[i] = src[i] ^ key[i & 3];
}

bool AppendMessageFrames(std::vector<std::uint8_t>& out, WsOpcode opcode, const std::uint8_t* data,
                         std::size_t size, MaskKeySource& keys) {
  const std::size_t frames =
      size == 0 ? 1 : (size + kMaxFramePayloadBytes - 1) / kMaxFramePayloadBytes;
  // Each frame adds at most 2 + 2 length bytes and a 4-byte key.
  constexpr std::size_t kFrameOverheadBytes = 8;
  out.reserve(out.size() + size + frames * kFrameOverheadBytes);
  const std::size_t start = out.size();
  std::uint8_t frame_opcode = static_cast<std::uint8_t>(opcode);
  std::size_t offset = 0;
  do {
    const std::size_t n = std::min(kMaxFramePayloadBytes, size - offset);
    if (!AppendFrame(out, offset + n == size, frame_opcode, data + offset, n, keys)) {
      out.resize(start);
      return false;
    }
    offset += n;
    frame_opcode = static_cast<std::uint8_t>(WsOpcode::kContinuation);
  } while (offset < size);
  return true;
}

bool AppendControlFrame(std::vector<std::uint8_t>& out, WsOpcode opcode, const std::uint8_t* data,
                        std::size_t size, MaskKeySource& keys) {
  return AppendFrame(out, true, static_cast<std::uint8_t>(opcode), data, size, keys);
}

// Reserved bits, opcode and length are reported as received, and the payload itself may not have
// arrived yet. The bytes 0x82 0x7e 0x01 0x00 give FIN, opcode 2, length 256 and `header_bytes` 4.
std::optional<FrameHeader> ParseFrameHeader(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return std::nullopt;
  FrameHeader h;
  h.fin = (data[0] & kFinBit) != 0;
  h.rsv = data[0] & 0x70;
  h.opcode = data[0] & 0x0f;
  h.masked = (data[1] & kMaskBit) != 0;
  const std::uint8_t short_length = data[1] & 0x7f;
  std::size_t at = 2;
  if (short_length == kLength16) {
    if (size < at + 2) return std::nullopt;
    h.length = (std::uint64_t{data[2]} << 8) | data[3];
    at += 2;
  } else if (short_length == kLength64) {
    if (size < at + 8) return std::nullopt;
    for (int i = 0; i < 8; ++i) h.length = (h.length << 8) | data[at + i];
    at += 8;
  } else {
    h.length = short_length;
  }
  if (h.masked) {
    if (size < at + 4) return std::nullopt;
    std::memcpy(h.key.data(), data + at, 4);
    at += 4;
  }
  h.header_bytes = at;
  return h;
}

}  // namespace dz
