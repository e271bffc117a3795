// Plays arbitrary bytes as a SOCKS5 proxy's answers: the first byte says
// whether a password was offered, then the choice of method, the login's
// verdict and the reply to CONNECT, taken as the handshake asks for them. The
// reply must be complete within the longest one the protocol allows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "transport/socks5_answers.h"

namespace {

// Version, reply, reserved, type, a name's length and 255 bytes of it, port.
constexpr std::size_t kLongestReply = 4 + 1 + 255 + 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  if (input.empty()) return 0;
  const bool offered_password = (input[0] & 1) != 0;
  input = input.subspan(1);

  if (input.size() < dz::kSocks5ChoiceBytes) return 0;
  const auto chosen = dz::ParseSocks5Choice(input.first(dz::kSocks5ChoiceBytes), offered_password);
  input = input.subspan(dz::kSocks5ChoiceBytes);
  if (!chosen) return 0;
  if (*chosen == dz::Socks5Method::kPassword) {
    if (!offered_password) std::abort();
    if (input.size() < dz::kSocks5VerdictBytes) return 0;
    const bool accepted = dz::Socks5LoginAccepted(input.first(dz::kSocks5VerdictBytes));
    input = input.subspan(dz::kSocks5VerdictBytes);
    if (!accepted) return 0;
  }

  std::vector<std::uint8_t> reply;
  for (;;) {
    const auto missing = dz::Socks5ReplyMissing(reply);
    if (!missing) return 0;
    if (*missing == 0) break;
    if (reply.size() + *missing > kLongestReply) std::abort();
    if (input.size() < *missing) return 0;
    reply.insert(reply.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(*missing));
    input = input.subspan(*missing);
  }
  if (reply.size() <= dz::kSocks5ReplyFieldAt) std::abort();
  return 0;
}
