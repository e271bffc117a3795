/*
 * Writes strings as JSON literals and reads a single string back out of a JSON text. Writing walks
 * the input: an ASCII byte is escaped or copied at once, while a byte from 0x80 up goes to the
 * UTF-8 check, whose length decides how far the loop moves. Reading leaves the grammar to
 * Boost.JSON and sorts the outcome into a string or an error text. No state is kept between calls.
 */
#include "session/json_text.h"

#include <boost/json/stream_parser.hpp>
#include <cstdint>

namespace dz {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, std::uint32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 0xf];
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid.
std::size_t ValidUtf8Length(std::string_view s, std::uint32_t& code) {
  // Reads the first byte unchecked, so `s` must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len;
  std::uint32_t min;
  // 0xc0 and 0xc1 could only start overlong forms, and bytes above 0xf4 only codes past 0x10ffff.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, min = 0x80, code = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, min = 0x800, code = b0 & 0x0f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, min = 0x10000, code = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: e2 80 a8 gives 0x2, then 0x80, then 0x2028.
    code = (code << 6) | (b & 0x3f);
  }
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  if (code < min || code > 0x10ffff || surrogate) return 0;
  return len;
}

// The kind of a value that cannot become a string, as the error names it.
const char* KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::bool_:
      return "bool";
    default:
      return "number";
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t len = ValidUtf8Length(s.substr(i), code);
    if (len == 0) {
      out += "\\ufffd";
      // Moves one byte only, so a valid character right after a broken one is kept; a lone e2 80
      // gives two replacements.
      ++i;
    } else if (code == 0x2028 || code == 0x2029) {
      AppendUnicodeEscape(out, code);
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

Result<std::string> DecodeJsonString(std::string_view body) {
  boost::json::stream_parser parser;
  boost::system::error_code ec;
  // write_some stops after the first complete value, where write would reject what follows it.
  parser.write_some(body.data(), body.size(), ec);
  // A number at the end of the input could still go on, so 12 counts as done only after finish; a
  // cut-off text becomes the incomplete error here.
  if (!ec && !parser.done()) parser.finish(ec);
  if (ec) {
    const bool nothing = body.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (nothing) return Error("EOF");
    if (ec == boost::json::error::incomplete) return Error("unexpected EOF");
    return Error("invalid JSON: " + ec.message());
  }
  const boost::json::value value = parser.release();
  if (value.is_null()) return std::string();
  if (!value.is_string()) {
    return Error(std::string("json: cannot unmarshal ") + KindName(value) +
                 " into value of type string");
  }
  return std::string(value.get_string());
}

}  // namespace dz
