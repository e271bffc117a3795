/*
 * Carries out the client's side of a key exchange, from a fresh key pair to the session keys.
 * NewKexMethod generates the pair for the agreed name, EncodeKexInitMessage writes its public
 * half, and ParseKexReply splits the server's answer. SharedSecret combines the private half with
 * the server's public value; ExchangeHash then covers that secret and what both sides sent.
 * DeriveKeys stretches the secret and the hash into an IV, a key and, where needed, a MAC key per
 * direction. The method's PublicIsMpint must be used for writing, parsing and hashing alike, or
 * the two sides disagree.
 */
#include "ssh/kex_method.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>

#include <algorithm>

#include "base/format.h"
#include "ssh/cipher_table.h"
#include "ssh/messages.h"
#include "ssh/ossl_ptr.h"

namespace dz::ssh {
namespace {

constexpr std::size_t kX25519Bytes = 32;
// OpenSSL's name for the 2048-bit MODP group, which RFC 3526 numbers 14.
constexpr const char* kDhGroup14 = "modp_2048";

// Derives the shared secret of `ours` with `peer`, the peer checked first.
Result<Bytes> Derive(EVP_PKEY* ours, EVP_PKEY* peer) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, ours, nullptr));
  std::size_t len = 0;
  // The last argument of set_peer_ex asks for the check of the peer's key, so a bad one fails
  // here. The derive call with a null buffer only reports how much room the secret may need.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 1) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) {
    return Error("ssh: invalid server public key in key exchange");
  }
  Bytes secret(len);
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1) {
    return Error("ssh: key exchange failed");
  }
  // The secret can be shorter than the room asked for: finite-field DH drops leading zero bytes
  // unless padding is set.
  secret.resize(len);
  return secret;
}

// Sends its public key as 32 raw bytes in an SSH string and hashes with SHA-256.
class X25519Kex : public KexMethod {
 public:
  explicit X25519Kex(PkeyPtr key, Bytes pub) : key_(std::move(key)), pub_(std::move(pub)) {}
  const EVP_MD* Digest() const override { return EVP_sha256(); }
  bool PublicIsMpint() const override { return false; }
  const Bytes& ClientPublic() const override { return pub_; }

  Result<Bytes> SharedSecret(ByteView server_public) override {
    if (server_public.size() != kX25519Bytes) return Error("ssh: invalid server public key size");
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, server_public.data(),
                                             server_public.size()));
    if (!peer) return Error("ssh: invalid server public key in key exchange");
    auto secret = Derive(key_.get(), peer.get());
    if (!secret) return secret;
    // RFC 8731 section 3: an all-zero result means a low-order point.
    static const std::uint8_t kZeros[kX25519Bytes] = {};
    // CRYPTO_memcmp takes the same time whatever the bytes are, so the check does not reveal where
    // the secret differs from zero.
    if (secret->size() != kX25519Bytes ||
        CRYPTO_memcmp(secret->data(), kZeros, kX25519Bytes) == 0) {
      return Error("ssh: invalid server public key in key exchange");
    }
    return secret;
  }

 private:
  PkeyPtr key_;
  Bytes pub_;
};

// Keeps the group name because the server's point must be imported on the curve of our own key.
// `group_` and `digest_` are borrowed; NewKexMethod passes a string literal and one of OpenSSL's
// built-in digests.
class EcdhKex : public KexMethod {
 public:
  EcdhKex(PkeyPtr key, Bytes pub, const char* group, const EVP_MD* digest)
      : key_(std::move(key)), pub_(std::move(pub)), group_(group), digest_(digest) {}
  const EVP_MD* Digest() const override { return digest_; }
  bool PublicIsMpint() const override { return false; }
  const Bytes& ClientPublic() const override { return pub_; }

  Result<Bytes> SharedSecret(ByteView server_public) override {
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group_), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<std::uint8_t*>(server_public.data()),
                                          server_public.size()),
        OSSL_PARAM_construct_end()};
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* peer = nullptr;
    // The import decodes the point, so bytes that are no point of the curve fail here, before
    // Derive.
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &peer, EVP_PKEY_PUBLIC_KEY, params) != 1) {
      return Error("ssh: invalid server public key in key exchange");
    }
    PkeyPtr owned(peer);
    return Derive(key_.get(), peer);
  }

 private:
  PkeyPtr key_;
  Bytes pub_;
  const char* group_;
  const EVP_MD* digest_;
};

// Unlike the elliptic curve methods, its public values are numbers and travel as mpints, which
// PublicIsMpint tells the writers, ParseKexReply and ExchangeHash.
class DhGroup14Kex : public KexMethod {
 public:
  DhGroup14Kex(PkeyPtr key, Bytes pub) : key_(std::move(key)), pub_(std::move(pub)) {}
  const EVP_MD* Digest() const override { return EVP_sha1(); }
  bool PublicIsMpint() const override { return true; }
  const Bytes& ClientPublic() const override { return pub_; }

