/*
 * Keeps the ciphers and MACs in two constant tables and answers questions about them by name.
 * Lookups compare exact names and give a pointer into the table, or null, which the size functions
 * turn into 0. The name lists are built from the same rows in the same order, so a new row shows
 * up in all of them.
 */
#include "ssh/cipher_table.h"

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "ssh/packet_cipher_impl.h"

namespace dz::ssh {
namespace {

// Each row gives the name, key bytes, IV bytes, whether the cipher authenticates by itself, the
// OpenSSL cipher and the function that builds the packet cipher.
const CipherSpec kCiphers[] = {
    {"aes128-gcm@openssh.com", 16, 12, true, EVP_aes_128_gcm, NewAesGcmCipher},
    // Two 32-byte keys: one for the payload, one for the length; no IV.
    {"chacha20-poly1305@openssh.com", 64, 0, true, EVP_chacha20, NewChaChaPolyCipher},
    {"aes128-ctr", 16, 16, false, EVP_aes_128_ctr, NewCtrHmacCipher},
    {"aes192-ctr", 24, 16, false, EVP_aes_192_ctr, NewCtrHmacCipher},
    {"aes256-ctr", 32, 16, false, EVP_aes_256_ctr, NewCtrHmacCipher},
};

// Key and tag sizes are separate columns: hmac-sha1-96 takes a 20-byte key but sends a 12-byte
// tag.
const MacSpec kMacs[] = {
    {"hmac-sha2-256-etm@openssh.com", 32, "SHA256", 32, true},
    {"hmac-sha2-256", 32, "SHA256", 32, false},
    {"hmac-sha1", 20, "SHA1", 20, false},
    {"hmac-sha1-96", 20, "SHA1", 12, false},
};

// The result points into a static table, so it stays valid and the caller must not free it.
template <typename Spec>
const Spec* FindIn(std::span<const Spec> table, std::string_view name) {
  for (const Spec& spec : table) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

template <typename Spec>
std::vector<std::string> Names(std::span<const Spec> table) {
  std::vector<std::string> names;
  for (const Spec& spec : table) names.emplace_back(spec.name);
  return names;
}

}  // namespace

std::span<const CipherSpec> CipherTable() { return kCiphers; }
std::span<const MacSpec> MacTable() { return kMacs; }

const CipherSpec* FindCipher(std::string_view name) { return FindIn(CipherTable(), name); }
const MacSpec* FindMac(std::string_view name) { return FindIn(MacTable(), name); }

const std::vector<std::string>& SupportedCiphers() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<std::string> kNames = Names(CipherTable());
  return kNames;
}

const std::vector<std::string>& SupportedMacs() {
  static const std::vector<std::string> kNames = Names(MacTable());
  return kNames;
}

// An unknown name gives false, just like a known cipher that needs a MAC.
bool IsAeadCipher(const std::string& cipher) {
  const CipherSpec* spec = FindCipher(cipher);
  return spec != nullptr && spec->aead;
}

std::size_t CipherKeySize(const std::string& cipher) {
  const CipherSpec* spec = FindCipher(cipher);
  return spec != nullptr ? spec->key_bytes : 0;
}

std::size_t CipherIvSize(const std::string& cipher) {
  const CipherSpec* spec = FindCipher(cipher);
  return spec != nullptr ? spec->iv_bytes : 0;
}

std::size_t MacKeySize(const std::string& mac) {
  const MacSpec* spec = FindMac(mac);
  return spec != nullptr ? spec->key_bytes : 0;
}

}  // namespace dz::ssh
