#include "base/printable_text.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace dz
