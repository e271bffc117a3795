/*
 * Supplies the pass-through cipher used before keys exist and turns negotiated names and key
 * material into a working cipher through the cipher table.
 */
#include "ssh/packet_cipher.h"

#include "base/format.h"
#include "ssh/cipher_table.h"

namespace dz::ssh {
namespace {

constexpr std::size_t kPlainBlockBytes = 8;
constexpr std::size_t kLengthBytes = 4;

// Packets keep their framing without keys: a 1-byte payload gets 10 bytes of padding, so length
// field and body fill 16 bytes, two blocks.
class PlainCipher : public PacketCipher {
 public:
  std::size_t BlockSize() const override { return kPlainBlockBytes; }
  std::size_t TagSize() const override { return 0; }
  bool LengthOutsideBlocks() const override { return false; }
  void Seal(std::uint32_t, std::uint8_t*, std::size_t, std::uint8_t*) override {}
  std::size_t LengthPrefixSize() const override { return kLengthBytes; }
  std::uint32_t DecryptLength(std::uint32_t, std::uint8_t* first) override {
    return LoadBe32(first);
  }
  bool Open(std::uint32_t, std::uint8_t*, std::size_t, const std::uint8_t*) override {
    return true;
  }
};

}  // namespace

std::unique_ptr<PacketCipher> NewPlainCipher() { return std::make_unique<PlainCipher>(); }

Result<std::unique_ptr<PacketCipher>> NewPacketCipher(const DirectionKeys& keys, bool encrypt) {
  std::unique_ptr<PacketCipher> cipher;
  const CipherSpec* spec = FindCipher(keys.cipher);
  // An AEAD cipher authenticates by itself, so its MAC name is not looked up and make receives a
  // null MAC.
  const MacSpec* mac = spec != nullptr && !spec->aead ? FindMac(keys.mac) : nullptr;
  if (spec != nullptr && keys.key.size() == spec->key_bytes && (spec->aead || mac != nullptr)) {
    cipher = spec->make(*spec, mac, keys, encrypt);
  }
  // An unknown name, a wrong key length and a factory's refusal all end here.
  if (!cipher) return MakeError("ssh: cannot set up cipher %s with MAC %q", keys.cipher, keys.mac);
  return cipher;
}

}  // namespace dz::ssh