  Result<Bytes> SharedSecret(ByteView server_public) override {
    BnPtr f(BN_bin2bn(server_public.data(), static_cast<int>(server_public.size()), nullptr));
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY* peer = nullptr;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    // A failed step skips the rest, leaving `params` and `peer` null, which the frees below
    // accept. The builder refers to `f` until OSSL_PARAM_BLD_to_param has run.
    bool ok = f && bld && ctx &&
              OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, kDhGroup14, 0) &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, f.get()) &&
              (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
              EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
              EVP_PKEY_fromdata(ctx.get(), &peer, EVP_PKEY_PUBLIC_KEY, params) == 1;
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    PkeyPtr owned(peer);
    if (!ok) return Error("ssh: invalid server public key in key exchange");
    return Derive(key_.get(), peer);
  }

 private:
  PkeyPtr key_;
  Bytes pub_;
};

Result<std::unique_ptr<KexMethod>> NewX25519() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  Bytes pub(kX25519Bytes);
  std::size_t len = pub.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1) {
    return Error("ssh: cannot generate a curve25519 key");
  }
  return std::unique_ptr<KexMethod>(std::make_unique<X25519Kex>(std::move(key), std::move(pub)));
}

Result<std::unique_ptr<KexMethod>> NewEcdh(const char* group, const EVP_MD* digest) {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group));
  std::size_t len = 0;
  // The first call, without a buffer, only asks for the size. For P-256 an uncompressed point
  // takes 1 + 32 + 32 = 65 bytes.
  if (!key || EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                              nullptr, 0, &len) != 1) {
    return MakeError("ssh: cannot generate a %s key", group);
  }
  Bytes pub(len);
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, pub.data(),
                                      pub.size(), &len) != 1) {
    return MakeError("ssh: cannot generate a %s key", group);
  }
  pub.resize(len);
  return std::unique_ptr<KexMethod>(
      std::make_unique<EcdhKex>(std::move(key), std::move(pub), group, digest));
}

Result<std::unique_ptr<KexMethod>> NewDhGroup14() {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                                          const_cast<char*>(kDhGroup14), 0),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 || EVP_PKEY_generate(ctx.get(), &raw) != 1) {
    return Error("ssh: cannot generate a group14 key");
  }
  PkeyPtr key(raw);
  // With a null pointer passed in, OpenSSL allocates the number, and `owned` below frees it.
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, &e) != 1) {
    return Error("ssh: cannot generate a group14 key");
  }
  BnPtr owned(e);
  // The bytes are big-endian without leading zeros; WritePublic adds the mpint form when the value
  // is sent or hashed.
  Bytes pub(BN_num_bytes(e));
  BN_bn2bin(e, pub.data());
  return std::unique_ptr<KexMethod>(std::make_unique<DhGroup14Kex>(std::move(key), std::move(pub)));
}

// The two forms differ once the top bit is set: the single byte 80 is 00 00 00 01 80 as a string,
// but 00 00 00 02 00 80 as an mpint, which needs a zero byte to stay positive.
void WritePublic(WireWriter& w, ByteView value, bool mpint) {
  if (mpint) {
    w.MpintFromBytes(value);
  } else {
    w.String(value);
  }
}

// Bytes of key material for one purpose letter (RFC 4253 section 7.2).
Bytes DeriveOne(const EVP_MD* digest, const Bytes& k_mpint, ByteView h, char letter,
                ByteView session_id, std::size_t need) {
  Bytes out;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned char block[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The first block hashes the secret, the exchange hash, the letter and the session id. The
  // letter is what makes the outputs for different purposes differ.
  EVP_DigestInit_ex(ctx.get(), digest, nullptr);
  EVP_DigestUpdate(ctx.get(), k_mpint.data(), k_mpint.size());
  EVP_DigestUpdate(ctx.get(), h.data(), h.size());
  EVP_DigestUpdate(ctx.get(), &letter, 1);
  EVP_DigestUpdate(ctx.get(), session_id.data(), session_id.size());
  EVP_DigestFinal_ex(ctx.get(), block, &len);
  out.insert(out.end(), block, block + len);
  // Later blocks hash all the output so far in place of letter and session id. With SHA-1, 64
  // bytes take four rounds of 20, and the 80 bytes are cut to 64 below.
  while (out.size() < need) {
    EVP_DigestInit_ex(ctx.get(), digest, nullptr);
    EVP_DigestUpdate(ctx.get(), k_mpint.data(), k_mpint.size());
    EVP_DigestUpdate(ctx.get(), h.data(), h.size());
    EVP_DigestUpdate(ctx.get(), out.data(), out.size());
    EVP_DigestFinal_ex(ctx.get(), block, &len);
    out.insert(out.end(), block, block + len);
  }
  out.resize(need);
  // The last digest block is key material, so it is wiped from the stack.
  OPENSSL_cleanse(block, sizeof block);
  return out;
}

}  // namespace

