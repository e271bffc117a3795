#include "cli/flag_values.h"

#include <array>
#include <limits>
#include <utility>

namespace dz::cli {
namespace {

constexpr uint64_t kMaxUint64 = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kInt64Magnitude = uint64_t{1} << 63;  // |INT64_MIN|

char Lower(char c) { return static_cast<char>(c | 0x20); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digit value of c in any base up to 36, or 36 when c is no digit.
uint64_t DigitValue(char c) {
  if (IsDigit(c)) return static_cast<uint64_t>(c - '0');
  const char l = Lower(c);
  if (l >= 'a' && l <= 'z') return static_cast<uint64_t>(l - 'a' + 10);
  return 36;
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoresBetweenDigits(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Unsigned magnitude with base prefixes; stops at the first overflow.
ValueOr<uint64_t> ParseMagnitude(std::string_view s) {
  if (s.empty()) return kParseError;
  const std::string_view original = s;
  uint64_t base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  const uint64_t cutoff = kMaxUint64 / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const uint64_t d = DigitValue(c);
    if (d >= base) return kParseError;
    if (n >= cutoff) return kRangeError;
    n *= base;
    const uint64_t n1 = n + d;
    if (n1 < n) return kRangeError;
    n = n1;
  }
  if (underscores && !UnderscoresBetweenDigits(original)) return kParseError;
  return n;
}

constexpr std::array<std::pair<std::string_view, uint64_t>, 8> kDurationUnits = {{
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1000},  // U+03BC Greek small letter mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60000000000},
    {"h", 3600000000000},
}};

// Leading decimal digits as a whole number; false on overflow past 2^63.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (x > kInt64Magnitude / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kInt64Magnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Leading decimal digits of a fraction; digits beyond what fits are dropped.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kInt64Magnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kInt64Magnitude) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

}  // namespace

ValueOr<bool> ParseBoolValue(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return kParseError;
}

ValueOr<int64_t> ParseInt64Value(std::string_view s) {
  if (s.empty()) return kParseError;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const ValueOr<uint64_t> magnitude = ParseMagnitude(s);
  if (const auto* reason = std::get_if<std::string_view>(&magnitude)) return *reason;
  const uint64_t m = std::get<uint64_t>(magnitude);
  if (!negative && m >= kInt64Magnitude) return kRangeError;
  if (negative && m > kInt64Magnitude) return kRangeError;
  // Two's complement negation also maps 2^63 onto INT64_MIN.
  return negative ? static_cast<int64_t>(~m + 1) : static_cast<int64_t>(m);
}

ValueOr<std::chrono::nanoseconds> ParseDurationValue(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return kParseError;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return kParseError;
    const size_t before = s.size();
    uint64_t v = 0;
    if (!LeadingInt(s, v)) return kParseError;
    const bool digits_before_point = before != s.size();
    uint64_t fraction = 0;
    double scale = 1;
    bool digits_after_point = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t at = s.size();
      LeadingFraction(s, fraction, scale);
      digits_after_point = at != s.size();
    }
    if (!digits_before_point && !digits_after_point) return kParseError;
    size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) ++unit_len;
    if (unit_len == 0) return kParseError;
    const std::string_view unit_name = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    uint64_t unit = 0;
    for (const auto& [name, nanos] : kDurationUnits) {
      if (name == unit_name) unit = nanos;
    }
    if (unit == 0) return kParseError;
    if (v > kInt64Magnitude / unit) return kParseError;
    v *= unit;
    if (fraction > 0) {
      v += static_cast<uint64_t>(static_cast<double>(fraction) *
                                 (static_cast<double>(unit) / scale));
      if (v > kInt64Magnitude) return kParseError;
    }
    total += v;
    if (total > kInt64Magnitude) return kParseError;
  }
  if (negative) return std::chrono::nanoseconds(static_cast<int64_t>(~total + 1));
  if (total > kInt64Magnitude - 1) return kParseError;
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace dz::cli
