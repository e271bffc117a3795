/*
 * Encodes requests and decodes answers of the ADB server's protocol without any input or output.
 * Requests carry a length of four hex digits before the text; answers put a status ahead of the
 * length. A reader calls AdbAnswerMissing until it returns 0, and only then passes the bytes to
 * ReadAdbAnswer.
 */
#include "local/adb_protocol.h"

#include "base/format.h"
#include "base/printable_text.h"

namespace dz::local {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> EncodeAdbRequest(std::string_view text) {
  if (text.size() > kAdbMaxMessageBytes) {
    return MakeError("adb request too long (%d bytes): %q", text.size(), text);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string framed;
  // Writes the highest digit first: 26 bytes give "001a". Four digits hold at most 65535 and
  // higher bits would be dropped, so the size check has to come first.
  for (int shift = 12; shift >= 0; shift -= 4) framed += kDigits[(text.size() >> shift) & 0xf];
  framed += text;
  return framed;
}

Result<std::size_t> ParseAdbLength(std::string_view field) {
  if (field.size() != kAdbLengthBytes) return MakeError("invalid adb message length %q", field);
  std::size_t length = 0;
  for (char c : field) {
    const int digit = HexValue(c);
    if (digit < 0) return MakeError("invalid adb message length %q", field);
    length = length * 16 + static_cast<std::size_t>(digit);
  }
  // A larger announced length is cut to the limit, not refused, which bounds what AdbAnswerMissing
  // asks a caller to read.
  return length > kAdbMaxMessageBytes ? kAdbMaxMessageBytes : length;
}

Result<std::size_t> AdbAnswerMissing(std::string_view received) {
  constexpr std::size_t kHeadBytes = kAdbStatusBytes + kAdbLengthBytes;
  // Until the head is complete the length is unknown, so only the rest of the head is asked for.
  if (received.size() < kHeadBytes) return kHeadBytes - received.size();
  auto length = ParseAdbLength(received.substr(kAdbStatusBytes, kAdbLengthBytes));
  if (!length) return length.error();
  const std::size_t whole = kHeadBytes + *length;
  return whole > received.size() ? whole - received.size() : 0;
}

AdbAnswer ReadAdbAnswer(std::string_view complete) {
  constexpr std::size_t kHeadBytes = kAdbStatusBytes + kAdbLengthBytes;
  AdbAnswer answer;
  answer.refused = complete.substr(0, kAdbStatusBytes) == kAdbFailStatus;
  if (complete.size() > kHeadBytes) answer.message = complete.substr(kHeadBytes);
  return answer;
}

Status CheckAdbConnectReply(std::string_view serial, std::string_view message) {
  const auto says = [&](std::string_view prefix) {
    // Something must follow the prefix: a bare "connected to " names no device and does not count.
    return message.size() > prefix.size() && message.substr(0, prefix.size()) == prefix;
  };
  if (says("connected to ") || says("already connected to ")) return Ok();
  Error error = MakeError("adb did not connect %s: %s", serial, PrintableText(message));
  // Only a failed authentication gets the kind kRefused, so callers can tell it from other
  // failures without reading the text.
  if (says("failed to authenticate to ")) return std::move(error).WithKind(ErrorKind::kRefused);
  return error;
}

std::string AdbDeviceState::Describe() const {
  switch (presence) {
    case Presence::kNoServer:
      return "no adb server";
    case Presence::kNotListed:
      return "not listed";
    case Presence::kListed:
      break;
  }
  return PrintableText(state);
}

}  // namespace dz::local
