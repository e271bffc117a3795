#pragma once

#include <cstdint>

namespace dz::cli {

// The most open descriptors the system lets this process ask for as its soft
// limit, kNoFileLimit where the hard limit alone bounds it (Linux,
// system_file_limit_linux.cpp). macOS refuses more than OPEN_MAX
// (system_file_limit_macos.cpp).
std::uint64_t SystemMostOpenFiles();

}  // namespace dz::cli
