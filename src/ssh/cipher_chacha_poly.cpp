// chacha20-poly1305@openssh.com: one ChaCha20 key encrypts the length field,
// the other the rest of the packet from block 1; block 0 of the second key
// stream is the one-time Poly1305 key that authenticates the whole packet as
// sent. The nonce is the packet's sequence number.

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "ssh/ossl_ptr.h"
#include "ssh/packet_cipher_impl.h"

namespace dz::ssh {
namespace {

constexpr std::size_t kChaChaKeyBytes = 32;
constexpr std::size_t kChaChaBlockBytes = 64;
constexpr std::size_t kPolyKeyBytes = 32;
constexpr std::size_t kPolyTagBytes = 16;
constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kPaddingAlignBytes = 8;

class ChaChaPolyCipher : public PacketCipher {
 public:
  ChaChaPolyCipher(CipherCtxPtr main, CipherCtxPtr header, MacPtr mac, MacCtxPtr mac_ctx)
      : main_(std::move(main)),
        header_(std::move(header)),
        mac_(std::move(mac)),
        mac_ctx_(std::move(mac_ctx)) {}

  std::size_t BlockSize() const override { return kPaddingAlignBytes; }
  std::size_t TagSize() const override { return kPolyTagBytes; }
  bool LengthOutsideBlocks() const override { return true; }
  std::size_t LengthPrefixSize() const override { return kLengthBytes; }

  void Seal(std::uint32_t seq, std::uint8_t* packet, std::size_t len, std::uint8_t* tag) override {
    int n = 0;
    SetNonce(header_.get(), seq, 0);
    EVP_CipherUpdate(header_.get(), packet, &n, packet, kLengthBytes);
    std::uint8_t poly_key[kChaChaBlockBytes];
    PolyKey(seq, poly_key);
    SetNonce(main_.get(), seq, 1);
    EVP_CipherUpdate(main_.get(), packet + kLengthBytes, &n, packet + kLengthBytes,
                     static_cast<int>(len - kLengthBytes));
    Poly1305(poly_key, packet, len, tag);
    OPENSSL_cleanse(poly_key, sizeof poly_key);
  }

  // The length stays encrypted in the buffer: the tag covers the bytes as sent.
  std::uint32_t DecryptLength(std::uint32_t seq, std::uint8_t* first) override {
    std::uint8_t plain[kLengthBytes];
    int n = 0;
    SetNonce(header_.get(), seq, 0);
    EVP_CipherUpdate(header_.get(), plain, &n, first, kLengthBytes);
    return LoadBe32(plain);
  }

  bool Open(std::uint32_t seq, std::uint8_t* packet, std::size_t len,
            const std::uint8_t* tag) override {
    std::uint8_t poly_key[kChaChaBlockBytes];
    std::uint8_t expected[kPolyTagBytes];
    PolyKey(seq, poly_key);
    bool computed = Poly1305(poly_key, packet, len, expected);
    OPENSSL_cleanse(poly_key, sizeof poly_key);
    if (!computed || CRYPTO_memcmp(expected, tag, kPolyTagBytes) != 0) return false;
    int n = 0;
    SetNonce(main_.get(), seq, 1);
    return EVP_CipherUpdate(main_.get(), packet + kLengthBytes, &n, packet + kLengthBytes,
                            static_cast<int>(len - kLengthBytes)) == 1;
  }

 private:
  // OpenSSL's 16-byte ChaCha20 IV is a 32-bit little-endian block counter and
  // a 96-bit nonce; the 64-bit-counter layout used here keeps the counter's high
  // half at zero and puts the sequence number big-endian in the last 8 bytes.
  static void SetNonce(EVP_CIPHER_CTX* ctx, std::uint32_t seq, std::uint8_t counter) {
    std::uint8_t iv[16] = {counter};
    StoreBe32(iv + 12, seq);
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1);
  }

  void PolyKey(std::uint32_t seq, std::uint8_t* out) {
    static const std::uint8_t kZeros[kChaChaBlockBytes] = {};
    int n = 0;
    SetNonce(main_.get(), seq, 0);
    EVP_CipherUpdate(main_.get(), out, &n, kZeros, kChaChaBlockBytes);
  }

  bool Poly1305(const std::uint8_t* key, const std::uint8_t* data, std::size_t len,
                std::uint8_t* tag) {
    std::size_t out = 0;
    return EVP_MAC_init(mac_ctx_.get(), key, kPolyKeyBytes, nullptr) == 1 &&
           EVP_MAC_update(mac_ctx_.get(), data, len) == 1 &&
           EVP_MAC_final(mac_ctx_.get(), tag, &out, kPolyTagBytes) == 1;
  }

  CipherCtxPtr main_;
  CipherCtxPtr header_;
  MacPtr mac_;
  MacCtxPtr mac_ctx_;
};

CipherCtxPtr NewChaCha(const EVP_CIPHER* chacha, const std::uint8_t* key) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  std::uint8_t iv[16] = {};
  if (!ctx || EVP_CipherInit_ex(ctx.get(), chacha, nullptr, key, iv, 1) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

std::unique_ptr<PacketCipher> NewChaChaPolyCipher(const CipherSpec& cipher, const MacSpec* /*mac*/,
                                                  const DirectionKeys& keys, bool /*encrypt*/) {
  if (keys.key.size() != 2 * kChaChaKeyBytes) return nullptr;
  CipherCtxPtr main = NewChaCha(cipher.evp(), keys.key.data());
  CipherCtxPtr header = NewChaCha(cipher.evp(), keys.key.data() + kChaChaKeyBytes);
  MacPtr mac(EVP_MAC_fetch(nullptr, "POLY1305", nullptr));
  MacCtxPtr mac_ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  if (!main || !header || !mac_ctx) return nullptr;
  return std::make_unique<ChaChaPolyCipher>(std::move(main), std::move(header), std::move(mac),
                                            std::move(mac_ctx));
}

}  // namespace dz::ssh
