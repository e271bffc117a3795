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

}  // namespace dz::local
