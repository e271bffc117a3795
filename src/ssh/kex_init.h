#pragma once

// The KEXINIT message (RFC 4253 section 7.1): building ours, parsing the
// server's, and choosing the algorithms both sides support.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "ssh/client.h"
#include "ssh/wire.h"

namespace dz::ssh {

// Marks support for the strict key exchange of OpenSSH (sequence numbers reset
// at every NEWKEYS, nothing but key exchange messages before the first one);
// it closes the prefix truncation attack on ChaCha20-Poly1305 and -etm MACs.
inline constexpr const char* kStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr const char* kStrictKexServer = "kex-strict-s-v00@openssh.com";

struct KexInitMsg {
  std::array<std::uint8_t, 16> cookie{};
  std::vector<std::string> kex;
  std::vector<std::string> host_key;
  std::vector<std::string> cipher_c2s, cipher_s2c;
  std::vector<std::string> mac_c2s, mac_s2c;
  std::vector<std::string> compression_c2s, compression_s2c;
  std::vector<std::string> language_c2s, language_s2c;
  bool first_kex_follows = false;
};

// The whole KEXINIT payload, message number first.
Bytes EncodeKexInit(const KexInitMsg& msg);
// Parses a KEXINIT payload, message number first.
Result<KexInitMsg> ParseKexInit(ByteView payload);

// Our offer: the settings' lists where given (unknown names dropped), else
// everything we support; a fresh random cookie. `first` adds the strict key
// exchange marker, which only counts in the first exchange.
Result<KexInitMsg> ClientKexInit(const ClientSettings& settings, bool first);

// The first of the client's names that the server also offers, per field (RFC
// 4253 section 7.1); MACs are left empty for AEAD ciphers.
Result<Algorithms> NegotiateAlgorithms(const KexInitMsg& client, const KexInitMsg& server);

// True when the server's guessed key exchange packet must be ignored: it
// guessed and its first choices differ from the negotiated ones.
bool ServerGuessWrong(const KexInitMsg& server, const Algorithms& agreed);

bool Offers(const std::vector<std::string>& names, const std::string& name);

}  // namespace dz::ssh
