#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dz::session {

// The MD5 fingerprint of an SSH public key in its wire encoding: 16 lower-case
// hexadecimal pairs joined by ':' (47 characters); empty when MD5 is unavailable.
std::string FingerprintKey(std::span<const uint8_t> key_blob);

}  // namespace dz::session
