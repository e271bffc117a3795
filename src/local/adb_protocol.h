#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dz::local {

// The longest request text the ADB server is sent, and the longest message read back.
inline constexpr std::size_t kAdbMaxMessageBytes = 255;
// Bytes of a status ("OKAY", "FAIL") and of a length field.
inline constexpr std::size_t kAdbStatusBytes = 4;
inline constexpr std::size_t kAdbLengthBytes = 4;
inline constexpr std::string_view kAdbFailStatus = "FAIL";

// Frames a request as its length in four lower-case hex digits and the text.
// Fails for a text longer than kAdbMaxMessageBytes.
Result<std::string> EncodeAdbRequest(std::string_view text);

// Reads a message length field: four hex digits, either case. A length above
// kAdbMaxMessageBytes is cut to it.
Result<std::size_t> ParseAdbLength(std::string_view field);

// How many more bytes the server's answer to a request needs after
// `received`, the bytes of it so far: a status, a length field and the
// message; 0 once complete. Fails for a length field ParseAdbLength refuses.
Result<std::size_t> AdbAnswerMissing(std::string_view received);

// A complete answer (AdbAnswerMissing gives 0): a refusal when its status is
// FAIL, and its message (the server's text: escape before showing).
struct AdbAnswer {
  bool refused = false;
  std::string_view message;
};
AdbAnswer ReadAdbAnswer(std::string_view complete);

}  // namespace dz::local
