/*
 * Judges the bytes of a SOCKS5 proxy's answers without doing any I/O: the caller reads, passes in
 * what it has and acts on the result. The two fixed-size answers are checked whole. The reply to
 * CONNECT is measured in steps, because its length depends on the address type it carries.
 */
#include "transport/socks5_answers.h"

namespace dz {
namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kAddressIpv4 = 1;
constexpr std::uint8_t kAddressName = 3;
constexpr std::uint8_t kAddressIpv6 = 4;
// Version, reply, reserved and address type come before the bound address.
constexpr std::size_t kReplyHeadBytes = 4;
constexpr std::size_t kPortBytes = 2;

Error Malformed() { return Error("malformed SOCKS5 answer"); }

}  // namespace

Result<Socks5Method> ParseSocks5Choice(std::span<const std::uint8_t> answer,
                                       bool offered_password) {
  if (answer.size() != kSocks5ChoiceBytes || answer[0] != kVersion) return Malformed();
  switch (static_cast<Socks5Method>(answer[1])) {
    case Socks5Method::kNone:
      return Socks5Method::kNone;
    case Socks5Method::kNoAcceptable:
      return Socks5Method::kNoAcceptable;
    case Socks5Method::kPassword:
      if (offered_password) return Socks5Method::kPassword;
      return Malformed();
  }
  return Malformed();
}

bool Socks5LoginAccepted(std::span<const std::uint8_t> verdict) {
  // The verdict's version byte is left alone: proxies differ in what they put there.
  return verdict.size() == kSocks5VerdictBytes && verdict[1] == 0;
}

Result<std::size_t> Socks5ReplyMissing(std::span<const std::uint8_t> received) {
  if (!received.empty() && received[0] != kVersion) return Malformed();
  // An empty span gives 4 here. The first four bytes must be in before the address type at index 3
  // can be looked at.
  if (received.size() < kReplyHeadBytes) return kReplyHeadBytes - received.size();
  if (received[kSocks5ReplyFieldAt] != 0) return std::size_t{0};
  std::size_t whole = 0;
  switch (received[3]) {
    case kAddressIpv4:
      whole = kReplyHeadBytes + 4 + kPortBytes;
      break;
    case kAddressIpv6:
      whole = kReplyHeadBytes + 16 + kPortBytes;
      break;
    case kAddressName:
      // The name's length comes first.
      if (received.size() == kReplyHeadBytes) return std::size_t{1};
      // A name of 11 bytes makes 4 + 1 + 11 + 2 = 18 bytes, so with 5 received the answer is 13.
      whole = kReplyHeadBytes + 1 + received[kReplyHeadBytes] + kPortBytes;
      break;
    default:
      return Malformed();
  }
  return whole > received.size() ? whole - received.size() : 0;
}

}  // namespace dz
