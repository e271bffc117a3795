/*
 * Received bytes are appended at end_ and whole packets are consumed from start_, both offsets
 * into one buffer. Next works in two stages, first the length and then the body, and remembers the
 * length between calls when the body has not fully arrived.
 */
#include "ssh/packet_reader.h"

#include <cstring>

#include "base/format.h"

namespace dz::ssh {
namespace {

constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kInitialBufferBytes = 64 * 1024;

}  // namespace

PacketReader::PacketReader() : buf_(kInitialBufferBytes), cipher_(NewPlainCipher()) {}

// The span may be larger than asked for. Moving the bytes leaves length_ valid, since it is a size
// and not an offset.
std::span<std::uint8_t> PacketReader::WritableTail(std::size_t min_bytes) {
  if (buf_.size() - end_ < min_bytes) {
    // Move the unread bytes to the front before growing.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (buf_.size() - end_ < min_bytes) buf_.resize(end_ + min_bytes);
  }
  return {buf_.data() + end_, buf_.size() - end_};
}

void PacketReader::Commit(std::size_t n) { end_ += n; }

// The bytes must not lie in this reader's own buffer, which may move before they are copied.
void PacketReader::Append(ByteView bytes) {
  std::span<std::uint8_t> tail = WritableTail(bytes.size());
  std::copy(bytes.begin(), bytes.end(), tail.begin());
  Commit(bytes.size());
}

Result<std::optional<ByteView>> PacketReader::Next() {
  std::size_t available = end_ - start_;
  // DecryptLength may decrypt in place, so it must run only once per packet.
  if (!length_) {
    if (available < cipher_->LengthPrefixSize()) return std::optional<ByteView>();
    std::uint32_t len = cipher_->DecryptLength(seq_, buf_.data() + start_);
    std::size_t block = cipher_->BlockSize();
    std::size_t aligned = cipher_->LengthOutsideBlocks() ? len : len + kLengthBytes;
    if (len < kMinPacketLength || len > kMaxPacketLength) {
      return MakeError("ssh: invalid packet length %d", len);
    }
    // With the plain cipher, length 12 passes (16 is a multiple of 8) and 13 fails. The second
    // test rejects a packet shorter than the prefix already decrypted.
    if (aligned % block != 0 || len + kLengthBytes < cipher_->LengthPrefixSize()) {
      return MakeError("ssh: packet length %d is not a multiple of the cipher block size", len);
    }
    length_ = len;
  }
  std::size_t total = kLengthBytes + *length_ + cipher_->TagSize();
  if (available < total) return std::optional<ByteView>();

  std::uint8_t* packet = buf_.data() + start_;
  std::size_t packet_bytes = kLengthBytes + *length_;
  if (!cipher_->Open(seq_, packet, packet_bytes, packet + packet_bytes)) {
    return Error("ssh: MAC failure");
  }
  std::uint8_t padding = packet[kLengthBytes];
  // Equality is allowed and gives an empty payload: length 5 with padding 4.
  if (padding < kMinPadding || std::size_t{padding} + 1 > *length_) {
    return MakeError("ssh: invalid padding length %d", padding);
  }
  ByteView payload(packet + kLengthBytes + 1, *length_ - 1 - padding);
  start_ += total;
  // Only the offsets are reset, so the payload view still points at intact bytes.
  if (start_ == end_) start_ = end_ = 0;
  length_.reset();
  ++seq_;
  bytes_read_ += total;
  return std::optional<ByteView>(payload);
}

}  // namespace dz::ssh
