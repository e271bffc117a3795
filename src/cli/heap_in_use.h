#pragma once

#include <cstdint>

namespace dz::cli {

// Bytes held by live heap allocations, small and mapped ones alike, as the
// platform's allocator counts them.
std::int64_t LiveHeapBytes();

}  // namespace dz::cli
