#pragma once

// Factories of the concrete packet ciphers, for the cipher table; each returns
// nullptr when OpenSSL refuses the keys.

#include <memory>

#include "ssh/cipher_table.h"

namespace dz::ssh {

std::unique_ptr<PacketCipher> NewAesGcmCipher(const CipherSpec& cipher, const MacSpec* mac,
                                              const DirectionKeys& keys, bool encrypt);
std::unique_ptr<PacketCipher> NewChaChaPolyCipher(const CipherSpec& cipher, const MacSpec* mac,
                                                  const DirectionKeys& keys, bool encrypt);
std::unique_ptr<PacketCipher> NewCtrHmacCipher(const CipherSpec& cipher, const MacSpec* mac,
                                               const DirectionKeys& keys, bool encrypt);

}  // namespace dz::ssh
