/*
 * Checks that a server's host key signed the given data, by turning SSH wire blobs into OpenSSL
 * keys and signatures. VerifyHostKeySignature reads the type name off the key blob and passes the
 * same reader on to the verifier for that type, which must use up the rest. Each verifier builds
 * the key first, then unwraps the signature with SignatureBody, brings it into the form OpenSSL
 * takes and ends in Verify. The verifiers answer kBadKey when the key cannot be used and
 * kBadSignature when the signature fails.
 */
#include "ssh/host_key.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include "base/format.h"
#include "ssh/ossl_ptr.h"

namespace dz::ssh {
namespace {

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;
// OpenSSH refuses smaller RSA keys as well.
constexpr int kMinRsaBits = 1024;

const Error kBadKey("ssh: malformed host key");
const Error kBadSignature("ssh: host key signature does not verify");

struct EcdsaSpec {
  const char* algorithm;
  const char* curve_id;  // the name inside the blob
  const char* group;     // OpenSSL's name
  const EVP_MD* (*digest)();
};

// The curve decides the digest. P-521 goes with SHA-512, the longest SHA-2 there is.
const EcdsaSpec kEcdsa[] = {
    {"ecdsa-sha2-nistp256", "nistp256", "P-256", EVP_sha256},
    {"ecdsa-sha2-nistp384", "nistp384", "P-384", EVP_sha384},
    {"ecdsa-sha2-nistp521", "nistp521", "P-521", EVP_sha512},
};

bool Equals(ByteView bytes, std::string_view text) {
  return bytes.size() == text.size() && std::equal(bytes.begin(), bytes.end(), text.begin());
}

// `digest` is null for Ed25519, which hashes inside the algorithm. EVP_DigestVerify can return 0
// or a negative value on failure, so only 1 counts as success.
Status Verify(EVP_PKEY* key, const EVP_MD* digest, ByteView sig, ByteView data) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key) != 1 ||
      EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) != 1) {
    return kBadSignature;
  }
  return Ok();
}

// Reads the algorithm name and the inner blob of a signature.
std::optional<ByteView> SignatureBody(ByteView signature, const std::string& name) {
  // The signature carries its own algorithm name, which must match too: an ssh-rsa key with a
  // signature named rsa-sha2-256 is refused here.
  WireReader r(signature);
  auto sig_name = r.String();
  auto body = r.String();
  if (!sig_name || !body || !r.Empty() || !Equals(*sig_name, name)) return std::nullopt;
  return body;
}

Status VerifyEd25519(WireReader& key, ByteView signature, ByteView data) {
  auto pub = key.String();
  if (!pub || !key.Empty() || pub->size() != kEd25519KeyBytes) return kBadKey;
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub->data(), pub->size()));
  if (!pkey) return kBadKey;
  auto body = SignatureBody(signature, "ssh-ed25519");
  if (!body || body->size() != kEd25519SignatureBytes) return kBadSignature;
  return Verify(pkey.get(), nullptr, *body, data);
}

