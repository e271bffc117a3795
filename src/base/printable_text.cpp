#include "base/printable_text.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace dz {
namespace {

constexpr char kCutMark[] = "...";

// What a terminal would act on, hide or draw unlike the character it is. Shown
// raw, these can clear the screen, set the title, make a line read differently
// from what it holds (the direction controls), or smuggle text past the reader.
struct CodeRange {
  std::uint32_t first, last;
};
constexpr CodeRange kNotShownAsIs[] = {
    {0x0000, 0x001f},     // C0 controls
    {0x007f, 0x009f},     // DEL and the C1 controls (U+009B is a one-character CSI)
    {0x00ad, 0x00ad},     // soft hyphen
    {0x061c, 0x061c},     // Arabic letter mark
    {0x180e, 0x180e},     // Mongolian vowel separator
    {0x200b, 0x200f},     // zero-width space, non-joiner and joiner, LRM and RLM
    {0x2028, 0x202e},     // line and paragraph separators, embeddings and overrides
    {0x2060, 0x206f},     // word joiner, invisible operators, isolates
    {0xe000, 0xf8ff},     // private use
    {0xfdd0, 0xfdef},     // non-characters
    {0xfeff, 0xfeff},     // zero-width no-break space (byte order mark)
    {0xfff9, 0xfffb},     // interlinear annotation controls
    {0xe0000, 0xe007f},   // tags
    {0xf0000, 0x10ffff},  // supplementary private use
};

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char escape[16];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

}  // namespace

bool IsShownAsIs(std::uint32_t code) {
  if ((code & 0xfffe) == 0xfffe) return false;  // the non-characters that end each plane
  for (const CodeRange& range : kNotShownAsIs) {
    if (code >= range.first && code <= range.last) return false;
  }
  return true;
}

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
    } else if (IsShownAsIs(code)) {
      out.append(text.substr(0, len));
    } else if (code < 0x80) {
      AppendEscape(out, "\\x%02x", code);
    } else if (code < 0x10000) {
      AppendEscape(out, "\\u%04x", code);
    } else {
      AppendEscape(out, "\\U%08x", code);
    }
    text.remove_prefix(len);
  }
  if (cut) out += kCutMark;
  return out;
}

}  // namespace dz
