#include <malloc/malloc.h>

#include "cli/heap_in_use.h"

namespace dz::cli {

// No zone given: the sum over every zone the process has.
std::int64_t LiveHeapBytes() {
  malloc_statistics_t stats{};
  malloc_zone_statistics(nullptr, &stats);
  return static_cast<std::int64_t>(stats.size_in_use);
}

}  // namespace dz::cli
