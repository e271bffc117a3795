#include "session/fingerprint.h"

#include <openssl/evp.h>

namespace dz::session {

std::string FingerprintKey(std::span<const uint8_t> key_blob) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  // Without an MD5 implementation (a FIPS-only provider) there is no fingerprint.
  if (EVP_Digest(key_blob.data(), key_blob.size(), digest, &digest_len, EVP_md5(), nullptr) != 1) {
    return {};
  }
  std::string text;
  for (unsigned int i = 0; i < digest_len; ++i) {
    if (i > 0) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace dz::session
