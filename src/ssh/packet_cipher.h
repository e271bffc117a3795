#pragma once

// Per-direction packet protection: the cipher and MAC state of one direction of
// the binary packet protocol (RFC 4253 section 6, RFC 5647, the OpenSSH AEAD
// and encrypt-then-MAC variants). Each state keeps its OpenSSL contexts for the
// life of the keys and works on packets in place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "ssh/wire.h"

namespace dz::ssh {

// Key material of one direction, sized by CipherKeySize/CipherIvSize/MacKeySize
// (ssh/cipher_table.h).
struct DirectionKeys {
  std::string cipher;
  std::string mac;  // ignored for AEAD ciphers
  Bytes iv;
  Bytes key;
  Bytes mac_key;
};

class PacketCipher {
 public:
  virtual ~PacketCipher() = default;

  // Padding aligns to this many bytes.
  virtual std::size_t BlockSize() const = 0;
  // Bytes of MAC or tag after each packet.
  virtual std::size_t TagSize() const = 0;
  // True when the length field is outside the padded, encrypted part (AEAD and
  // encrypt-then-MAC), so only the rest must be a multiple of BlockSize().
  virtual bool LengthOutsideBlocks() const = 0;

  // Encrypts `packet` (length field first, `len` bytes) in place and writes
  // TagSize() bytes to `tag`.
  virtual void Seal(std::uint32_t seq, std::uint8_t* packet, std::size_t len,
                    std::uint8_t* tag) = 0;

  // Bytes needed at the start of a packet to learn its length.
  virtual std::size_t LengthPrefixSize() const = 0;
  // Returns the packet length field from the first LengthPrefixSize() bytes;
  // may decrypt those bytes in place (they are not passed again to Open).
  virtual std::uint32_t DecryptLength(std::uint32_t seq, std::uint8_t* first) = 0;
  // Checks the tag of the whole packet (length field first, `len` bytes) and
  // decrypts what DecryptLength left; false when the packet is not authentic.
  virtual bool Open(std::uint32_t seq, std::uint8_t* packet, std::size_t len,
                    const std::uint8_t* tag) = 0;
};

// The state before the first NEWKEYS: no encryption, no MAC.
std::unique_ptr<PacketCipher> NewPlainCipher();

// Keys for `keys.cipher`/`keys.mac`, for encryption or decryption.
Result<std::unique_ptr<PacketCipher>> NewPacketCipher(const DirectionKeys& keys, bool encrypt);

}  // namespace dz::ssh
