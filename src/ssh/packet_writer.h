#pragma once

// Frames payloads as packets (RFC 4253 section 6) with random padding and
// protects them with the current cipher, appending to an output buffer.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ssh/packet_cipher.h"
#include "ssh/wire.h"

namespace dz::ssh {

class PacketWriter {
 public:
  PacketWriter();

  // Appends `payload` as one protected packet to `out`; returns its size in bytes.
  std::size_t Encode(ByteView payload, Bytes& out);

  // Takes effect for the next packet.
  void SetCipher(std::unique_ptr<PacketCipher> cipher) { cipher_ = std::move(cipher); }
  std::uint32_t Sequence() const { return seq_; }
  void ResetSequence() { seq_ = 0; }

 private:
  void FillPadding(std::uint8_t* p, std::size_t n);

  std::unique_ptr<PacketCipher> cipher_;
  std::uint32_t seq_ = 0;
  Bytes random_pool_;
  std::size_t random_used_;
};

}  // namespace dz::ssh
