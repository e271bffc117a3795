// aes128-gcm@openssh.com (RFC 5647 with the OpenSSH name): the length field is
// authenticated data, the 12-byte nonce is a fixed part and a 64-bit counter
// that advances once per packet.

#include <openssl/evp.h>

#include "ssh/ossl_ptr.h"
#include "ssh/packet_cipher_impl.h"

namespace dz::ssh {
namespace {

constexpr std::size_t kGcmBlockBytes = 16;
constexpr std::size_t kGcmTagBytes = 16;
constexpr std::size_t kGcmIvBytes = 12;
constexpr std::size_t kLengthBytes = 4;

// Holds the key in ctx_ and the next packet's nonce in iv_. The sequence number arguments are
// ignored, so packets must pass through in order, each once, or the two sides' nonces drift apart.
class AesGcmCipher : public PacketCipher {
 public:
  AesGcmCipher(CipherCtxPtr ctx, const Bytes& iv) : ctx_(std::move(ctx)) {
    std::copy(iv.begin(), iv.begin() + kGcmIvBytes, iv_);
  }

  std::size_t BlockSize() const override { return kGcmBlockBytes; }
  std::size_t TagSize() const override { return kGcmTagBytes; }
  bool LengthOutsideBlocks() const override { return true; }
  std::size_t LengthPrefixSize() const override { return kLengthBytes; }

  void Seal(std::uint32_t, std::uint8_t* packet, std::size_t len, std::uint8_t* tag) override {
    int n = 0;
    EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv_, 1);
    // A null output makes OpenSSL authenticate these bytes without encrypting them.
    EVP_CipherUpdate(ctx_.get(), nullptr, &n, packet, kLengthBytes);
    EVP_CipherUpdate(ctx_.get(), packet + kLengthBytes, &n, packet + kLengthBytes,
                     static_cast<int>(len - kLengthBytes));
    // GCM has no bytes left to write here; the call completes the tag, which can be fetched only
    // afterwards.
    EVP_CipherFinal_ex(ctx_.get(), packet + len, &n);
    EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, tag);
    // A nonce must not be used twice under one GCM key.
    NextIv();
  }

  // The length is sent in the clear, but it is authenticated only later, in Open.
  std::uint32_t DecryptLength(std::uint32_t, std::uint8_t* first) override {
    return LoadBe32(first);
  }

  bool Open(std::uint32_t, std::uint8_t* packet, std::size_t len,
            const std::uint8_t* tag) override {
    int n = 0;
    // Decrypts in place before the final call compares the tag, so the packet's contents must not
    // be used when this returns false.
    bool ok = EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv_, 0) == 1 &&
              EVP_CipherUpdate(ctx_.get(), nullptr, &n, packet, kLengthBytes) == 1 &&
              EVP_CipherUpdate(ctx_.get(), packet + kLengthBytes, &n, packet + kLengthBytes,
                               static_cast<int>(len - kLengthBytes)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes,
                                  const_cast<std::uint8_t*>(tag)) == 1 &&
              EVP_CipherFinal_ex(ctx_.get(), packet + len, &n) == 1;
    NextIv();
    return ok;
  }

 private:
  // The invocation counter is the last eight bytes, big-endian.
  void NextIv() {
    // Runs from byte 11 down to 4 and stops at the first byte that does not wrap: 00 ff becomes 01
    // 00. Bytes 0 to 3 stay fixed.
    for (std::size_t i = kGcmIvBytes; i-- > kGcmIvBytes - 8;) {
      if (++iv_[i] != 0) break;
    }
  }

  CipherCtxPtr ctx_;
  std::uint8_t iv_[kGcmIvBytes];
};

}  // namespace

std::unique_ptr<PacketCipher> NewAesGcmCipher(const CipherSpec& cipher, const MacSpec* /*mac*/,
                                              const DirectionKeys& keys, bool encrypt) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // Only the key is set here; Seal and Open supply the nonce for each packet.
  if (!ctx || keys.iv.size() < kGcmIvBytes ||
      EVP_CipherInit_ex(ctx.get(), cipher.evp(), nullptr, keys.key.data(), nullptr,
                        encrypt ? 1 : 0) != 1) {
    return nullptr;
  }
  return std::make_unique<AesGcmCipher>(std::move(ctx), keys.iv);
}

}  // namespace dz::ssh
