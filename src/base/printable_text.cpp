#include "base/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace dz {
namespace {

constexpr char kCutMark[] = "...";

// The length of the valid UTF-8 sequence at the start of `s` and its code
// point, or 0 when it is not one.
std::size_t DecodeUtf8(std::string_view s, std::uint32_t& code) {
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
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return len;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

}  // namespace

std::string PrintableText(std::string_view text, std::size_t max_bytes) {
  const bool cut = text.size() > max_bytes;
  if (cut) text = text.substr(0, max_bytes);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::uint32_t code = 0;
    const std::size_t len = DecodeUtf8(text, code);
    if (len == 0) {
      // Also a sequence that the cut split: the bytes are shown, not lost.
      AppendEscape(out, "\\x%02x", static_cast<std::uint8_t>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code < 0x20 || code == 0x7f) {
      AppendEscape(out, "\\x%02x", code);
    } else if (code >= 0x80 && code <= 0x9f) {
      AppendEscape(out, "\\u%04x", code);
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  if (cut) out += kCutMark;
  return out;
}

}  // namespace dz
