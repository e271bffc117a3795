#include "base/printable_text.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace dz {
namespace {

constexpr char kCutMark[] = "...";

// The Unicode controls that reorder text for display: embeddings and overrides
// (U+202A to U+202E) and isolates (U+2066 to U+2069). Shown, they can make a log
// line read differently from what it holds.
bool IsBidiControl(std::uint32_t code) {
  return (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char escape[16];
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
    } else if ((code >= 0x80 && code <= 0x9f) || IsBidiControl(code)) {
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
