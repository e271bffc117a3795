/*
 * Pins the exact output of the helpers that build message texts: quoting, printf-like formatting,
 * error wrapping and the joining of values.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace dz {
namespace {

TEST(Quote, EscapesLikeAGoLiteral) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      // Bidirectional controls: a quoted peer text cannot reorder the line.
      {"\xe2\x80\xae"
       "ab\xe2\x81\xa6",
       "\"\\u202eab\\u2066\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(Sprintf, AppliesVerbs) {
  EXPECT_EQ(Sprintf("%s=%d %q %v%%", "a", 42, "x y", true), "a=42 \"x y\" true%");
  // The second verb finds no argument left, so a marker takes its place and the call still returns
  // a text.
  EXPECT_EQ(Sprintf("proxy#%d:%s", 1), "proxy#1:%!s(MISSING)");
}

TEST(MakeError, WrapsTheErrorMatchedByW) {
  const Error cause("dial failed");
  const Error e = MakeError("Error starting CDP tunnel: %w", cause);
  EXPECT_EQ(e.Text(), "Error starting CDP tunnel: dial failed");
  // Must hold before the next line reads through the pointer.
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "dial failed");
}

TEST(Sprint, SpacesOnlyBetweenNonTexts) {
  EXPECT_EQ(Sprint("Unable to restore usbmux socket", Error("boom")),
            "Unable to restore usbmux socketboom");
  // A space needs a non-text on both sides: 1 and 2 get one, while "a" gets none on either side.
  EXPECT_EQ(Sprint(1, 2, "a", 3), "1 2a3");
}

}  // namespace
}  // namespace dz
