#pragma once

namespace dz::local {

// Operating systems whose rules differ for the local endpoints.
enum class Platform { kPosix, kWindows };

// The platform this program was built for.
constexpr Platform HostPlatform() {
#ifdef _WIN32
  return Platform::kWindows;
#else
  return Platform::kPosix;
#endif
}

}  // namespace dz::local
