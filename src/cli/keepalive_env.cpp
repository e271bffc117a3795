#include "cli/keepalive_env.h"

#include <cstdlib>
#include <string>
#include <variant>

#include "base/format.h"
#include "cli/flag_values.h"

namespace dz::cli {

Result<std::chrono::milliseconds> KeepaliveFromEnvironment(std::chrono::milliseconds fallback) {
  const char* value = std::getenv(kKeepaliveVariable);
  if (value == nullptr || *value == '\0') return fallback;
  const ValueOr<std::chrono::nanoseconds> parsed = ParseDurationValue(value);
  const auto* interval = std::get_if<std::chrono::nanoseconds>(&parsed);
  if (interval == nullptr || interval->count() < 0) {
    return MakeError("Invalid %s value %q", kKeepaliveVariable, std::string(value));
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(*interval);
}

}  // namespace dz::cli
