#pragma once

// Splits the received byte stream into packets (RFC 4253 section 6): checks
// the length bounds and padding, authenticates with the current cipher before
// anything of the payload is handed out, and decrypts in place in its buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.h"
#include "ssh/packet_cipher.h"
#include "ssh/wire.h"

namespace dz::ssh {

// Largest packet length field accepted (RFC 4253 section 6.1 asks for 35000 at
// least; OpenSSH sends up to 256 KiB).
inline constexpr std::uint32_t kMaxPacketLength = 256 * 1024;
// Smallest: the padding length byte plus four bytes of padding.
inline constexpr std::uint32_t kMinPacketLength = 5;
inline constexpr std::size_t kMinPadding = 4;

class PacketReader {
 public:
  PacketReader();

  // Room for at least `min_bytes` more received bytes; pass what was written
  // to Commit. Invalidates the last payload returned by Next.
  std::span<std::uint8_t> WritableTail(std::size_t min_bytes);
  void Commit(std::size_t n);
  // Appends received bytes (a copy; WritableTail avoids it).
  void Append(ByteView bytes);

  // The next whole packet's payload, valid until the next call of any method;
  // nothing when more bytes are needed; an error when the stream is malformed
  // or not authentic (the reader must not be used after that).
  Result<std::optional<ByteView>> Next();

  // Takes effect for the packet after the one last returned.
  void SetCipher(std::unique_ptr<PacketCipher> cipher) { cipher_ = std::move(cipher); }
  std::uint32_t Sequence() const { return seq_; }
  void ResetSequence() { seq_ = 0; }
  // Bytes of whole packets read so far (length field, body and tag).
  std::uint64_t BytesRead() const { return bytes_read_; }

 private:
  Bytes buf_;
  std::size_t start_ = 0;                // first byte of the current packet
  std::size_t end_ = 0;                  // end of the received bytes
  std::optional<std::uint32_t> length_;  // of the current packet, once known
  std::unique_ptr<PacketCipher> cipher_;
  std::uint32_t seq_ = 0;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace dz::ssh
