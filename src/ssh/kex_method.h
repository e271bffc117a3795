#pragma once

// Key exchange methods: curve25519-sha256 (RFC 8731), ECDH on NIST curves
// (RFC 5656) and diffie-hellman-group14-sha1 (RFC 4253 section 8), with the
// reply parsing, exchange hash and key derivation they share.

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "ssh/client.h"
#include "ssh/packet_cipher.h"
#include "ssh/wire.h"

namespace dz::ssh {

class KexMethod {
 public:
  virtual ~KexMethod() = default;

  // The exchange hash and key derivation hash.
  virtual const EVP_MD* Digest() const = 0;
  // True when the public values are mpints (Diffie-Hellman), false for octet
  // strings (ECDH).
  virtual bool PublicIsMpint() const = 0;
  // Our public value: an encoded point, or the big-endian magnitude of e.
  virtual const Bytes& ClientPublic() const = 0;
  // The shared secret K as a big-endian magnitude, after checking the
  // server's public value.
  virtual Result<Bytes> SharedSecret(ByteView server_public) = 0;
};

// A fresh key pair for the named method.
Result<std::unique_ptr<KexMethod>> NewKexMethod(const std::string& name);

// Names implemented, in our order of preference.
const std::vector<std::string>& SupportedKex();

// The KEXDH_INIT / KEX_ECDH_INIT payload carrying our public value.
Bytes EncodeKexInitMessage(const KexMethod& method);

// The parts of a KEXDH_REPLY / KEX_ECDH_REPLY (views into the payload).
struct KexReply {
  ByteView host_key;
  ByteView server_public;  // point, or the magnitude of f
  ByteView signature;
};
Result<KexReply> ParseKexReply(ByteView payload, bool public_is_mpint);

// H = HASH(V_C || V_S || I_C || I_S || K_S || client public || server public || K).
struct ExchangeHashInput {
  std::string client_version;
  std::string server_version;
  ByteView client_kexinit;
  ByteView server_kexinit;
  KexReply reply;
  ByteView shared_secret;
};
Bytes ExchangeHash(const KexMethod& method, const ExchangeHashInput& in);

// Keys of both directions (RFC 4253 section 7.2).
struct SessionKeys {
  DirectionKeys client_to_server;
  DirectionKeys server_to_client;
};
SessionKeys DeriveKeys(const EVP_MD* digest, ByteView shared_secret, ByteView exchange_hash,
                       ByteView session_id, const Algorithms& algorithms);

}  // namespace dz::ssh
