#include "base/printable_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/format.h"

namespace dz {
namespace {

TEST(PrintableText, EscapesWhatATerminalWouldActOnAndCutsLongText) {
  const struct {
    std::string text;
    std::size_t max;
    std::string shown;
  } cases[] = {
      {"plain \"json\" \\ text", 100, "plain \"json\" \\ text"},
      {"gr\xc3\xbc\xc3\x9f \xe2\x9c\x93", 100, "gr\xc3\xbc\xc3\x9f \xe2\x9c\x93"},
      {"\x1b[2J\x1b]0;t\x07 line\r\nnext\ttab\x7f", 100,
       "\\x1b[2J\\x1b]0;t\\x07 line\\r\\nnext\\ttab\\x7f"},
      {"csi \xc2\x9b"
       "31m",
       100, "csi \\u009b31m"},  // the one-character CSI
      {"bad \xff\xc3", 100, "bad \\xff\\xc3"},
      // Bidirectional controls, first and last of each range; characters beside them kept.
      {"a\xe2\x80\xaa"
       "b\xe2\x80\xae"
       "c\xe2\x81\xa6"
       "d\xe2\x81\xa9"
       "e",
       100, "a\\u202ab\\u202ec\\u2066d\\u2069e"},
      {"\xe2\x80\x99\xe2\x80\xaf", 100, "\xe2\x80\x99\xe2\x80\xaf"},
      {std::string("nul\0x", 5), 100, "nul\\x00x"},
      {"0123456789", 4, "0123..."},
      {"0123", 4, "0123"},
      {"ab\xc3\xbc", 3, "ab\\xc3..."},  // a character the cut splits
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableText(c.text, c.max), c.shown) << c.text;
  EXPECT_EQ(PrintableText(std::string(10000, 'a')), std::string(512, 'a') + "...");
}

std::string Utf8(std::uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
  }
  const int continuation = code < 0x80 ? 0 : code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
  for (int shift = 6 * (continuation - 1); shift >= 0; shift -= 6) {
    out += static_cast<char>(0x80 | ((code >> shift) & 0x3f));
  }
  return out;
}

// PrintableText and %q quote differently but hide the same characters, read
// by the same decoder.
TEST(PrintableText, EscapesTheSameCharactersAsQuote) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"\x1b[2J", "\\x1b[2J"},
      {"\x7f", "\\x7f"},
      {"\xc2\x85", "\\u0085"},      // C1 next line
      {"\xc2\xad", "\\u00ad"},      // soft hyphen
      {"\xd8\x9c", "\\u061c"},      // Arabic letter mark
      {"\xe1\xa0\x8e", "\\u180e"},  // Mongolian vowel separator
      {"a\xe2\x80\x8b"
       "b",
       "a\\u200bb"},                                   // zero-width space
      {"\xe2\x80\x8e\xe2\x80\x8f", "\\u200e\\u200f"},  // LRM, RLM
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},  // line and paragraph separators
      {"\xe2\x80\xae\xe2\x81\xa6", "\\u202e\\u2066"},  // direction override and isolate
      {"\xe2\x81\xa0\xe2\x81\xaf", "\\u2060\\u206f"},  // word joiner, last format control
      {"\xee\x80\x80\xef\xa3\xbf", "\\ue000\\uf8ff"},  // private use
      {"\xef\xb7\x90\xef\xbb\xbf", "\\ufdd0\\ufeff"},  // non-character, byte order mark
      {"\xef\xbf\xb9\xef\xbf\xbe", "\\ufff9\\ufffe"},  // annotation, non-character
      {"\xf0\x9f\xbf\xbf", "\\U0001ffff"},             // a non-character beyond the first plane
      {"\xf3\xa0\x81\x81", "\\U000e0041"},             // tag letter A
      {"\xf3\xb0\x80\x80", "\\U000f0000"},             // supplementary private use
      {"\xc0\x80 \xed\xa0\x80 \xf4\x90\x80\x80",       // overlong, surrogate, past U+10FFFF
       "\\xc0\\x80 \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
      // Shown as they are: the neighbours of what is hidden.
      {"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xb0\xef\xa4\x80\xef\xbf\xbd",
       "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xb0\xef\xa4\x80\xef\xbf\xbd"},
      {"\xf0\x9f\x98\x80\xf3\xa0\x82\x80", "\xf0\x9f\x98\x80\xf3\xa0\x82\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintableText(c.text), c.escaped) << c.text;
    EXPECT_EQ(Quote(c.text), "\"" + c.escaped + "\"") << c.text;
  }
  for (std::uint32_t code = 0; code <= 0x10ffff; ++code) {
    if ((code >= 0xd800 && code <= 0xdfff) || code == '"' || code == '\\') continue;
    const std::string text = Utf8(code);
    ASSERT_EQ(PrintableText(text) == text, Quote(text) == "\"" + text + "\"") << std::hex << code;
  }
}

}  // namespace
}  // namespace dz
