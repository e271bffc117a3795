#include "cli/keepalive_env.h"

#include <cstdlib>
#include <string>
#include <variant>

#include "base/format.h"
#include "cli/flag_values.h"

namespace dz::cli {
namespace {

// Longer than any link stays silent; the bound also keeps the keepalive's
// deadline arithmetic (three intervals past now) far from overflow.
constexpr std::chrono::hours kMaxKeepalive{24};

}  // namespace

Result<std::chrono::milliseconds> KeepaliveFromEnvironment(std::chrono::milliseconds fallback) {
  const char* value = std::getenv(kKeepaliveVariable);
  if (value == nullptr || *value == '\0') return fallback;
  const ValueOr<std::chrono::nanoseconds> parsed = ParseDurationValue(value);
  const auto* interval = std::get_if<std::chrono::nanoseconds>(&parsed);
  if (interval == nullptr || interval->count() < 0) {
    return MakeError("Invalid %s value %q", kKeepaliveVariable, std::string(value));
  }
  if (*interval > kMaxKeepalive) {
    return MakeError("Invalid %s value %q: longer than 24h", kKeepaliveVariable,
                     std::string(value));
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(*interval);
}

}  // namespace dz::cli