const std::vector<std::string>& SupportedKex() {
  static const std::vector<std::string> kKex = {
      "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384",
      "ecdh-sha2-nistp521", "diffie-hellman-group14-sha1"};
  return kKex;
}

// Knows the same names as SupportedKex, and the two must change together: a name only listed there
// could be agreed on and then fail here.
Result<std::unique_ptr<KexMethod>> NewKexMethod(const std::string& name) {
  if (name == "curve25519-sha256@libssh.org") return NewX25519();
  if (name == "ecdh-sha2-nistp256") return NewEcdh("P-256", EVP_sha256());
  if (name == "ecdh-sha2-nistp384") return NewEcdh("P-384", EVP_sha384());
  if (name == "ecdh-sha2-nistp521") return NewEcdh("P-521", EVP_sha512());
  if (name == "diffie-hellman-group14-sha1") return NewDhGroup14();
  return MakeError("ssh: unsupported key exchange %s", name);
}

Bytes EncodeKexInitMessage(const KexMethod& method) {
  Bytes out;
  WireWriter w(out);
  // The number serves group14 as well, since SSH gives the classic DH init message the same one.
  w.Byte(SSH_MSG_KEX_ECDH_INIT);
  WritePublic(w, method.ClientPublic(), method.PublicIsMpint());
  return out;
}

Result<KexReply> ParseKexReply(ByteView payload, bool public_is_mpint) {
  WireReader r(payload);
  auto type = r.Byte();
  auto host_key = r.String();
  // `public_is_mpint` must come from the method that sent our public value. The wrong choice would
  // read the field in the other form.
  auto server_public = public_is_mpint ? r.MpintPositive() : r.String();
  auto signature = r.String();
  if (type != SSH_MSG_KEX_ECDH_REPLY || !host_key || !server_public || !signature) {
    return Error("ssh: malformed key exchange reply");
  }
  return KexReply{*host_key, *server_public, *signature};
}

Bytes ExchangeHash(const KexMethod& method, const ExchangeHashInput& in) {
  Bytes data;
  WireWriter w(data);
  // The order is fixed by the protocol, and the server hashes the same fields. One differing byte
  // gives another hash, and the host key signature over it no longer verifies. Both KEXINIT
  // payloads go in whole, as they were sent.
  w.String(in.client_version);
  w.String(in.server_version);
  w.String(in.client_kexinit);
  w.String(in.server_kexinit);
  w.String(in.reply.host_key);
  WritePublic(w, method.ClientPublic(), method.PublicIsMpint());
  WritePublic(w, in.reply.server_public, method.PublicIsMpint());
  w.MpintFromBytes(in.shared_secret);
  Bytes hash(EVP_MD_get_size(method.Digest()));
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), hash.data(), &len, method.Digest(), nullptr);
  // The buffer ends with the shared secret, so it is wiped before it is released.
  OPENSSL_cleanse(data.data(), data.size());
  return hash;
}

SessionKeys DeriveKeys(const EVP_MD* digest, ByteView shared_secret, ByteView exchange_hash,
                       ByteView session_id, const Algorithms& a) {
  // The secret enters the derivation as a full mpint, length included, encoded once for all the
  // keys.
  Bytes k;
  WireWriter(k).MpintFromBytes(shared_secret);
  auto make = [&](const std::string& cipher, const std::string& mac, char iv, char key,
                  char mac_key) {
    DirectionKeys d;
    d.cipher = cipher;
    d.mac = mac;
    d.iv = DeriveOne(digest, k, exchange_hash, iv, session_id, CipherIvSize(cipher));
    d.key = DeriveOne(digest, k, exchange_hash, key, session_id, CipherKeySize(cipher));
    // NegotiateAlgorithms leaves the MAC name empty for an AEAD cipher, and the MAC key then stays
    // empty too.
    if (!mac.empty()) {
      d.mac_key = DeriveOne(digest, k, exchange_hash, mac_key, session_id, MacKeySize(mac));
    }
    return d;
  };
  // The letters are those of RFC 4253: A and B for the IVs, C and D for the cipher keys, E and F
  // for the MAC keys, client to server first. Swapping the two rows would make each side decrypt
  // with the wrong keys.
  SessionKeys keys{
      make(a.cipher_client_to_server, a.mac_client_to_server, 'A', 'C', 'E'),
      make(a.cipher_server_to_client, a.mac_server_to_client, 'B', 'D', 'F'),
  };
  OPENSSL_cleanse(k.data(), k.size());
  return keys;
}

}  // namespace dz::ssh
