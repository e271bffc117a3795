// AES-CTR with an HMAC (RFC 4344, RFC 4253 section 6.4, RFC 6668), in the
// classic order (MAC over the plaintext) or encrypt-then-MAC (the OpenSSH
// "-etm" names: length in the clear, MAC over the ciphertext).

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "ssh/ossl_ptr.h"
#include "ssh/packet_cipher_impl.h"

namespace dz::ssh {
namespace {

constexpr std::size_t kAesBlockBytes = 16;
constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kMaxDigestBytes = EVP_MAX_MD_SIZE;

// ctx_ carries one CTR key stream on from packet to packet, so packets must be handled in order,
// each once, and on receipt DecryptLength must come before Open. spec_.etm selects the order of
// encryption and MAC.
class CtrHmacCipher : public PacketCipher {
 public:
  CtrHmacCipher(CipherCtxPtr ctx, MacPtr mac, MacCtxPtr mac_ctx, const MacSpec& spec)
      : ctx_(std::move(ctx)), mac_(std::move(mac)), mac_ctx_(std::move(mac_ctx)), spec_(spec) {}

  std::size_t BlockSize() const override { return kAesBlockBytes; }
  std::size_t TagSize() const override { return spec_.tag_bytes; }
  bool LengthOutsideBlocks() const override { return spec_.etm; }
  // In the classic order the length is encrypted, so a whole block must arrive before it can be
  // read.
  std::size_t LengthPrefixSize() const override {
    return spec_.etm ? kLengthBytes : kAesBlockBytes;
  }

  void Seal(std::uint32_t seq, std::uint8_t* packet, std::size_t len, std::uint8_t* tag) override {
    if (spec_.etm) {
      Crypt(packet + kLengthBytes, len - kLengthBytes);
      Mac(seq, packet, len, tag);
    } else {
      // The MAC needs the plaintext, which Crypt then overwrites in place.
      Mac(seq, packet, len, tag);
      Crypt(packet, len);
    }
  }

  std::uint32_t DecryptLength(std::uint32_t, std::uint8_t* first) override {
    // Decrypts the block in place and moves the key stream on by 16 bytes, so a second call for
    // the same packet would garble it.
    if (!spec_.etm) Crypt(first, kAesBlockBytes);
    return LoadBe32(first);
  }

  bool Open(std::uint32_t seq, std::uint8_t* packet, std::size_t len,
            const std::uint8_t* tag) override {
    std::uint8_t expected[kMaxDigestBytes];
    if (spec_.etm) {
      // The tag is checked first, so a packet that fails stays encrypted and the key stream does
      // not advance.
      if (!Mac(seq, packet, len, expected) || CRYPTO_memcmp(expected, tag, spec_.tag_bytes) != 0) {
        return false;
      }
      return Crypt(packet + kLengthBytes, len - kLengthBytes);
    }
    // The first block was decrypted by DecryptLength.
    if (!Crypt(packet + kAesBlockBytes, len - kAesBlockBytes)) return false;
    // This MAC covers the plaintext with its length field, so it has to wait until the whole
    // packet is decrypted. For a packet of 48 bytes, Crypt above handled bytes 16 to 47.
    return Mac(seq, packet, len, expected) && CRYPTO_memcmp(expected, tag, spec_.tag_bytes) == 0;
  }

 private:
  // Zero length counts as success, which a classic packet of a single block needs in Open.
  bool Crypt(std::uint8_t* p, std::size_t len) {
    int n = 0;
    return len == 0 || EVP_CipherUpdate(ctx_.get(), p, &n, p, static_cast<int>(len)) == 1;
  }

  // Writes tag_bytes of HMAC(seq || packet) to `tag`.
  bool Mac(std::uint32_t seq, const std::uint8_t* packet, std::size_t len, std::uint8_t* tag) {
    // The sequence number is not part of the packet, yet the MAC covers it, so a packet out of its
    // place fails the check.
    std::uint8_t seq_bytes[4];
    StoreBe32(seq_bytes, seq);
    std::uint8_t full[kMaxDigestBytes];
    std::size_t out = 0;
    // A null key restarts the HMAC with the key and digest set in NewCtrHmacCipher.
    if (EVP_MAC_init(mac_ctx_.get(), nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(mac_ctx_.get(), seq_bytes, sizeof seq_bytes) != 1 ||
        EVP_MAC_update(mac_ctx_.get(), packet, len) != 1 ||
        EVP_MAC_final(mac_ctx_.get(), full, &out, sizeof full) != 1 || out < spec_.tag_bytes) {
      return false;
    }
    // The tag can be shorter than the digest: hmac-sha1-96 computes 20 bytes and sends the first
    // 12.
    std::copy(full, full + spec_.tag_bytes, tag);
    return true;
  }

  CipherCtxPtr ctx_;
  MacPtr mac_;
  MacCtxPtr mac_ctx_;
  MacSpec spec_;
};

}  // namespace

std::unique_ptr<PacketCipher> NewCtrHmacCipher(const CipherSpec& cipher_spec, const MacSpec* spec,
                                               const DirectionKeys& keys, bool encrypt) {
  const EVP_CIPHER* cipher = cipher_spec.evp();
  // CTR does not authenticate, so a MAC is required. The sizes are checked because OpenSSL reads
  // as many key and IV bytes as the cipher needs, whatever the buffers hold.
  if (spec == nullptr || keys.iv.size() < kAesBlockBytes ||
      keys.key.size() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher))) {
    return nullptr;
  }
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, keys.key.data(), keys.iv.data(),
                                encrypt ? 1 : 0) != 1) {
    return nullptr;
  }
  MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  MacCtxPtr mac_ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  if (!mac_ctx) return nullptr;
  // The size of 0 tells OpenSSL to measure the digest name itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(spec->digest), 0),
      OSSL_PARAM_construct_end()};
  // Sets the key and digest once for the life of the context; each packet's MAC then starts from
  // them.
  if (EVP_MAC_init(mac_ctx.get(), keys.mac_key.data(), keys.mac_key.size(), params) != 1) {
    return nullptr;
  }
  return std::make_unique<CtrHmacCipher>(std::move(ctx), std::move(mac), std::move(mac_ctx), *spec);
}

}  // namespace dz::ssh
