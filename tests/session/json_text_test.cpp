#include "session/json_text.h"

#include <gtest/gtest.h>

namespace dz {
namespace {

TEST(JsonString, EscapesLikeTheServiceExpects) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"abc", R"("abc")"},
      {"", R"("")"},
      {"My phone", R"("My phone")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // an overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(DecodeJsonString, TakesTheFirstValueWhenItIsAString) {
  const struct {
    std::string body;
    std::string value_or_error;
    bool ok;
  } cases[] = {
      {R"("s-1")", "s-1", true},
      {" \"s-1\"\n", "s-1", true},
      {R"("a\u0026b\n\"")", "a&b\n\"", true},
      {R"("first" "second")", "first", true},
      {R"("id"garbage)", "id", true},
      {"null", "", true},
      {"", "EOF", false},
      {"  \n", "EOF", false},
      {R"("unterminated)", "unexpected EOF", false},
      {R"({"id":"x"})", "json: cannot unmarshal object into value of type string", false},
      {"[1]", "json: cannot unmarshal array into value of type string", false},
      {"42", "json: cannot unmarshal number into value of type string", false},
      {"true", "json: cannot unmarshal bool into value of type string", false},
  };
  for (const auto& c : cases) {
    auto r = DecodeJsonString(c.body);
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    EXPECT_EQ(r.ok() ? *r : r.error().Text(), c.value_or_error) << c.body;
  }
  EXPECT_FALSE(DecodeJsonString("nope").ok());
}

}  // namespace
}  // namespace dz
