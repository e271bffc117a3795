#pragma once

// UTF-8 as peers send it: checked, never trusted.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dz {

// The length of the well-formed UTF-8 sequence at the start of `s` (no overlong
// forms, no surrogates, nothing past U+10FFFF) with its code point in `code`, or
// 0 when `s` does not start with one.
std::size_t DecodeUtf8(std::string_view s, std::uint32_t& code);

// True when all of `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

}  // namespace dz
