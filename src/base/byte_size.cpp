#include "base/byte_size.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace dz {
namespace {

constexpr double kUnitStep = 1000;
constexpr double kSignificantFigures = 3;
constexpr std::array<const char*, 7> kUnits = {"B", "KB", "MB", "GB", "TB", "PB", "XB"};

// Half-up rounding to `p` significant figures on the value as the double holds
// it, so 1005 bytes (1.00499.. KB) stay 1KB while 1235 bytes give 1.24KB.
double RoundToSignificant(double v, double p) {
  if (v == 0) return 0;
  const double e = std::floor(std::log10(std::fabs(v)));
  const double k = e - p + 1;
  const double m = std::floor(std::pow(10, std::fabs(k)) + 0.5);
  if (k < 0) return std::floor(v * m + 0.5) / m;
  return std::floor(v / m + 0.5) * m;
}

// The shortest plain decimal text that reads back as the same double.
std::string ShortestDecimal(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace

std::string FormatByteSize(int64_t n) {
  double v = static_cast<double>(n);
  size_t u = 0;
  while (v >= kUnitStep && u + 1 < kUnits.size()) {
    v /= kUnitStep;
    ++u;
  }
  const double r = RoundToSignificant(v, kSignificantFigures);
  if (r == kUnitStep && u + 1 < kUnits.size()) return std::string("1") + kUnits[u + 1];
  return ShortestDecimal(r) + kUnits[u];
}

}  // namespace dz
