/*
 * Renders a duration by cutting it to whole milliseconds and splitting that count into hours,
 * minutes, seconds and a fraction.
 */
#include "base/duration_text.h"

#include <cstdint>

namespace dz {

std::string FormatDuration(std::chrono::nanoseconds duration) {
  using namespace std::chrono;
  const std::int64_t ms = duration_cast<milliseconds>(duration).count();
  if (ms <= 0) return "0s";
  if (ms < 1000) return std::to_string(ms) + "ms";
  const std::int64_t hours = ms / 3600000;
  const std::int64_t minutes = ms / 60000 % 60;
  const std::int64_t seconds = ms / 1000 % 60;
  // Adding 1000 keeps the leading zeros: for 2050 ms the remainder 50 gives "1050", then "050",
  // trimmed to "05", so the text is "2.05s".
  std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  text += std::to_string(seconds);
  if (!fraction.empty()) text += "." + fraction;
  return text + "s";
}

}  // namespace dz
