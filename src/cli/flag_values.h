#pragma once

// Value syntax of command-line options: booleans, signed 64-bit integers with
// base prefixes, and durations such as 1m30s.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <variant>

namespace dz::cli {

// Why a value was refused; the texts are part of the option error messages.
inline constexpr std::string_view kParseError = "parse error";
inline constexpr std::string_view kRangeError = "value out of range";

// A parsed value, or the reason (kParseError or kRangeError) it was refused.
template <typename T>
using ValueOr = std::variant<T, std::string_view>;

// Accepts 1, t, T, true, TRUE, True and 0, f, F, false, FALSE, False.
ValueOr<bool> ParseBoolValue(std::string_view s);

// Decimal, or 0x / 0o / 0b / leading-0 octal, with an optional sign; underscores
// only between digits. Beyond the signed 64-bit range: kRangeError.
ValueOr<int64_t> ParseInt64Value(std::string_view s);

// A sequence of decimal numbers (fractions allowed) each with a unit
// (ns, us, µs, ms, s, m, h), an optional sign; a bare 0 needs no unit.
ValueOr<std::chrono::nanoseconds> ParseDurationValue(std::string_view s);

}  // namespace dz::cli
