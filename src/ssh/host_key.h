#pragma once

// Server host keys and their signatures on the exchange hash: ecdsa-sha2-nistp*
// (RFC 5656), ssh-rsa with SHA-1 (RFC 4253 section 6.6) and ssh-ed25519 (RFC
// 8709). Blobs are parsed with every length checked.

#include <string>
#include <vector>

#include "base/result.h"
#include "ssh/wire.h"

namespace dz::ssh {

// Host key algorithms implemented, in our order of preference.
const std::vector<std::string>& SupportedHostKeys();

// Succeeds when `key_blob` is a well-formed key of `algorithm` and `signature`
// (the SSH signature blob) is its valid signature of `data`.
Status VerifyHostKeySignature(const std::string& algorithm, ByteView key_blob, ByteView signature,
                              ByteView data);

}  // namespace dz::ssh
