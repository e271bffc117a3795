#pragma once

// A SOCKS5 proxy's answers (RFC 1928, RFC 1929 for the login), read from
// their bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace dz {

// Bytes of the answer to the greeting and of the login's verdict.
inline constexpr std::size_t kSocks5ChoiceBytes = 2;
inline constexpr std::size_t kSocks5VerdictBytes = 2;

enum class Socks5Method : std::uint8_t {
  kNone = 0x00,
  kPassword = 0x02,
  kNoAcceptable = 0xFF,
};

// The method the proxy chose in its answer to the greeting (kSocks5ChoiceBytes).
// Fails for an answer that is not SOCKS5 or chooses a method not offered (the
// password method only when `offered_password`).
Result<Socks5Method> ParseSocks5Choice(std::span<const std::uint8_t> answer, bool offered_password);

// True when the login's verdict (kSocks5VerdictBytes) accepts the user name
// and password.
bool Socks5LoginAccepted(std::span<const std::uint8_t> verdict);

// Where the reply field (0 for success, 1 to 8 for the failures RFC 1928
// names) is in a reply to CONNECT.
inline constexpr std::size_t kSocks5ReplyFieldAt = 1;

// How many more bytes the reply to CONNECT needs after `received`, the bytes
// of it so far: 0 once it is complete, or once its reply field refuses (what
// follows it then does not matter). Fails as soon as the bytes are not a
// SOCKS5 reply or, in a success, name an unknown type of address.
Result<std::size_t> Socks5ReplyMissing(std::span<const std::uint8_t> received);

}  // namespace dz
