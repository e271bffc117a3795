#pragma once

#include <cstdint>
#include <string>

namespace dz {

// Writes a byte count as a short decimal text with three significant figures and
// a unit that follows without a space: 999B, 1.23KB, 12.3MB, 1MB for 999500.
std::string FormatByteSize(int64_t n);

}  // namespace dz
