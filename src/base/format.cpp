/*
 * Turns arguments already converted to text into one message, either by walking a format string or
 * by joining them. FormatArgs makes a single pass over the format, takes the arguments in order
 * and calls Quote for %q. Quote decodes its input one code point at a time and uses AppendHex for
 * the numeric escapes.
 */
#include "base/format.h"

#include "base/printable_text.h"
#include "base/utf8.h"

namespace dz {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` lowercase hex digits, highest first, padding with zeros; bits above them
// are dropped.
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    std::uint32_t r = 0;
    const size_t len = DecodeUtf8(s.substr(i), r);
    // No code point decodes here: escape this one byte and try again from the next, so the loop
    // still advances.
    if (len == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    switch (r) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      case '\v':
        out += "\\v";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (IsShownAsIs(r)) {
          out.append(s.substr(i, len));
        } else if (r < 0x80) {
          out += "\\x";
          AppendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          AppendHex(out, r, 4);
        } else {
          out += "\\U";
          AppendHex(out, r, 8);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args,
                       const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A lone percent sign at the very end has no verb and is copied as it is.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    if (verb == 'q') {
      out += Quote(arg.text);
    } else {
      // With several %w the last error wins. The pointer is the one the argument carries, so that
      // Error must outlive its use.
      if (verb == 'w' && wrapped != nullptr && arg.error != nullptr) *wrapped = arg.error;
      out += arg.text;
    }
  }
  return out;
}

std::string SprintArgs(const std::vector<FormatArg>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // For example, "a", 1, 2 joins as "a1 2".
    if (i > 0 && !args[i - 1].is_text && !args[i].is_text) out += ' ';
    out += args[i].text;
  }
  return out;
}

}  // namespace dz
