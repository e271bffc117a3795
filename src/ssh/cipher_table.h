#pragma once

// Every cipher and MAC the client speaks, each described once: negotiation
// offers the names in this order, key derivation sizes the keys from it, and
// NewPacketCipher builds a direction's protection through its factory.

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/packet_cipher.h"

namespace dz::ssh {

struct CipherSpec;

struct MacSpec {
  std::string_view name;
  std::size_t key_bytes;
  // OpenSSL's name of the HMAC's digest.
  const char* digest;
  // Bytes of the digest sent after each packet.
  std::size_t tag_bytes;
  // Encrypt-then-MAC: the length in the clear, the MAC over the ciphertext.
  bool etm;
};

// Builds one direction's protection from keys of the table's sizes; `mac` is
// null for an AEAD cipher. Null when OpenSSL refuses the keys.
using CipherFactory = std::unique_ptr<PacketCipher> (*)(const CipherSpec& cipher,
                                                        const MacSpec* mac,
                                                        const DirectionKeys& keys, bool encrypt);

struct CipherSpec {
  std::string_view name;
  std::size_t key_bytes;
  std::size_t iv_bytes;
  // Integrity is part of the cipher: the negotiated MAC is not used.
  bool aead;
  // OpenSSL's cipher.
  const EVP_CIPHER* (*evp)();
  CipherFactory make;
};

// In our order of preference.
std::span<const CipherSpec> CipherTable();
std::span<const MacSpec> MacTable();

// The entry of that name, or null.
const CipherSpec* FindCipher(std::string_view name);
const MacSpec* FindMac(std::string_view name);

// The names in our order of preference.
const std::vector<std::string>& SupportedCiphers();
const std::vector<std::string>& SupportedMacs();

// Of the entry of that name; false or zero for a name not in the table.
bool IsAeadCipher(const std::string& cipher);
std::size_t CipherKeySize(const std::string& cipher);
std::size_t CipherIvSize(const std::string& cipher);
std::size_t MacKeySize(const std::string& mac);

}  // namespace dz::ssh
