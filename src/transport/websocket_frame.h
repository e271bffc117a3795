#pragma once

// RFC 6455 framing for the client side: masked frames out, unmasked frames in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dz {

enum class WsOpcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xa,
};

// Payload bytes per outgoing data frame: a message is cut into frames of this size.
inline constexpr std::size_t kMaxFramePayloadBytes = 1024;
// Largest payload of a control frame (RFC 6455 section 5.5).
inline constexpr std::size_t kMaxControlPayloadBytes = 125;

// Fills `size` bytes at `data` with cryptographically random bytes; false when
// the generator fails.
using RandomFill = bool (*)(std::uint8_t* data, std::size_t size);

// The system's cryptographic generator (OpenSSL's).
bool SystemRandomFill(std::uint8_t* data, std::size_t size);

// Fresh random masking keys, drawn from `fill` in batches so that a key costs a
// copy rather than a call into the generator.
class MaskKeySource {
 public:
  explicit MaskKeySource(RandomFill fill = SystemRandomFill) : fill_(fill) {}

  // The next key; nothing when the generator fails, as the masking promise
  // cannot be kept without randomness.
  std::optional<std::array<std::uint8_t, 4>> Next();

 private:
  static constexpr std::size_t kBatchBytes = 4096;
  RandomFill fill_;
  std::array<std::uint8_t, kBatchBytes> pool_{};
  std::size_t used_ = kBatchBytes;
};

// Copies `size` bytes from `src` to `dst`, XOR-ed with the repeating `key`.
void MaskCopy(std::uint8_t* dst, const std::uint8_t* src, std::size_t size,
              const std::array<std::uint8_t, 4>& key);

// Appends a message as masked frames of at most kMaxFramePayloadBytes each: the
// first carries `opcode`, the others are continuations, the last has FIN. An
// empty message is one empty frame. False, with `out` as it was, when `keys`
// has no key to give.
bool AppendMessageFrames(std::vector<std::uint8_t>& out, WsOpcode opcode, const std::uint8_t* data,
                         std::size_t size, MaskKeySource& keys);

// Appends one masked control frame; `size` must not exceed kMaxControlPayloadBytes.
// False, with `out` as it was, when `keys` has no key to give.
bool AppendControlFrame(std::vector<std::uint8_t>& out, WsOpcode opcode, const std::uint8_t* data,
                        std::size_t size, MaskKeySource& keys);

struct FrameHeader {
  bool fin = false;
  std::uint8_t rsv = 0;  // the three reserved bits, in place (0x70)
  std::uint8_t opcode = 0;
  bool masked = false;
  std::uint64_t length = 0;
  std::array<std::uint8_t, 4> key{};
  std::size_t header_bytes = 0;
};

// Parses the frame header at the start of `data`; nullopt while more bytes are needed.
std::optional<FrameHeader> ParseFrameHeader(const std::uint8_t* data, std::size_t size);

}  // namespace dz
