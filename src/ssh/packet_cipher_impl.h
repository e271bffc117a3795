#pragma once

// Constructors of the concrete packet ciphers; each returns nullptr when
// OpenSSL refuses the keys.

#include <memory>

#include "ssh/packet_cipher.h"

namespace dz::ssh {

std::unique_ptr<PacketCipher> NewAesGcmCipher(const DirectionKeys& keys, bool encrypt);
std::unique_ptr<PacketCipher> NewChaChaPolyCipher(const DirectionKeys& keys);
std::unique_ptr<PacketCipher> NewCtrHmacCipher(const DirectionKeys& keys, bool encrypt);

}  // namespace dz::ssh
