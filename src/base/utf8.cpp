/*
 * Decodes one UTF-8 sequence at a time, and validates a text by decoding from its start until
 * nothing is left or a sequence fails.
 */
#include "base/utf8.h"

namespace dz {

// On a 0 return `code` may already hold a partial value, so callers must test the length first.
std::size_t DecodeUtf8(std::string_view s, std::uint32_t& code) {
  if (s.empty()) return 0;
  const auto b = static_cast<std::uint8_t>(s[0]);
  std::size_t len;
  std::uint32_t min;
  if (b < 0x80) {
    code = b;
    return 1;
  } else if (b >= 0xc2 && b <= 0xdf) {
    len = 2, code = b & 0x1f, min = 0x80;
  } else if (b >= 0xe0 && b <= 0xef) {
    len = 3, code = b & 0x0f, min = 0x800;
  } else if (b >= 0xf0 && b <= 0xf4) {
    len = 4, code = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<std::uint8_t>(s[k]);
    if ((c & 0xc0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3f);
  }
  // Catches what the lead byte lets through: E0 80 80 decodes to 0, below the three-byte minimum
  // 0x800, and ED A0 80 gives the surrogate 0xd800.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return len;
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    std::uint32_t code = 0;
    const std::size_t len = DecodeUtf8(s, code);
    if (len == 0) return false;
    s.remove_prefix(len);
  }
  return true;
}

}  // namespace dz
