#pragma once

#include <chrono>

#include "base/result.h"

namespace dz::cli {

// Names the keepalive interval of the tunnel's SSH connection, overriding the default.
inline constexpr char kKeepaliveVariable[] = "DAZEZAR_KEEPALIVE";

// The keepalive interval from the environment: `fallback` when the variable is
// unset or empty, zero (no keepalive) for "0". A value that is no duration, or
// a negative one, fails with "Invalid DAZEZAR_KEEPALIVE value \"<value>\""; one
// longer than 24 hours with that text and ": longer than 24h".
Result<std::chrono::milliseconds> KeepaliveFromEnvironment(std::chrono::milliseconds fallback);

}  // namespace dz::cli