Status VerifyEcdsa(const EcdsaSpec& spec, WireReader& key, ByteView signature, ByteView data) {
  // The curve is named twice, in the key type and again here. A blob of type ecdsa-sha2-nistp256
  // that names nistp384 inside is a bad key.
  auto curve = key.String();
  auto point = key.String();
  if (!curve || !point || !key.Empty() || !Equals(*curve, spec.curve_id)) return kBadKey;
  // The parameters only point at the group name and the point, so both must outlive the fromdata
  // call. The casts are there because the OpenSSL constructors take non-const pointers.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(spec.group),
                                       0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<std::uint8_t*>(point->data()), point->size()),
      OSSL_PARAM_construct_end()};
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return kBadKey;
  }
  PkeyPtr pkey(raw);

  auto body = SignatureBody(signature, spec.algorithm);
  if (!body) return kBadSignature;
  // The body is a blob of its own, holding r and then s as mpints with nothing after them.
  WireReader rs(*body);
  auto r = rs.MpintPositive();
  auto s = rs.MpintPositive();
  if (!r || !s || !rs.Empty()) return kBadSignature;
  // OpenSSL verifies the DER form.
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* rb = BN_bin2bn(r->data(), static_cast<int>(r->size()), nullptr);
  BIGNUM* sb = BN_bin2bn(s->data(), static_cast<int>(s->size()), nullptr);
  // ECDSA_SIG_set0 takes over both numbers only when it succeeds. On failure the three objects are
  // still separate and each is freed; the free functions accept null.
  if (sig == nullptr || rb == nullptr || sb == nullptr || ECDSA_SIG_set0(sig, rb, sb) != 1) {
    ECDSA_SIG_free(sig);
    BN_free(rb);
    BN_free(sb);
    return kBadSignature;
  }
  // With a null `der`, i2d_ECDSA_SIG allocates the buffer itself, so it is released with
  // OPENSSL_free, after Verify has read it.
  unsigned char* der = nullptr;
  int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (der_len <= 0) return kBadSignature;
  Status status = Verify(pkey.get(), spec.digest(), ByteView(der, der_len), data);
  OPENSSL_free(der);
  return status;
}

Status VerifyRsa(WireReader& key, ByteView signature, ByteView data) {
  // The exponent comes before the modulus on the wire.
  auto e = key.MpintPositive();
  auto n = key.MpintPositive();
  if (!e || !n || !key.Empty() || e->empty() || n->empty()) return kBadKey;
  BnPtr eb(BN_bin2bn(e->data(), static_cast<int>(e->size()), nullptr));
  BnPtr nb(BN_bin2bn(n->data(), static_cast<int>(n->size()), nullptr));
  if (!eb || !nb || BN_num_bits(nb.get()) < kMinRsaBits) return kBadKey;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY* raw = nullptr;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  // The chain stops at the first failure, and the cleanup below runs either way. The builder keeps
  // pointers to the two numbers until OSSL_PARAM_BLD_to_param, so they must live until then.
  bool ok = bld && ctx && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, nb.get()) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, eb.get()) &&
            (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
            EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) == 1;
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  PkeyPtr pkey(raw);
  if (!ok) return kBadKey;

  auto body = SignatureBody(signature, "ssh-rsa");
  // A 2048-bit modulus gives 256 bytes: a 255-byte body gets one zero byte in front, and a
  // 257-byte one is refused.
  std::size_t modulus_bytes = static_cast<std::size_t>(EVP_PKEY_get_size(pkey.get()));
  if (!body || body->size() > modulus_bytes) return kBadSignature;
  // Some signers drop leading zero bytes; OpenSSL wants the full width.
  Bytes padded(modulus_bytes - body->size(), 0);
  padded.insert(padded.end(), body->begin(), body->end());
  return Verify(pkey.get(), EVP_sha1(), padded, data);
}

}  // namespace

// A name added here also needs a branch in VerifyHostKeySignature, since ClientKexInit offers this
// whole list when the settings name no host key algorithms.
const std::vector<std::string>& SupportedHostKeys() {
  static const std::vector<std::string> kHostKeys = {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                     "ecdsa-sha2-nistp521", "ssh-rsa",
                                                     "ssh-ed25519"};
  return kHostKeys;
}

Status VerifyHostKeySignature(const std::string& algorithm, ByteView key_blob, ByteView signature,
                              ByteView data) {
  WireReader key(key_blob);
  auto type = key.String();
  if (!type || !Equals(*type, algorithm)) {
    return MakeError("ssh: host key is not of the agreed type %s", algorithm);
  }
  if (algorithm == "ssh-ed25519") return VerifyEd25519(key, signature, data);
  if (algorithm == "ssh-rsa") return VerifyRsa(key, signature, data);
  for (const EcdsaSpec& spec : kEcdsa) {
    if (algorithm == spec.algorithm) return VerifyEcdsa(spec, key, signature, data);
  }
  return MakeError("ssh: unsupported host key algorithm %s", algorithm);
}

}  // namespace dz::ssh
