#include "ssh/packet_cipher.h"

#include "base/format.h"
#include "ssh/packet_cipher_impl.h"

namespace dz::ssh {
namespace {

constexpr std::size_t kPlainBlockBytes = 8;
constexpr std::size_t kLengthBytes = 4;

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

const std::vector<std::string>& SupportedCiphers() {
  static const std::vector<std::string> kCiphers = {"aes128-gcm@openssh.com",
                                                    "chacha20-poly1305@openssh.com", "aes128-ctr",
                                                    "aes192-ctr", "aes256-ctr"};
  return kCiphers;
}

const std::vector<std::string>& SupportedMacs() {
  static const std::vector<std::string> kMacs = {"hmac-sha2-256-etm@openssh.com", "hmac-sha2-256",
                                                 "hmac-sha1", "hmac-sha1-96"};
  return kMacs;
}

bool IsAeadCipher(const std::string& cipher) {
  return cipher == "aes128-gcm@openssh.com" || cipher == "chacha20-poly1305@openssh.com";
}

std::size_t CipherKeySize(const std::string& cipher) {
  if (cipher == "aes128-gcm@openssh.com" || cipher == "aes128-ctr") return 16;
  if (cipher == "aes192-ctr") return 24;
  if (cipher == "aes256-ctr") return 32;
  if (cipher == "chacha20-poly1305@openssh.com") return 64;
  return 0;
}

std::size_t CipherIvSize(const std::string& cipher) {
  if (cipher == "aes128-gcm@openssh.com") return 12;
  if (cipher == "chacha20-poly1305@openssh.com") return 0;
  return 16;
}

std::size_t MacKeySize(const std::string& mac) {
  if (mac == "hmac-sha2-256-etm@openssh.com" || mac == "hmac-sha2-256") return 32;
  if (mac == "hmac-sha1" || mac == "hmac-sha1-96") return 20;
  return 0;
}

Result<std::unique_ptr<PacketCipher>> NewPacketCipher(const DirectionKeys& keys, bool encrypt) {
  std::unique_ptr<PacketCipher> cipher;
  if (keys.key.size() == CipherKeySize(keys.cipher)) {
    if (keys.cipher == "aes128-gcm@openssh.com") {
      cipher = NewAesGcmCipher(keys, encrypt);
    } else if (keys.cipher == "chacha20-poly1305@openssh.com") {
      cipher = NewChaChaPolyCipher(keys);
    } else {
      cipher = NewCtrHmacCipher(keys, encrypt);
    }
  }
  if (!cipher) return MakeError("ssh: cannot set up cipher %s with MAC %q", keys.cipher, keys.mac);
  return cipher;
}

}  // namespace dz::ssh
